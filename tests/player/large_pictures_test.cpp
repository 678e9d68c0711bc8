// 720p and 1080p recordings played by the whole engine: key pictures larger than
// any record of a 640 x 480 recording are drawn, every picture is, each as a plain
// decoder gives it, and a seek lands on the key picture before it however large.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/record_time.h"
#include "player/engine/pacing.h"
#include "player/engine/picture_compose.h"
#include "player/engine/player.h"
#include "player/engine/video_decoder.h"
#include "tests/player/large_pictures.h"
#include "tests/player/recording_builder.h"

namespace vq {
namespace {

using namespace vq::testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A player of one in-memory recording; `beforeRead` runs on the reader thread
// before it reads anything.
struct LargePlayer {
    explicit LargePlayer(std::vector<uint8_t> bytes)
        : player(clock,
                 [this](const std::string&) -> std::unique_ptr<ByteSource> {
                     if (beforeRead)
                         beforeRead();
                     return std::make_unique<MemorySource>(file);
                 }),
          file(std::move(bytes)) {}
    LoggingClock clock;
    Player player;
    std::vector<uint8_t> file;
    std::function<void()> beforeRead;
    // The video area of the small skin.
    std::shared_ptr<Surface> surface = std::make_shared<Surface>(352, 198);

    void open() { player.open("large.vqx", surface, surface->bounds()); }
};

// The last picture of `units`, from a plain decoder, composed as the player does.
Surface composedReference(int width, int height, const std::vector<Unit>& units, Rect rect) {
    VideoDecoder decoder;
    FramePtr last;
    const auto keep = [&](const AVFrame& f) { last.reset(av_frame_clone(&f)); };
    EXPECT_TRUE(decoder.open(VideoCodec::H264, {}, width, height));
    for (const Unit& u : units)
        decoder.decode(u, keep);
    decoder.drain(keep);
    const FittedSize area = composeAreaFor(rect);
    Surface out(area.width, area.height);
    if (!last)
        return out;
    const FittedSize fitted = fitToTarget(width, height, rect);
    SwsPtr converter;
    EXPECT_TRUE(prepareConverter(converter, *last, fitted));
    ComposeScratch scratch;
    composeFrame(*converter, *last, fitted, out, stampText(largePictureTime(units.size() - 1)),
                 scratch);
    return out;
}

struct SizeCase {
    int width, height;
    int threadType;  // the decoder's: frame threads above 640 x 480
};

class LargePictures : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LargePictures, EveryPictureIsDrawnAsAPlainDecoderGivesIt) {
    const SizeCase c = GetParam();
    const auto units = encodeLarge(c.width, c.height, 12, 10);
    ASSERT_EQ(units.size(), 12u);
    if (c.width > 640) {
        ASSERT_GT(units[0].size() + 4, kMaxRecordBodySize) << "a key picture a 640 x 480 "
                                                              "recording could not hold";
    }
    LargePlayer m(largeRecording(c.width, c.height, units));
    m.open();
    ASSERT_TRUE(waitFor([&] { return !m.player.readerRunning(); }));
    ASSERT_TRUE(waitFor([&] { return m.player.drawnCount.load() == units.size(); }))
        << m.player.drawnCount.load() << " of " << units.size() << " drawn";
    EXPECT_EQ(m.player.video.videoCodecCtx->active_thread_type, c.threadType);
    const Surface expected = composedReference(c.width, c.height, units, m.surface->bounds());
    auto lock = m.surface->lock();
    int differ = 0;
    for (int y = 0; y < m.surface->height(); ++y)
        for (int x = 0; x < m.surface->width(); ++x)
            differ += (m.surface->pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differ, 0) << "pixels unlike the reference's";
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargePictures,
                         ::testing::Values(SizeCase{640, 480, 0},
                                           SizeCase{1280, 720, FF_THREAD_FRAME},
                                           SizeCase{1920, 1080, FF_THREAD_FRAME}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// A seek to 50 % of a 1080p recording lands on the record of the key picture before
// the landing, however far back its bytes begin; every picture from it on is drawn.
TEST(LargePictureSeek, LandsOnTheKeyPictureBeforeIt) {
    constexpr int kCount = 40, kGroup = 10;
    const auto units = encodeLarge(1920, 1080, kCount, kGroup);
    ASSERT_EQ(units.size(), size_t(kCount));
    LargePlayer m(largeRecording(1920, 1080, units));
    // The first record at or past 50 %, and the key picture at or before it.
    const uint64_t from = kFileHeaderSize + seekOffset(50, m.file.size());
    uint64_t at = kFileHeaderSize;
    size_t landing = 0;
    while (at < from)
        at += kRecordHeaderSize + 4 + units[landing++].size();
    const size_t key = landing / kGroup * kGroup;
    ASSERT_NE(key, landing) << "the seek must look back";
    uint64_t keyToLanding = 0;
    for (size_t i = key; i < landing; ++i)
        keyToLanding += kRecordHeaderSize + 4 + units[i].size();
    uint64_t handedOn = 0;
    for (size_t i = key; i < units.size(); ++i)
        handedOn += 4 + units[i].size();

    m.beforeRead = [&] { m.player.requestSeek(50); };
    m.open();
    ASSERT_TRUE(waitFor([&] { return !m.player.readerRunning(); }));
    EXPECT_EQ(m.player.rings.video.writeTotal(), handedOn)
        << "landing on record " << landing << ", " << keyToLanding
        << " bytes after the key picture of record " << key;
    EXPECT_TRUE(waitFor([&] { return m.player.drawnCount.load() == units.size() - key; }))
        << m.player.drawnCount.load() << " drawn";
}

}  // namespace
}  // namespace vq
