// The player window's face. PlayerSkin owns the window's surfaces (among them the
// video surface the engine draws on) and the rectangles of the current layout, and
// composes skin picture, progress bar, buttons and video into one back buffer.
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <QRect>

#include "common/recording_format.h"
#include "common/surface.h"

class QPainter;
class QRegion;
class QWidget;

namespace vq {

class Player;

// FullScreen while `fullScreen` is set, else Phone or Framed by `framedSkin`.
enum class LayoutMode { Phone, Framed, FullScreen };

// Where a layout's features lie, in client pixels.
struct SkinRects {
    Rect close;
    Rect video;
    Rect progress;
    Rect open;
    Rect play;
    Rect snapshot;
    Rect drag;
};

struct SkinSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Pure red is see-through: such pixels are neither shown nor clickable.
inline constexpr uint32_t kKeyColour = 0x0000FF;    // 0x00BBGGRR
inline constexpr uint32_t kKeyPixel = 0xFFFF0000u;  // as stored in a surface

// A button strip: eight square cells, each icon highlighted, then normal.
inline constexpr int32_t kButtonSide = 48;
inline constexpr int32_t kStripCells = 8;
inline constexpr int32_t kStripWidth = kButtonSide * kStripCells;
inline constexpr int32_t kPlayCell = 0;
inline constexpr int32_t kPauseCell = 96;
inline constexpr int32_t kOpenCell = 192;
inline constexpr int32_t kSnapshotCell = 288;
inline constexpr int32_t kNormalCellOffset = kButtonSide;

inline constexpr SkinSize kPhoneSize{520, 276};
inline constexpr SkinSize kFramedSize{548, 420};
inline constexpr int32_t kFramedTitleHeight = 24;
// Rows under the video area in FullScreen, for the progress bar and the buttons.
inline constexpr int32_t kFullScreenBand = 128;

inline constexpr SkinRects kPhoneRects{
    .close = {28, 98, 38, 180},
    .video = {88, 20, 420, 256},
    .progress = {424, 21, 432, 257},  // vertical, filled from the bottom
    .open = {440, 40, 488, 88},
    .play = {440, 112, 488, 160},
    .snapshot = {440, 184, 488, 232},
    .drag = {0, 0, 432, 276},
};

inline constexpr SkinRects kFramedRects{
    .close = {524, 0, 548, 24},
    .video = {12, 24, 524, 348},
    .progress = {8, 353, 538, 356},  // horizontal, 3 rows
    .open = {12, 364, 60, 412},
    .play = {72, 364, 120, 412},
    .snapshot = {132, 364, 180, 412},
    .drag = {0, 0, 540, 344},
};

// The FullScreen rectangles for a screen of `width` x `height`. The close and drag
// spots stay where Framed has them; clicks there are ignored in FullScreen.
SkinRects fullScreenRects(int32_t width, int32_t height);
SkinRects layoutRects(LayoutMode mode, int32_t screenWidth, int32_t screenHeight);

bool contains(const Rect& r, int32_t x, int32_t y);

// The screen a window at `window` shows on, among `screens` (the primary first): the
// one holding the window's centre, else the one it overlaps most, else the primary.
// Empty when there is no screen.
QRect screenOf(std::span<const QRect> screens, const QRect& window);
// Where a window of `size` goes on `screen`: covering it in FullScreen, else centred.
QRect windowPlace(const QRect& screen, bool fullScreen, QSize size);
// The screens' rectangles on the desktop, the primary first.
std::vector<QRect> desktopScreens();

// The visible part of `picture`, every pixel but the key ones, as rectangles of
// whole rows: equal neighbouring rows share one rectangle, and each band is sorted
// by x, as a QRegion is built from them.
std::vector<QRect> visibleRects(const Surface& picture);

// What a composition shows, as far as it can be told without composing: a window
// whose state reads as it did at the last composition has nothing new to show.
struct ShownState {
    uint32_t drawn = 0;    // pictures the engine has drawn (drawnCount)
    int32_t progress = 0;  // the bar
    bool running = false;  // playing and not paused: the pause button shows
    bool reading = false;  // the reader runs; it may draw on the video before it ends
    bool hoverOpen = false;
    bool hoverPlay = false;
    bool hoverPause = false;
    bool hoverSnapshot = false;
    uint64_t faceChanges = 0;  // layouts, surfaces and video clears of the UI thread
    bool operator==(const ShownState&) const = default;
};

class PlayerSkin {
public:
    explicit PlayerSkin(Player& player);
    PlayerSkin(const PlayerSkin&) = delete;
    PlayerSkin& operator=(const PlayerSkin&) = delete;

    // Makes `window` frameless and always on top, builds the surfaces and shows it.
    void attachWindow(QWidget* window);
    void applyLayout();
    // False when a skin picture could not be loaded; the window then stays blank.
    bool createSurfaces();
    void releaseSurfaces();
    // Stops the playback, then frees the surfaces.
    void shutDown();

    // Composes the window into the back buffer and shows it on `target`.
    void paint(QPainter& target);
    void compose();
    void drawProgressBar();
    void drawButtons();
    void drawVideo();
    // Solid fill, right and bottom excluded; locks `surface`, which may be shared.
    static void fillSolid(Surface& surface, const Rect& rect, uint32_t colour);
    // Fills the video area black, as before a file plays.
    void clearVideo();
    // The time stamped on the picture in the video area as last composed; year 0
    // while the area shows none.
    RecordTime shownTime() const { return shownTime_; }
    // The state now, and whether it differs from the one last composed. Read before
    // composing, so a picture drawn meanwhile is new to the next look.
    ShownState shownState() const;
    bool hasNewToShow() const { return shownState() != composed_; }
    void placeWindow();
    // Gives the window a mask without the key pixels of the back buffer; only
    // touches the window when that set of pixels has changed. True when it did.
    bool refreshKeyMask();
    // The window's shape; empty when the whole window shows.
    QRegion windowMask() const;

    LayoutMode layoutMode() const;
    Rect videoArea() const {
        return Rect{0, 0, videoRect.right - videoRect.left, videoRect.bottom - videoRect.top};
    }

    Player& player;
    QWidget* window = nullptr;
    Surface backBuffer;                     // window size; every paint composes here
    std::shared_ptr<Surface> videoSurface;  // the engine draws on it from its threads
    Surface buttonStrip;
    Surface skinPicture;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    int32_t screenLeft = 0;  // the screen the window is on, on the desktop
    int32_t screenTop = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    bool hoverOpen = false;
    bool hoverPlay = false;
    bool hoverPause = false;
    bool hoverSnapshot = false;
    bool hoverTracking = true;  // lets the timer track hover and repaint
    bool fullScreen = false;
    bool framedSkin = false;
    Rect closeRect;
    Rect videoRect;
    Rect progressRect;
    Rect openRect;
    Rect playRect;
    Rect snapshotRect;
    Rect dragRect;

    int maskUpdates() const { return maskUpdates_; }
    int compositions() const { return compositions_; }
    // Tests stand other monitors in for the desktop's.
    std::function<std::vector<QRect>()> listScreens = desktopScreens;

private:
    // Takes the place and size of the screen the window is on now.
    void readScreen();

    // True when the back buffer's key pixels are those the mask was last made from.
    bool keyPixelsUnchanged() const;

    std::vector<QRect> visible_;   // the visible rectangles the window's mask was made of
    std::vector<uint8_t> keyMap_;  // 1 per back-buffer pixel that held the key colour then
    bool maskValid_ = false;
    int maskUpdates_ = 0;
    ShownState composed_;       // what the back buffer was last composed from
    RecordTime shownTime_;      // see shownTime
    uint32_t shownDrawn_ = 0;   // the engine's drawnCount when shownTime_ was taken
    uint64_t faceChanges_ = 0;  // see ShownState::faceChanges
    int compositions_ = 0;
};

}  // namespace vq
