// vqplay_screen_check: runs vqplay on a real X server in front of a patterned
// backdrop and looks at the screen as the server shows it. It passes when
//   - no pure red pixel shows anywhere (the colour key is cut out of the window),
//   - in Phone, the window's corners show the backdrop behind them,
//   - the video area holds a picture, and that picture moves;
//   - with --expect, once the picture has settled at the end of the recording, it
//     is the reference picture (its last, decoded by another decoder) fitted into
//     the video area, within a tolerance for the two scalers.
//
// usage: vqplay_screen_check --layout phone|framed|fullscreen [--save OUT.png]
//                            [--wait SECONDS] [--expect LAST.png] -- VQPLAY [ARGS...]
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "player/engine/picture_compose.h"
#include "player/ui/skin.h"

namespace {

using vq::LayoutMode;

constexpr QRgb kBackdropA = 0xFF4A6A8A;
constexpr QRgb kBackdropB = 0xFF8AA0B4;
constexpr int kChecker = 16;
constexpr int kWindowMargin = 24;  // backdrop kept around the window in a saved picture

QRgb backdropAt(int x, int y) {
    return ((x / kChecker + y / kChecker) % 2) ? kBackdropB : kBackdropA;
}

// The pattern behind the player, so its see-through corners are plain to see.
class Backdrop final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += kChecker)
            for (int x = 0; x < width(); x += kChecker)
                p.fillRect(x, y, kChecker, kChecker, QColor::fromRgb(backdropAt(x, y)));
    }
};

struct Expected {
    QRect window;
    QRect video;
};

Expected expectedPlace(LayoutMode mode, QSize screen) {
    if (mode == LayoutMode::FullScreen) {
        const vq::Rect v = vq::fullScreenRects(screen.width(), screen.height()).video;
        return {QRect(QPoint(0, 0), screen),
                QRect(v.left, v.top, v.right - v.left, v.bottom - v.top)};
    }
    const vq::SkinSize size = mode == LayoutMode::Framed ? vq::kFramedSize : vq::kPhoneSize;
    const vq::Rect v = mode == LayoutMode::Framed ? vq::kFramedRects.video : vq::kPhoneRects.video;
    const QPoint at((screen.width() - size.width) / 2, (screen.height() - size.height) / 2);
    return {QRect(at, QSize(size.width, size.height)),
            QRect(at.x() + v.left, at.y() + v.top, v.right - v.left, v.bottom - v.top)};
}

QImage grabScreen(QScreen* screen) {
    return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Why the picture is not right yet; empty when it is.
std::string judge(const QImage& shot, const QImage& earlier, LayoutMode mode, const Expected& e) {
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == vq::kKeyPixel)
                return "a pure red pixel shows at " + std::to_string(x) + "," + std::to_string(y);
    if (mode == LayoutMode::Phone) {
        const QRect w = e.window;
        for (const QPoint c : {w.topLeft(), w.topRight(), w.bottomLeft(), w.bottomRight()})
            if (shot.pixel(c) != backdropAt(c.x(), c.y()))
                return "the corner at " + std::to_string(c.x()) + "," + std::to_string(c.y()) +
                       " does not show the backdrop";
    }
    if (earlier.isNull())
        return "one picture seen so far";
    int lit = 0, backdrop = 0, changed = 0;
    for (int y = e.video.top(); y <= e.video.bottom(); ++y)
        for (int x = e.video.left(); x <= e.video.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            lit += (p & 0xFFFFFF) > 0x101010 ? 1 : 0;
            backdrop += p == backdropAt(x, y) ? 1 : 0;
            changed += p != earlier.pixel(x, y) ? 1 : 0;
        }
    const int area = e.video.width() * e.video.height();
    if (backdrop > area / 10)
        return "the video area shows the backdrop: no window there";
    if (lit < area / 4)
        return "the video area is dark";
    if (changed == 0)
        return "the picture does not move";
    return {};
}

// Why the settled picture in `video` is not `reference` fitted into it; empty when
// it is. The player centres the fitted picture in the area rounded up to 4.
std::string unlikeReference(const QImage& shot, const QRect& video, const QImage& reference) {
    const vq::Rect area{0, 0, video.width(), video.height()};
    const vq::FittedSize fitted = vq::fitToTarget(reference.width(), reference.height(), area);
    const vq::FittedSize rounded = vq::composeAreaFor(area);
    const QImage scaled =
        reference
            .scaled(fitted.width, fitted.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
    const QPoint at(video.left() + (rounded.width - fitted.width) / 2,
                    video.top() + (rounded.height - fitted.height) / 2);
    int64_t sum = 0, far = 0, n = 0;
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x) {
            const QPoint p = at + QPoint(x, y);
            if (!video.contains(p))
                continue;
            const QRgb a = shot.pixel(p), b = scaled.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            sum += d;
            far += d > 48 ? 1 : 0;
            ++n;
        }
    if (n == 0)
        return "no picture to compare";
    const double mean = double(sum) / double(n);
    std::printf(
        "screen_check: against the reference: mean difference %.2f, %lld of %lld "
        "pixels differ by more than 48\n",
        mean, (long long)far, (long long)n);
    if (mean > 6 || far * 100 > n)
        return "the picture is unlike the reference's last picture";
    return {};
}

struct Options {
    LayoutMode layout = LayoutMode::Phone;
    QString save;
    QString expect;
    int waitSeconds = 20;
    QStringList command;
};

std::optional<Options> parse(const QStringList& args) {
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--") {
            o.command = args.mid(i + 1);
            break;
        }
        if (i + 1 >= args.size())
            return std::nullopt;
        const QString value = args[++i];
        if (args[i - 1] == "--layout")
            o.layout = value == "framed"       ? LayoutMode::Framed
                       : value == "fullscreen" ? LayoutMode::FullScreen
                                               : LayoutMode::Phone;
        else if (args[i - 1] == "--save")
            o.save = value;
        else if (args[i - 1] == "--expect")
            o.expect = value;
        else if (args[i - 1] == "--wait")
            o.waitSeconds = value.toInt();
        else
            return std::nullopt;
    }
    if (o.command.isEmpty())
        return std::nullopt;
    return o;
}

void pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

int check(const Options& o, QScreen* screen) {
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start(o.command.front(), o.command.mid(1));
    if (!player.waitForStarted(5000)) {
        std::fprintf(stderr, "screen_check: cannot start %s\n", qPrintable(o.command.front()));
        return 1;
    }
    const Expected e = expectedPlace(o.layout, screen->size());
    std::string verdict = "nothing seen";
    QImage shot, earlier;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.waitSeconds);
    while (std::chrono::steady_clock::now() < deadline && player.state() == QProcess::Running) {
        pause(400);
        earlier = std::exchange(shot, grabScreen(screen));
        verdict = judge(shot, earlier, o.layout, e);
        if (verdict.empty())
            break;
    }
    // The end of the recording: the last picture stays. Looked at whenever two shots
    // agree, until it is the reference's (a stalled player may agree with itself).
    if (verdict.empty() && !o.expect.isEmpty()) {
        const QImage reference(o.expect);
        verdict = "the picture never settled";
        while (std::chrono::steady_clock::now() < deadline && player.state() == QProcess::Running) {
            pause(400);
            earlier = std::exchange(shot, grabScreen(screen));
            if (shot.copy(e.video) == earlier.copy(e.video))
                verdict = unlikeReference(shot, e.video, reference);
            if (verdict.empty())
                break;
        }
    }
    if (player.state() != QProcess::Running && !verdict.empty())
        verdict = "vqplay ended early";
    player.terminate();
    if (!player.waitForFinished(5000))
        player.kill();
    if (!o.save.isEmpty() && !shot.isNull()) {
        const QRect keep =
            o.layout == LayoutMode::FullScreen
                ? e.window
                : e.window.adjusted(-kWindowMargin, -kWindowMargin, kWindowMargin, kWindowMargin);
        shot.copy(keep).save(o.save);
    }
    if (!verdict.empty()) {
        std::fprintf(stderr, "screen_check: %s\n", verdict.c_str());
        return 1;
    }
    std::printf("screen_check: the window is shaped and its picture plays\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const auto options = parse(app.arguments());
    if (!options) {
        std::fprintf(stderr,
                     "usage: vqplay_screen_check --layout phone|framed|fullscreen "
                     "[--save OUT.png] [--wait SECONDS] [--expect LAST.png] -- VQPLAY [ARGS...]\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    Backdrop backdrop;
    backdrop.setFlags(Qt::FramelessWindowHint);
    backdrop.setGeometry(screen->geometry());
    backdrop.show();
    pause(300);
    return check(*options, screen);
}
