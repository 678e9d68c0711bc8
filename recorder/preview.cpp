#include "recorder/preview.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

#include "common/ui_language.h"
#include "recorder/box_reduce.h"
#include "recorder/level_meter.h"

extern "C" {
#include <libavutil/imgutils.h>
}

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
    if (f.biCompression == kFourccI420)
        return f.biWidth % 2 == 0 && f.biHeight % 2 == 0;
    return f.biCompression == kFourccYuy2;
}

// Bottom-up 24-bit rows must match exactly, as the encoder demands; a YUYV frame
// needs at least one whole picture.
bool frameFits(const BitmapInfoHeader& f, size_t bytes) {
    const auto pixels = uint64_t(f.biWidth) * uint64_t(f.biHeight);
    if (f.biCompression == kBiRgb)
        return bytes == pixels * 3;
    if (f.biCompression == kFourccI420)
        return bytes >= pixels * 3 / 2;
    return bytes >= pixels * 2;
}

// The whole factor a 4:2:0 camera picture reduces by to exactly w x h, or 0. Only for
// widths the converter writes in whole blocks of 8, never past a row's end.
int wholeReduction(const BitmapInfoHeader& f, int w, int h) {
    for (int k = 2; k <= 4; ++k)
        if (f.biWidth == k * w && f.biHeight == k * h && w % 8 == 0 &&
            reducible(f.biWidth, f.biHeight, k))
            return k;
    return 0;
}

// Where a picture of `format` goes in the display: as large as fits, its shape
// kept, centred; a 4:3 picture fills it. Even sides, for the scaler's chroma.
Rect fittedRect(const BitmapInfoHeader& f) {
    int64_t w = kDisplayWidth;
    int64_t h = int64_t(kDisplayWidth) * f.biHeight / f.biWidth;
    if (h > kDisplayHeight) {
        h = kDisplayHeight;
        w = int64_t(kDisplayHeight) * f.biWidth / f.biHeight;
    }
    w = std::max<int64_t>(2, w & ~int64_t(1));
    h = std::max<int64_t>(2, h & ~int64_t(1));
    const auto left = int32_t((kDisplayWidth - w) / 2), top = int32_t((kDisplayHeight - h) / 2);
    return {left, top, left + int32_t(w), top + int32_t(h)};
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
    const AVPixelFormat source = format_.biCompression == kBiRgb        ? AV_PIX_FMT_BGR24
                                 : format_.biCompression == kFourccI420 ? AV_PIX_FMT_YUV420P
                                                                        : AV_PIX_FMT_YUYV422;
    picture_ = fittedRect(format_);
    const int w = picture_.right - picture_.left, h = picture_.bottom - picture_.top;
    reduceFactor_ = source == AV_PIX_FMT_YUV420P ? wholeReduction(format_, w, h) : 0;
    if (reduceFactor_ > 0) {
        // Averaged here, then only converted: the same picture for far less work.
        reduced_.assign(size_t(w) * size_t(h) * 3 / 2, 0);
        scaler_.reset(sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT,
                                     nullptr, nullptr, nullptr));
        return;
    }
    // Area averaging: every camera pixel counts, whichever way the size changes.
    scaler_.reset(sws_getContext(format_.biWidth, format_.biHeight, source, w, h, AV_PIX_FMT_BGRA,
                                 SWS_AREA, nullptr, nullptr, nullptr));
}

void PreviewCompositor::closePreview() {
    scaler_.reset();
    reduceFactor_ = 0;
    reduced_.clear();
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
    } else if (format_.biCompression == kFourccI420) {
        av_image_fill_arrays(const_cast<uint8_t**>(src), srcStride, frame.data.data(),
                             AV_PIX_FMT_YUV420P, format_.biWidth, format_.biHeight, 1);
        if (reduceFactor_ > 0)
            return renderReduced(src, srcStride);
    } else {
        srcStride[0] = format_.biWidth * 2;
    }
    uint8_t* dst[4] = {
        reinterpret_cast<uint8_t*>(previewSurface_.row(picture_.top) + picture_.left)};
    int dstStride[4] = {previewSurface_.bytesPerLine()};
    sws_scale(scaler_.get(), src, srcStride, 0, format_.biHeight, dst, dstStride);
    clearBars();
    return true;
}

bool PreviewCompositor::renderReduced(const uint8_t* const src[4], const int srcStride[4]) {
    const I420View large{{src[0], src[1], src[2]}, {srcStride[0], srcStride[1], srcStride[2]}};
    if (!boxReduceI420(large, format_.biWidth, format_.biHeight, reduceFactor_, reduced_))
        return false;
    const int w = picture_.right - picture_.left, h = picture_.bottom - picture_.top;
    const uint8_t* small[4] = {};
    int smallStride[4] = {};
    av_image_fill_arrays(const_cast<uint8_t**>(small), smallStride, reduced_.data(),
                         AV_PIX_FMT_YUV420P, w, h, 1);
    uint8_t* dst[4] = {
        reinterpret_cast<uint8_t*>(previewSurface_.row(picture_.top) + picture_.left)};
    int dstStride[4] = {previewSurface_.bytesPerLine()};
    sws_scale(scaler_.get(), small, smallStride, 0, h, dst, dstStride);
    clearBars();
    return true;
}

// The bars beside a picture of another shape are black again for every picture,
// so the overlays drawn over them last one picture, as over the picture itself.
void PreviewCompositor::clearBars() {
    const Rect& p = picture_;
    constexpr uint32_t kBlack = 0;  // 0x00BBGGRR
    if (p.top > 0)
        previewSurface_.fillRect({0, 0, kDisplayWidth, p.top}, kBlack);
    if (p.bottom < kDisplayHeight)
        previewSurface_.fillRect({0, p.bottom, kDisplayWidth, kDisplayHeight}, kBlack);
    if (p.left > 0)
        previewSurface_.fillRect({0, p.top, p.left, p.bottom}, kBlack);
    if (p.right < kDisplayWidth)
        previewSurface_.fillRect({p.right, p.top, kDisplayWidth, p.bottom}, kBlack);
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
    if (soundLevel_)
        drawLevelMeter(previewSurface_, *soundLevel_);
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
