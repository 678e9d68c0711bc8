/*
 * Checks the rectangles, surfaces, window shape and composed picture of the player's skin. The
 * plain tests call the layout and mask functions with fixed numbers; the fixture tests run a skin
 * on an empty widget. There a test picks a layout, sets the player's state or the hover flags by
 * hand, calls compose() and reads pixels back from the back buffer. The mask is taken from that
 * composed picture, so refreshKeyMask() comes after compose().
 */
#include "player/ui/skin.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include "player/engine/player.h"
#include "tests/player/recording_builder.h"
#include "tests/player/widgets_environment.h"

namespace vq {
namespace {

using namespace vq::testing_support;

// The variable is there so that the call runs during static initialisation, before the tests
// start; fixtures hold a QWidget, which needs an application object. GoogleTest owns and deletes
// the environment.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kGrey = 0xFF787878;

// The far corner of the primary screen counted from the origin, which is its plain size when it
// sits at 0, 0. One of 1280 x 1024 at 1920, 0 would give 3200 x 1024.
QSize screenSize() {
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    return QSize(g.x() + g.width(), g.y() + g.height());
}

// A skin on a plain window, with a player that never opens anything.
struct SkinFixture : ::testing::Test {
    // The player is built from the clock and the skin from the player, so these three must keep
    // their order. The window, declared last, is destroyed first.
    LoggingClock clock;
    Player player{clock};
    PlayerSkin skin{player};
    QWidget window;

    // Some tests compose without calling setLayout(), so attaching must already leave surfaces to
    // draw on, in the phone layout.
    void SetUp() override { skin.attachWindow(&window); }

    // Both flags false means Phone. The flags are set before applyLayout(), and the window is
    // placed last, once the surfaces exist. A failed ASSERT leaves this helper only: the test is
    // marked failed but its body goes on.
    void setLayout(LayoutMode mode) {
        skin.fullScreen = mode == LayoutMode::FullScreen;
        skin.framedSkin = mode == LayoutMode::Framed;
        skin.applyLayout();
        ASSERT_TRUE(skin.createSurfaces());
        skin.placeWindow();
    }
};

TEST(SkinLayout, FullScreenRectanglesFollowTheScreen) {
    // The video leaves 128 rows at the bottom: 768 - 128 = 640. The bar spans the middle half of
    // the width, 256 to 768. The play button is centred, 512 - 24 = 488, with its neighbours 80
    // pixels to either side.
    const SkinRects r = fullScreenRects(1024, 768);
    EXPECT_EQ(r.video, (Rect{0, 0, 1024, 640}));
    EXPECT_EQ(r.progress, (Rect{256, 662, 768, 674}));
    EXPECT_EQ(r.play, (Rect{488, 696, 536, 744}));
    EXPECT_EQ(r.open, (Rect{408, 696, 456, 744}));
    EXPECT_EQ(r.snapshot, (Rect{568, 696, 616, 744}));
    // Fractions are cut toward zero: 1366 x 0.75 = 1024.5, 683 - 24 = 659.
    const SkinRects odd = fullScreenRects(1366, 768);
    EXPECT_EQ(odd.progress, (Rect{341, 662, 1024, 674}));
    EXPECT_EQ(odd.play, (Rect{659, 696, 707, 744}));
    EXPECT_EQ(odd.close, kFramedRects.close);
    EXPECT_EQ(odd.drag, kFramedRects.drag);
}

// Monitors side by side, stacked, left of the primary and of unequal sizes.
TEST(SkinPlace, WindowGoesOnTheScreenItIsOn) {
    const QRect a(0, 0, 1920, 1080), b(1920, 0, 1280, 1024), left(-1280, 0, 1280, 1024),
        below(0, 1080, 1920, 1200);
    const QSize phone(520, 276);
    // Centring on b gives 1920 + (1280 - 520) / 2 = 2300 and (1024 - 276) / 2 = 374. The window at
    // 1700 has its centre at 1960, past the edge at 1920, so it belongs to b; at 1500 the centre
    // is 1760, still on a. The window at 1800, 950 has its centre at 2060, 1088, below b; it
    // covers 120 x 130 = 15600 pixels of a and 400 x 74 = 29600 of b, so b wins.
    struct Case {
        std::vector<QRect> screens;
        QRect window;
        QRect screen, fullScreen, centred;
    } cases[] = {
        {{a}, {700, 400, 520, 276}, a, a, {700, 402, 520, 276}},
        {{a, b}, {2100, 100, 520, 276}, b, b, {2300, 374, 520, 276}},
        // Across the edge: the screen holding its centre.
        {{a, b}, {1700, 100, 520, 276}, b, b, {2300, 374, 520, 276}},
        {{a, b}, {1500, 100, 520, 276}, a, a, {700, 402, 520, 276}},
        {{a, left}, {-900, 300, 520, 276}, left, left, {-900, 374, 520, 276}},
        {{a, below}, {100, 1500, 520, 276}, below, below, {700, 1542, 520, 276}},
        // Its centre below the shorter screen, in no screen: the one it overlaps most.
        {{a, b}, {1800, 950, 520, 276}, b, b, {2300, 374, 520, 276}},
        // Off every screen: the primary.
        {{b, a}, {5000, 5000, 520, 276}, b, b, {2300, 374, 520, 276}},
    };
    for (const Case& c : cases) {
        const QRect screen = screenOf(c.screens, c.window);
        EXPECT_EQ(screen, c.screen) << c.window.x() << "," << c.window.y();
        // Full screen takes the screen's own rectangle, offset included, and ignores the skin's
        // size.
        EXPECT_EQ(windowPlace(screen, true, phone), c.fullScreen);
        EXPECT_EQ(windowPlace(screen, false, phone), c.centred);
    }
    // With no screens at all the answer is a null rectangle, not a read of the first entry.
    EXPECT_EQ(screenOf({}, QRect(0, 0, 10, 10)), QRect());
}

TEST_F(SkinFixture, SurfacesTakeTheSizesOfEachLayout) {
    const QSize screen = screenSize();
    struct Case {
        LayoutMode mode;
        int windowW, windowH, videoW, videoH, skinW;
    } cases[] = {
        {LayoutMode::Framed, 548, 420, 512, 324, 548},
        {LayoutMode::FullScreen, screen.width(), screen.height(), screen.width(),
         screen.height() - 128, 520},
        {LayoutMode::Phone, 520, 276, 332, 236, 520},
    };
    // The cases run on one skin, so each also tests the change from the layout before it, ending
    // with the return from full screen to Phone.
    for (const Case& c : cases) {
        setLayout(c.mode);
        EXPECT_EQ(skin.backBuffer.width(), c.windowW);
        EXPECT_EQ(skin.backBuffer.height(), c.windowH);
        EXPECT_EQ(skin.videoSurface->width(), c.videoW);
        EXPECT_EQ(skin.videoSurface->height(), c.videoH);
        EXPECT_EQ(skin.skinPicture.width(), c.skinW);
        EXPECT_EQ(window.size(), QSize(c.windowW, c.windowH));
        const QPoint at =
            c.mode == LayoutMode::FullScreen
                ? QPoint(0, 0)
                : QPoint((screen.width() - c.windowW) / 2, (screen.height() - c.windowH) / 2);
        EXPECT_EQ(window.pos(), at);
    }
}

TEST_F(SkinFixture, NewVideoSurfaceGoesToAnOpenedPlayer) {
    player.opened.store(1);  // as while a file plays, without threads
    const auto before = skin.videoSurface;
    setLayout(LayoutMode::Framed);
    EXPECT_NE(skin.videoSurface, before);
    EXPECT_EQ(player.target().surface, skin.videoSurface);
    // The target rectangle is in the surface's own pixels and so starts at 0, 0, not at the video
    // area's place in the window.
    EXPECT_EQ(player.target().rect, (Rect{0, 0, 512, 324}));
    // Put back before the fixture is torn down, since no file or thread stands behind the flag.
    player.opened.store(0);
}

struct BarCase {
    LayoutMode mode;
    int percent;
    Rect white;  // window pixels; empty when none. FullScreen: computed from the bar
};

// The white part is 3 pixels inside the bar at top and bottom and grows from the left. On a 1024 x
// 768 screen at 50 percent, 512 x 50 / 100 = 256, so it runs from 256 to 512 in rows 665 to 670.
Rect fullScreenWhite(const Rect& bar, int percent) {
    const int n = (bar.right - bar.left) * percent / 100;
    return Rect{bar.left, bar.top + 3, bar.left + n, bar.bottom - 3};
}

class ProgressBar : public SkinFixture, public ::testing::WithParamInterface<BarCase> {};

TEST_P(ProgressBar, FillsThePartDone) {
    const BarCase& c = GetParam();
    setLayout(c.mode);
    player.progressPercent.store(c.percent);
    skin.compose();
    const Rect bar = skin.progressRect;
    const Rect white = c.mode == LayoutMode::FullScreen ? fullScreenWhite(bar, c.percent) : c.white;
    // ASSERT stops at the first wrong pixel; EXPECT would report thousands for one misplaced edge.
    for (int y = bar.top; y < bar.bottom; ++y)
        for (int x = bar.left; x < bar.right; ++x)
            ASSERT_EQ(skin.backBuffer.pixel(x, y), contains(white, x, y) ? kWhite : kGrey)
                << "at " << x << "," << y;
}

// The phone's bar fills upward: it is 236 high, half is 118, and 257 - 118 = 139 is the white
// part's top, with 2 grey pixels left on either side. The framed bar fills rightward over its full
// height: 8 + 530 / 2 = 273. Full screen passes no rectangle, as its bar depends on the screen.
INSTANTIATE_TEST_SUITE_P(Layouts, ProgressBar,
                         ::testing::Values(BarCase{LayoutMode::Phone, 0, {}},
                                           BarCase{LayoutMode::Phone, 50, {426, 139, 430, 257}},
                                           BarCase{LayoutMode::Phone, 100, {426, 21, 430, 257}},
                                           BarCase{LayoutMode::Framed, 0, {}},
                                           BarCase{LayoutMode::Framed, 50, {8, 353, 273, 356}},
                                           BarCase{LayoutMode::Framed, 100, {8, 353, 538, 356}},
                                           BarCase{LayoutMode::FullScreen, 0, {}},
                                           BarCase{LayoutMode::FullScreen, 50, {}},
                                           BarCase{LayoutMode::FullScreen, 100, {}}));

// `cellX` is a pixel offset into the strip, a multiple of 48, not a cell number.
bool blockShowsCell(const PlayerSkin& skin, const Rect& at, int cellX) {
    for (int y = 0; y < kButtonSide; ++y)
        for (int x = 0; x < kButtonSide; ++x)
            if (skin.backBuffer.pixel(at.left + x, at.top + y) !=
                skin.buttonStrip.pixel(cellX + x, y))
                return false;
    return true;
}

TEST_F(SkinFixture, PlayButtonShowsPauseOnlyWhileRunning) {
    // Offsets 48 and 144 are the plain play and pause cells, 0 and 96 the same two under the
    // cursor. Pause needs playing 1 and paused 0; any other pair here shows play.
    struct Case {
        int playing, paused;
        bool hover;
        int cell;
    } cases[] = {
        {0, 1, false, 48},   // nothing opened
        {1, 0, false, 144},  // running
        {1, 1, false, 48},   // paused
        {0, 0, false, 48},   // after the end of the file
        {1, 0, true, 96},   {1, 1, true, 0},
    };
    for (const LayoutMode mode : {LayoutMode::Phone, LayoutMode::Framed, LayoutMode::FullScreen}) {
        setLayout(mode);
        for (const Case& c : cases) {
            player.playing.store(c.playing);
            player.paused.store(c.paused);
            // Both flags are set together, so that the choice between play and pause rests on the
            // player's state alone.
            skin.hoverPlay = skin.hoverPause = c.hover;
            skin.compose();
            EXPECT_TRUE(blockShowsCell(skin, skin.playRect, c.cell))
                << "playing " << c.playing << " paused " << c.paused << " hover " << c.hover;
        }
    }
    player.playing.store(0);
}

TEST_F(SkinFixture, OpenAndSnapshotButtonsLightUpUnderTheCursor) {
    for (const bool hover : {false, true}) {
        skin.hoverOpen = skin.hoverSnapshot = hover;
        skin.compose();
        EXPECT_TRUE(blockShowsCell(skin, skin.openRect, hover ? 192 : 240));
        EXPECT_TRUE(blockShowsCell(skin, skin.snapshotRect, hover ? 288 : 336));
    }
}

TEST_F(SkinFixture, VideoSurfaceIsCopiedIntoTheVideoArea) {
    for (const LayoutMode mode : {LayoutMode::Phone, LayoutMode::Framed}) {
        setLayout(mode);
        PlayerSkin::fillSolid(*skin.videoSurface, skin.videoArea(), 0x00FF00);
        skin.compose();
        const Rect v = skin.videoRect;
        // Two opposite corners of the area; right and bottom are exclusive, hence the - 1.
        for (const auto& [x, y] : {std::pair{v.left, v.top}, {v.right - 1, v.bottom - 1}})
            EXPECT_EQ(skin.backBuffer.pixel(x, y), 0xFF00FF00u);
        // The pixel left of the area and the one below it must keep the skin, which catches a copy
        // that is one pixel too large or misplaced.
        EXPECT_NE(skin.backBuffer.pixel(v.left - 1, v.top), 0xFF00FF00u);
        EXPECT_NE(skin.backBuffer.pixel(v.right - 1, v.bottom), 0xFF00FF00u);
    }
}

// The window's shape holds exactly the pixels that are not pure red.
void expectMaskMatchesKeyPixels(const Surface& picture, const QRegion& mask) {
    // Checked in both directions: a key pixel inside the mask fails, and so does a visible pixel
    // left out of it.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ASSERT_EQ(mask.contains(QPoint(x, y)), picture.pixel(x, y) != kKeyPixel)
                << "at " << x << "," << y;
}

TEST_F(SkinFixture, PhoneCornersAreCutOutOfTheWindow) {
    skin.compose();
    skin.refreshKeyMask();
    const QRegion mask = skin.windowMask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    // 519, 275 is the last pixel of the 520 x 276 window; 250, 130 below lies in the video area.
    EXPECT_FALSE(mask.contains(QPoint(519, 275)));
    EXPECT_TRUE(mask.contains(QPoint(250, 130)));
    expectMaskMatchesKeyPixels(skin.backBuffer, mask);
}

TEST_F(SkinFixture, RedVideoPixelsAreCutOutAndTheMaskFollowsOnlyChanges) {
    skin.compose();
    skin.refreshKeyMask();
    // Read after the first refresh, so the count below holds just the update made by the red
    // pixels.
    const int updates = skin.maskUpdates();
    skin.compose();
    EXPECT_FALSE(skin.refreshKeyMask()) << "nothing changed: the mask stays";
    // Columns 10 to 12 and rows 10 and 11 of the video surface. Hence v.left + 11 is cut out,
    // while v.left + 13 is the first column past the patch and stays.
    PlayerSkin::fillSolid(*skin.videoSurface, Rect{10, 10, 13, 12}, kKeyColour);
    skin.compose();
    EXPECT_TRUE(skin.refreshKeyMask());
    EXPECT_EQ(skin.maskUpdates(), updates + 1);
    const Rect v = skin.videoRect;
    EXPECT_FALSE(skin.windowMask().contains(QPoint(v.left + 11, v.top + 10)));
    EXPECT_TRUE(skin.windowMask().contains(QPoint(v.left + 13, v.top + 10)));
    expectMaskMatchesKeyPixels(skin.backBuffer, skin.windowMask());
}

TEST_F(SkinFixture, FramedSkinHasNoMask) {
    setLayout(LayoutMode::Framed);
    // Here an empty region means that the window has no shape set, not that all of it is hidden.
    EXPECT_TRUE(skin.windowMask().isEmpty());
}

TEST(SkinMask, VisibleRectsMergeEqualRows) {
    Surface s(6, 4);
    s.fillRect(Rect{0, 0, 2, 4}, kKeyColour);  // a key column on the left
    s.fillRect(Rect{4, 2, 5, 3}, kKeyColour);  // one key pixel in row 2
    // Rows 0 and 1 share the run of columns 2 to 5 and become one rectangle 2 high. Row 2 is split
    // by the key pixel at column 4. Row 3 has the first run again but starts a new rectangle, as
    // merging joins neighbouring rows only. The order counts too: top to bottom, then left to
    // right.
    const std::vector<QRect> rects = visibleRects(s);
    const std::vector<QRect> expected = {QRect(2, 0, 4, 2), QRect(2, 2, 2, 1), QRect(5, 2, 1, 1),
                                         QRect(2, 3, 4, 1)};
    EXPECT_EQ(rects, expected);
}

}  // namespace
}  // namespace vq
