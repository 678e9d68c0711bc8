#include "player/ui/skin.h"

#include <QFile>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <span>
#include <utility>

#include "common/bmp_file.h"
#include "player/engine/player.h"

// The skin pictures are compiled in; a static library must register them by hand.
static void initSkinResources() {
    Q_INIT_RESOURCE(skins);
}

namespace vq {
namespace {

constexpr uint32_t kBarGrey = 0x787878;  // 0x00BBGGRR
constexpr uint32_t kBarWhite = 0xFFFFFF;
constexpr int32_t kVerticalBarMargin = 2;    // columns left grey on each side
constexpr int32_t kFullScreenBarMargin = 3;  // rows left grey above and below

constexpr int kPhoneSkinResource = 129;
constexpr int kFramedSkinResource = 130;
constexpr int kStripResourceOffset = 2;

const char* resourcePath(int number) {
    switch (number) {
        case 129:
            return ":/player/skin_phone.bmp";
        case 130:
            return ":/player/skin_framed.bmp";
        case 131:
            return ":/player/buttons_phone.bmp";
        case 132:
            return ":/player/buttons_framed.bmp";
        default:
            return "";
    }
}

// One of the compiled-in pictures as a surface; empty when it cannot be read.
Surface loadBitmapSurface(int number) {
    static const bool registered = (initSkinResources(), true);
    (void)registered;
    QFile file(resourcePath(number));
    if (!file.open(QIODevice::ReadOnly))
        return Surface();
    const QByteArray bytes = file.readAll();
    auto picture = decodeBmp(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                       static_cast<size_t>(bytes.size())));
    return picture ? std::move(*picture) : Surface();
}

int32_t width(const Rect& r) {
    return r.right - r.left;
}
int32_t height(const Rect& r) {
    return r.bottom - r.top;
}

}  // namespace

bool contains(const Rect& r, int32_t x, int32_t y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

SkinRects fullScreenRects(int32_t w, int32_t h) {
    const Rect play{static_cast<int32_t>(w * 0.5 - 24), h - 72, static_cast<int32_t>(w * 0.5 + 24),
                    h - 24};
    return SkinRects{
        .close = kFramedRects.close,
        .video = {0, 0, w, h - kFullScreenBand},
        .progress = {static_cast<int32_t>(w * 0.25), h - 106, static_cast<int32_t>(w * 0.75),
                     h - 94},
        .open = {play.left - 80, play.top, play.right - 80, play.bottom},
        .play = play,
        .snapshot = {play.left + 80, play.top, play.right + 80, play.bottom},
        .drag = kFramedRects.drag,
    };
}

QRect screenOf(std::span<const QRect> screens, const QRect& window) {
    if (screens.empty())
        return QRect();
    for (const QRect& s : screens)
        if (s.contains(window.center()))
            return s;
    const QRect* best = &screens.front();
    int64_t bestArea = 0;
    for (const QRect& s : screens) {
        const QRect common = s.intersected(window);
        const int64_t area = common.isEmpty() ? 0 : int64_t(common.width()) * common.height();
        if (area > bestArea)
            best = &s, bestArea = area;
    }
    return *best;
}

QRect windowPlace(const QRect& screen, bool fullScreen, QSize size) {
    if (fullScreen)
        return screen;
    return QRect(screen.x() + (screen.width() - size.width()) / 2,
                 screen.y() + (screen.height() - size.height()) / 2, size.width(), size.height());
}

std::vector<QRect> desktopScreens() {
    std::vector<QRect> out;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        out.push_back(primary->geometry());
    for (const QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen())
            out.push_back(s->geometry());
    return out;
}

SkinRects layoutRects(LayoutMode mode, int32_t screenWidth, int32_t screenHeight) {
    switch (mode) {
        case LayoutMode::Phone:
            return kPhoneRects;
        case LayoutMode::Framed:
            return kFramedRects;
        case LayoutMode::FullScreen:
            break;
    }
    return fullScreenRects(screenWidth, screenHeight);
}

std::vector<QRect> visibleRects(const Surface& picture) {
    std::vector<QRect> out;
    std::vector<std::pair<int32_t, int32_t>> runs, previous;
    size_t bandBegin = 0;
    for (int32_t y = 0; y < picture.height(); ++y) {
        runs.clear();
        const uint32_t* row = picture.row(y);
        for (int32_t x = 0; x < picture.width();) {
            if (row[x] == kKeyPixel) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < picture.width() && row[x] != kKeyPixel)
                ++x;
            runs.emplace_back(start, x);
        }
        if (y > 0 && runs == previous) {
            for (size_t i = bandBegin; i < out.size(); ++i)
                out[i].setHeight(out[i].height() + 1);
            continue;
        }
        bandBegin = out.size();
        for (const auto& [x0, x1] : runs)
            out.emplace_back(x0, y, x1 - x0, 1);
        std::swap(runs, previous);
    }
    return out;
}

PlayerSkin::PlayerSkin(Player& p) : player(p) {
    applyLayout();
}

void PlayerSkin::attachWindow(QWidget* w) {
    window = w;
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint |
                           Qt::WindowStaysOnTopHint);
    // Every paint covers the whole window: nothing to erase first.
    window->setAttribute(Qt::WA_OpaquePaintEvent);
    window->setAttribute(Qt::WA_NoSystemBackground);
    createSurfaces();
    placeWindow();
}

LayoutMode PlayerSkin::layoutMode() const {
    if (fullScreen)
        return LayoutMode::FullScreen;
    return framedSkin ? LayoutMode::Framed : LayoutMode::Phone;
}

void PlayerSkin::applyLayout() {
    ++faceChanges_;
    // The FullScreen rectangles are those of the screen the window is on now, which
    // need not be the one it was on when the surfaces were last made.
    readScreen();
    const SkinRects r = layoutRects(layoutMode(), screenWidth, screenHeight);
    closeRect = r.close;
    videoRect = r.video;
    progressRect = r.progress;
    openRect = r.open;
    playRect = r.play;
    snapshotRect = r.snapshot;
    dragRect = r.drag;
}

void PlayerSkin::readScreen() {
    if (!window || !listScreens)
        return;
    const std::vector<QRect> screens = listScreens();
    // A window not shown yet has no place of its own: it opens on the primary screen.
    const QRect g = window->isVisible() ? screenOf(screens, window->geometry())
                                        : (screens.empty() ? QRect() : screens.front());
    if (g.isEmpty())
        return;
    screenLeft = g.x();
    screenTop = g.y();
    screenWidth = g.width();
    screenHeight = g.height();
}

bool PlayerSkin::createSurfaces() {
    releaseSurfaces();
    ++faceChanges_;
    const int skin = framedSkin ? kFramedSkinResource : kPhoneSkinResource;
    skinPicture = loadBitmapSurface(skin);
    buttonStrip = loadBitmapSurface(skin + kStripResourceOffset);
    // The engine keeps its own reference to the surface it draws on, so the old
    // one lives on until its thread has taken the new target.
    videoSurface = std::make_shared<Surface>(width(videoRect), height(videoRect));
    shownTime_ = {};
    readScreen();
    windowWidth = fullScreen ? screenWidth : skinPicture.width();
    windowHeight = fullScreen ? screenHeight : skinPicture.height();
    backBuffer = Surface(windowWidth, windowHeight);
    maskValid_ = false;
    player.setTarget(videoSurface, videoArea());
    return !skinPicture.empty() && !buttonStrip.empty();
}

void PlayerSkin::releaseSurfaces() {
    ++faceChanges_;
    backBuffer = Surface();
    buttonStrip = Surface();
    videoSurface.reset();
    skinPicture = Surface();
}

void PlayerSkin::shutDown() {
    player.close();
    releaseSurfaces();
}

void PlayerSkin::paint(QPainter& target) {
    compose();
    if (backBuffer.empty())
        return;
    // Every pixel is opaque, so the bytes read the same as premultiplied or plain
    // ARGB: shown in the window's own format they are copied, not converted (Qt
    // would convert a large picture on a pool of threads, every 80 ms).
    QImage::Format format = QImage::Format_RGB32;
    const QPaintEngine* engine = target.paintEngine();
    if (engine && engine->paintDevice() && engine->paintDevice()->devType() == QInternal::Image) {
        const QImage::Format shown = static_cast<const QImage*>(engine->paintDevice())->format();
        if (shown == QImage::Format_ARGB32 || shown == QImage::Format_ARGB32_Premultiplied)
            format = shown;
    }
    const QImage frame(reinterpret_cast<const uchar*>(backBuffer.row(0)), backBuffer.width(),
                       backBuffer.height(), backBuffer.bytesPerLine(), format);
    target.drawImage(0, 0, frame);
}

ShownState PlayerSkin::shownState() const {
    return ShownState{
        .drawn = player.drawnCount.load(std::memory_order_acquire),
        .progress = player.progress(),
        .running = player.isPlaying() && !player.isPaused(),
        .reading = player.readerRunning(),
        .hoverOpen = hoverOpen,
        .hoverPlay = hoverPlay,
        .hoverPause = hoverPause,
        .hoverSnapshot = hoverSnapshot,
        .faceChanges = faceChanges_,
    };
}

void PlayerSkin::compose() {
    composed_ = shownState();
    ++compositions_;
    if (backBuffer.empty())
        return;
    backBuffer.copyFrom(skinPicture, 0, 0, windowWidth, windowHeight, 0, 0);
    drawProgressBar();
    drawButtons();
    drawVideo();
}

void PlayerSkin::drawProgressBar() {
    const int32_t p = std::clamp(player.progress(), 0, 100);
    const Rect& r = progressRect;
    backBuffer.fillRect(r, kBarGrey);
    if (layoutMode() == LayoutMode::Phone) {
        const auto n = static_cast<int32_t>((height(r) * p) / 100.0);
        backBuffer.fillRect(
            Rect{r.left + kVerticalBarMargin, r.bottom - n, r.right - kVerticalBarMargin, r.bottom},
            kBarWhite);
        return;
    }
    const auto n = static_cast<int32_t>((width(r) * p) / 100.0);
    // The Framed bar is 3 rows high: margins would leave nothing of it.
    const int32_t margin = fullScreen ? kFullScreenBarMargin : 0;
    backBuffer.fillRect(Rect{r.left, r.top + margin, r.left + n, r.bottom - margin}, kBarWhite);
}

void PlayerSkin::drawButtons() {
    const bool running = player.isPlaying() && !player.isPaused();
    auto cell = [](int32_t base, bool hover) { return hover ? base : base + kNormalCellOffset; };
    auto draw = [this](int32_t x, const Rect& at) {
        backBuffer.copyFrom(buttonStrip, x, 0, kButtonSide, kButtonSide, at.left, at.top);
    };
    draw(cell(kOpenCell, hoverOpen), openRect);
    draw(running ? cell(kPauseCell, hoverPause) : cell(kPlayCell, hoverPlay), playRect);
    draw(cell(kSnapshotCell, hoverSnapshot), snapshotRect);
}

void PlayerSkin::drawVideo() {
    if (!videoSurface)
        return;
    auto lock = videoSurface->lock();
    backBuffer.copyFrom(*videoSurface, 0, 0, videoSurface->width(), videoSurface->height(),
                        videoRect.left, videoRect.top);
    // The engine counts a picture and stores its time under this lock, with its
    // pixels; a count unchanged since a clear means the area still shows none.
    const uint32_t drawn = player.drawnCount.load(std::memory_order_acquire);
    if (drawn != shownDrawn_) {
        shownDrawn_ = drawn;
        shownTime_ = player.drawnTime();
    }
}

void PlayerSkin::fillSolid(Surface& surface, const Rect& rect, uint32_t colour) {
    auto lock = surface.lock();
    surface.fillRect(rect, colour);
}

void PlayerSkin::clearVideo() {
    if (!videoSurface)
        return;
    fillSolid(*videoSurface, videoArea(), 0x000000);
    shownTime_ = {};
    ++faceChanges_;
}

void PlayerSkin::placeWindow() {
    if (!window)
        return;
    const QRect place = windowPlace(QRect(screenLeft, screenTop, screenWidth, screenHeight),
                                    fullScreen, QSize(windowWidth, windowHeight));
    // The new face and its shape are ready before the window shows at its new size.
    compose();
    refreshKeyMask();
    window->setFixedSize(place.size());
    window->move(place.topLeft());
    window->show();
    window->raise();
}

bool PlayerSkin::keyPixelsUnchanged() const {
    const int32_t w = backBuffer.width(), h = backBuffer.height();
    if (keyMap_.size() != size_t(w) * size_t(h))
        return false;
    const uint8_t* known = keyMap_.data();
    uint8_t differ = 0;
    for (int32_t y = 0; y < h; ++y, known += w) {
        const uint32_t* row = backBuffer.row(y);
        for (int32_t x = 0; x < w; ++x)
            differ |= uint8_t(row[x] == kKeyPixel) ^ known[x];
        if (differ)
            return false;
    }
    return true;
}

bool PlayerSkin::refreshKeyMask() {
    if (!window || backBuffer.empty())
        return false;
    // The shape follows from the key pixels alone: most paints only need to see
    // that none of them changed, without building the rectangles again.
    if (maskValid_ && keyPixelsUnchanged())
        return false;
    std::vector<QRect> visible = visibleRects(backBuffer);
    const int32_t w = backBuffer.width(), h = backBuffer.height();
    keyMap_.resize(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            keyMap_[size_t(y) * size_t(w) + size_t(x)] = uint8_t(backBuffer.row(y)[x] == kKeyPixel);
    if (maskValid_ && visible == visible_)
        return false;
    visible_ = std::move(visible);
    maskValid_ = true;
    ++maskUpdates_;
    // The shape goes to the native window alone: the widget's painting stays
    // unclipped, so each paint is one plain copy of the back buffer.
    window->winId();  // makes the native window if it is not there yet
    QWindow* handle = window->windowHandle();
    if (!handle)
        return true;
    QRegion region;
    const bool whole =
        visible_.size() == 1 && visible_.front() == QRect(0, 0, windowWidth, windowHeight);
    if (!whole)
        region.setRects(visible_.data(), static_cast<int>(visible_.size()));
    handle->setMask(region);
    return true;
}

QRegion PlayerSkin::windowMask() const {
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    return handle ? handle->mask() : QRegion();
}

}  // namespace vq
