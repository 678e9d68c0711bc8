// Real recordings from the recorder's encoder, played by the whole engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/record_scanner.h"
#include "player/engine/player.h"
#include "tests/player/recording_builder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vq-playback-" + std::to_string(::getpid()));
        path_ = synthRecording(folder_, 41);
        RecordScanner scanner;
        ASSERT_TRUE(scanner.open(path_));
        while (auto r = scanner.next()) {
            ++records_;
            lastTime_ = r->header.time;
        }
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_, path_;
    uint32_t records_ = 0;
    RecordTime lastTime_;
};

bool isBlack(uint32_t pixel) {
    return (pixel & 0xFFFFFF) == 0;
}

// Lit pixels of row y where a 320 x 240 picture lies fitted into 332 x 236 (316 wide,
// from column 8); the caller holds the surface's lock.
int litAcrossThePicture(const Surface& s, int y) {
    int lit = 0;
    for (int x = 8; x < 324; ++x)
        lit += !isBlack(s.pixel(x, y));
    return lit;
}

TEST_F(Playback, EveryPictureIsDrawnCentredWithItsRecordTime) {
    FastClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(332, 236);
    player.open(path_.string(), surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return !player.readerRunning(); }));
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() == records_; }))
        << player.drawnCount.load() << " of " << records_;
    player.close();
    EXPECT_EQ(player.decodedCount.load(), records_);

    // 320 x 240 fitted into 332 x 236 is 316 x 236, 8 black columns either side.
    auto lock = surface->lock();
    for (int y = 40; y < 200; y += 13) {  // above the caption strip of the picture
        EXPECT_TRUE(isBlack(surface->pixel(3, y))) << y;
        EXPECT_TRUE(isBlack(surface->pixel(328, y))) << y;
        EXPECT_GT(litAcrossThePicture(*surface, y), 200) << y;
    }

    // The record time, drawn alone on a plain surface, matches the top of the picture
    // pixel for pixel wherever the text's opaque box is.
    char text[64];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", lastTime_.year,
                  lastTime_.month, lastTime_.day, lastTime_.hour, lastTime_.minute,
                  lastTime_.second);
    Surface reference(332, 236);
    reference.fillRect(reference.bounds(), 0x0000FF);
    TextStyle style;
    style.colour = 0xC8C8C8;
    style.backgroundColour = 0x141414;
    ASSERT_TRUE(reference.drawText(text, Rect{0, 0, 332, 236},
                                   TextFlags::SingleLine | TextFlags::Center, style));
    int textPixels = 0, inkPixels = 0;
    for (int y = 0; y < 236; ++y)
        for (int x = 0; x < 332; ++x) {
            const uint32_t want = reference.pixel(x, y);
            if ((want & 0xFFFFFF) == 0xFF0000)
                continue;  // outside the text box
            ++textPixels;
            inkPixels += (want & 0xFFFFFF) != 0x141414;
            ASSERT_EQ(surface->pixel(x, y), want) << x << "," << y;
        }
    EXPECT_GT(textPixels, 500);
    EXPECT_GT(inkPixels, 50);
}

// A header whose size the stream does not have: the pictures follow the stream's
// size, fitted again, instead of being squeezed into the header's shape.
TEST_F(Playback, PicturesFollowTheStreamWhereTheHeaderGivesAnotherSize) {
    {
        std::FILE* f = std::fopen(path_.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        uint8_t narrow[4] = {160, 0, 0, 0};  // little-endian 160 for a stream 320 wide
        std::fseek(f, long(kWidthOffset), SEEK_SET);
        std::fwrite(narrow, 1, sizeof narrow, f);
        std::fclose(f);
    }
    FastClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(332, 236);
    player.open(path_.string(), surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() == records_; }));
    player.close();
    EXPECT_EQ(player.codedWidth.load(), 320);
    EXPECT_EQ(player.codedHeight.load(), 240);
    // Fitted as 316 x 236, not as the 160 x 240 of the header (a strip 156 wide).
    auto lock = surface->lock();
    EXPECT_GT(litAcrossThePicture(*surface, 120), 200);
    EXPECT_TRUE(isBlack(surface->pixel(3, 120)));
}

TEST_F(Playback, PausedPlaybackDrawsNothingAndResumes) {
    SystemClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(160, 120);
    player.open(path_.string(), surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() >= 3; }));
    player.playPause();
    // A picture being decoded at the pause is drawn first.
    ASSERT_TRUE(waitFor([&] { return player.videoResting.load() == 1; }));
    const uint32_t drawn = player.drawnCount.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(player.drawnCount.load(), drawn);
    player.playPause();
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() > drawn; }));
    player.close();
}

TEST_F(Playback, ALayoutChangeReleasesTheOldSurfaceSafely) {
    FastClock clock;
    Player player(clock);
    auto first = std::make_shared<Surface>(160, 120);
    std::weak_ptr<Surface> watch = first;
    player.open(path_.string(), first, first->bounds());
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() >= 2; }));
    auto second = std::make_shared<Surface>(400, 300);
    ASSERT_EQ(player.setTarget(second, second->bounds()), 1);
    first.reset();  // the window lets go of the old surface at once
    const uint32_t drawn = player.drawnCount.load();
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() > drawn + 2; }));
    EXPECT_TRUE(watch.expired());
    auto lock = second->lock();
    EXPECT_FALSE(isBlack(second->pixel(200, 150)));
    lock.unlock();
    player.close();
}

TEST_F(Playback, ReplayAfterTheEndPlaysTheFileAgain) {
    FastClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(160, 120);
    player.open(path_.string(), surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() == records_; }));
    player.playPause();
    ASSERT_TRUE(waitFor([&] { return player.drawnCount.load() == 2 * records_; }))
        << player.drawnCount.load();
    player.close();
}

}  // namespace
}  // namespace vq
