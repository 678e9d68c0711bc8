#include "recorder/preview.h"

#include <QCoreApplication>

#include "common/ui_language.h"

namespace vq {
namespace {

constexpr Rect kOverlayRect{0, 0, kDisplayWidth, kDisplayHeight};
constexpr const char* kElapsedText = QT_TRANSLATE_NOOP("vqrecord", "录像时间 %1:%2:%3");
constexpr const char* kResolutionText =
    QT_TRANSLATE_NOOP("vqrecord", "摄像头分辨率：%1x%2，显示分辨率：640x480 ");

QString twoDigits(uint32_t n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Only formats whose frames the scaler can read without running past them.
bool scalable(const BitmapInfoHeader& f) {
    if (f.biWidth <= 0 || f.biHeight <= 0 || f.biWidth > kMaxCaptureSide ||
        f.biHeight > kMaxCaptureSide)
        return false;
    if (f.biCompression == kBiRgb)
        return f.biBitCount == 24;
    return f.biCompression == kFourccYuy2;
}

// Bottom-up 24-bit rows must match exactly, as the encoder demands; a YUYV frame
// needs at least one whole picture.
bool frameFits(const BitmapInfoHeader& f, size_t bytes) {
    const auto pixels = uint64_t(f.biWidth) * uint64_t(f.biHeight);
    if (f.biCompression == kBiRgb)
        return bytes == pixels * 3;
    return bytes >= pixels * 2;
}

TextStyle overlayStyle(uint32_t colour) {
    TextStyle style;
    style.colour = colour;
    style.background = TextBackground::Transparent;
    style.font = FontSpec{std::string(kOverlayFace), kOverlayHeight, 700};
    return style;
}

// Qt's font libraries set themselves up lazily, behind locks and atomics that
// ThreadSanitizer cannot see. Drawing every overlay glyph once on the thread that
// makes the compositor, before any capture thread exists, keeps that one-time
// set-up from ever running on two threads at once.
void warmOverlayFont() {
    Surface scratch(8, 8);
    std::string glyphs = "0123456789:x ";
    for (const char* text :
         {kElapsedText, kResolutionText, kRecordingFailedText.data(), kRecordingEmptyText.data()})
        glyphs += std::string(text) + translatedUtf8("vqrecord", text);
    scratch.drawText(glyphs, scratch.bounds(), TextFlags::SingleLine, overlayStyle(kElapsedColour));
}

}  // namespace

PreviewCompositor::PreviewCompositor(RecorderState& state, Clock& clock)
    : state_(state), clock_(clock) {
    warmOverlayFont();
}

void PreviewCompositor::openPreview(DialogLink& dialog) {
    closePreview();
    dialog_ = &dialog;
    previewSurface_ = Surface(kDisplayWidth, kDisplayHeight);
    format_ = state_.captureFormat.header;
    if (!scalable(format_))
        return;
    const AVPixelFormat source =
        format_.biCompression == kBiRgb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
    // Area averaging: every camera pixel counts, whichever way the size changes.
    scaler_.reset(sws_getContext(format_.biWidth, format_.biHeight, source, kDisplayWidth,
                                 kDisplayHeight, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr,
                                 nullptr));
}

void PreviewCompositor::closePreview() {
    scaler_.reset();
    previewSurface_ = Surface();
    dialog_ = nullptr;
}

bool PreviewCompositor::drawPreview(const VideoHeader& frame) {
    if (!dialog_ || !render(frame))
        return false;
    drawOverlays();
    present();
    return true;
}

bool PreviewCompositor::render(const VideoHeader& frame) {
    if (!scaler_ || !frameFits(format_, frame.data.size()))
        return false;
    const uint8_t* src[4] = {frame.data.data()};
    int srcStride[4] = {};
    if (format_.biCompression == kBiRgb) {
        // Rows arrive bottom-up: start at the last one and walk backwards.
        const int rowBytes = format_.biWidth * 3;
        src[0] += size_t(format_.biHeight - 1) * size_t(rowBytes);
        srcStride[0] = -rowBytes;
    } else {
        srcStride[0] = format_.biWidth * 2;
    }
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(previewSurface_.row(0))};
    int dstStride[4] = {previewSurface_.bytesPerLine()};
    sws_scale(scaler_.get(), src, srcStride, 0, format_.biHeight, dst, dstStride);
    return true;
}

void PreviewCompositor::drawOverlays() {
    const TextFlags line = TextFlags::SingleLine;
    if (state_.recording.load(std::memory_order_acquire)) {
        const int32_t failed = state_.recordingFailed.load(std::memory_order_acquire);
        const std::string text =
            failed ? translatedUtf8("vqrecord", recordingFailureText(failed)) : formatElapsed();
        previewSurface_.drawText(text, kOverlayRect, line, overlayStyle(kElapsedColour));
    }
    previewSurface_.drawText(formatResolution(), kOverlayRect, line | TextFlags::Right,
                             overlayStyle(kResolutionColour));
}

void PreviewCompositor::present() {
    Surface& display = dialog_->display();
    {
        auto hold = display.lock();
        display.copyFrom(previewSurface_, 0, 0, kDisplayWidth, kDisplayHeight, 0, 0);
    }
    dialog_->displayChanged();
}

std::string PreviewCompositor::formatElapsed() const {
    const uint32_t t = clock_.tickMs() - state_.recordStartTick.load(std::memory_order_acquire);
    const uint32_t s = t / 1000;
    const uint32_t r = s % 3600;
    return QCoreApplication::translate("vqrecord", kElapsedText)
        .arg(twoDigits(s / 3600), twoDigits(r / 60), twoDigits(r % 60))
        .toStdString();
}

// The size the camera delivers, which is not always the size asked for.
std::string PreviewCompositor::formatResolution() const {
    return QCoreApplication::translate("vqrecord", kResolutionText)
        .arg(format_.biWidth)
        .arg(format_.biHeight)
        .toStdString();
}

}  // namespace vq
