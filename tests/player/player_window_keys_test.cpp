// The keys of the player window beyond Esc and F2: Space as the play button, Left
// and Right as steps along the bar, F11 as a double click on the picture.
#include <gtest/gtest.h>

#include "tests/player/window_fixture.h"

namespace vq {
namespace {

using namespace vq::testing_support;

// Initialising this constant registers the environment before main runs, so it is set up ahead of
// the first test. GoogleTest owns the object and deletes it.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

TEST_F(WindowFixture, SpaceActsAsThePlayButton) {
    markVideo();
    key(Qt::Key_Space);  // nothing opened: the video area is cleared, as by the button
    EXPECT_TRUE(videoIsAll(*skin.videoSurface, 0xFF000000));
    EXPECT_EQ(player.isPlaying(), 0);
    player.playing.store(1);  // a playback that is paused, without threads
    player.paused.store(1);
    // The first Space blacked out the area, so the marker is painted again; otherwise a resume
    // that clears could not be told from one that leaves the picture alone.
    markVideo();
    key(Qt::Key_Space);
    EXPECT_EQ(player.isPaused(), 0);
    EXPECT_TRUE(videoIsAll(*skin.videoSurface, pixelFromColour(kMarker))) << "resumed, not cleared";
    key(Qt::Key_Space);
    EXPECT_EQ(player.isPaused(), 1);
    // No reader stands behind this flag to reset it, so the test does.
    player.playing.store(0);
}

TEST_F(WindowFixture, SpacePlaysAgainAfterTheEnd) {
    answer = sharedRecording().string();
    click(460, 60);
    ASSERT_TRUE(waitWithEvents([&] { return !player.readerRunning(); }));
    const size_t sleepsBefore = playerClock.sleeps().size();
    markVideo();
    key(Qt::Key_Space);
    // Only the marker must be gone: the new reader is already running, so the area need not be
    // plain black.
    EXPECT_FALSE(videoHolds(*skin.videoSurface, pixelFromColour(kMarker)));
    ASSERT_TRUE(waitWithEvents([&] { return !player.readerRunning(); }));
    // Starting playback again adds one sleep to those of the records, as it does with no file
    // open. Six sleeps before would make 13 now.
    EXPECT_EQ(playerClock.sleeps().size(), 2 * sleepsBefore + 1) << "every record paced again";
}

struct SeekCase {
    bool framed;
    int progress;
    Qt::Key key;
    int seek;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case with it instead of
// dumping its bytes.
void PrintTo(const SeekCase& c, std::ostream* out) {
    *out << (c.framed ? "framed " : "phone ") << c.progress << "% "
         << (c.key == Qt::Key_Left ? "Left" : "Right");
}

class SeekKey : public WindowFixture, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekKey, StepsFivePercentWithinTheBar) {
    const SeekCase& c = GetParam();
    if (c.framed)
        key(Qt::Key_F2);
    // Progress is set by hand with no reader running, so nothing takes the request and seekPercent
    // still holds it below.
    player.progressPercent.store(c.progress);
    key(c.key);
    EXPECT_EQ(player.seekPercent.load(), c.seek);
    EXPECT_EQ(moves, 0);
}

// Targets stay within 1 to 99: 3 - 5 gives 1 and 97 + 5 gives 99, while 6 and 94 reach the limits
// exactly. Zero cannot be a target, because seekPercent at 0 means no seek is pending.
INSTANTIATE_TEST_SUITE_P(
    Steps, SeekKey,
    ::testing::Values(SeekCase{false, 50, Qt::Key_Right, 55}, SeekCase{false, 50, Qt::Key_Left, 45},
                      SeekCase{true, 50, Qt::Key_Right, 55}, SeekCase{false, 0, Qt::Key_Right, 5},
                      SeekCase{false, 0, Qt::Key_Left, 1}, SeekCase{false, 3, Qt::Key_Left, 1},
                      SeekCase{false, 6, Qt::Key_Left, 1}, SeekCase{false, 7, Qt::Key_Left, 2},
                      SeekCase{false, 94, Qt::Key_Right, 99},
                      SeekCase{false, 97, Qt::Key_Right, 99},
                      SeekCase{false, 100, Qt::Key_Right, 99},
                      SeekCase{false, 100, Qt::Key_Left, 95}));

TEST_F(WindowFixture, F11TogglesFullScreenAsADoubleClick) {
    const QSize screen = screenSize();
    // The second round relies on the first having returned to Phone, since F2 switches from there
    // to Framed.
    for (bool framed : {false, true}) {
        const LayoutMode windowed = framed ? LayoutMode::Framed : LayoutMode::Phone;
        if (framed)
            key(Qt::Key_F2);
        const QSize size = window.size(),
                    video(skin.videoSurface->width(), skin.videoSurface->height());
        const uint64_t before = layoutClock.tickMs();
        key(Qt::Key_F11);
        expectLayout(LayoutMode::FullScreen, screen, QSize(screen.width(), screen.height() - 128));
        EXPECT_EQ(skin.skinPicture.width(), 520) << "FullScreen shows the Phone pictures";
        key(Qt::Key_F11);
        expectLayout(windowed, size, video);
        // Each of the two switches advances the layout clock by one pause, in either windowed
        // layout.
        EXPECT_EQ(layoutClock.tickMs() - before, 2 * kLayoutPauseMs);
    }
}

}  // namespace
}  // namespace vq
