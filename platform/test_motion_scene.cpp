/*
 * Replaces the pictures of a wrapped test camera while keeping its timing. A name is parsed into
 * start seconds, which go into a MotionScene owned by the wrapping driver. For each frame the
 * inner camera delivers, the wrapper takes only the byte count, flags and capture time, has the
 * scene drawn into its own buffer and calls the user's callback with that. The scene is composed
 * as luma first and then written out in the frame's format, with neutral colour. The frame counter
 * picks the noise and the capture time places the block, so both repeat from run to run.
 */
#include "platform/test_motion_scene.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/camera_test_pattern.h"

namespace vq {
namespace {

constexpr std::string_view kName = "test:motion";
// Darker than anything the scene can hold: the gradient starts at 90 and noise takes off at most
// 3, so the block stands at least 47 levels below its surroundings.
constexpr uint8_t kBlockLuma = 40;

// A cheap, well-mixed hash: the noise must look random but be the same every run.
uint32_t mix(uint64_t v) {
    // Each step is reversible on 64 bits, so different inputs stay different until the cut to 32
    // bits. Zero comes out as zero.
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ULL;
    v ^= v >> 33;
    return uint32_t(v);
}

// Forwards every request to the test camera, and hands on its frames redrawn.
class MotionSceneCamera final : public CameraDriver {
public:
    MotionSceneCamera(std::unique_ptr<CameraDriver> inner, MotionScene scene)
        : inner_(std::move(inner)), scene_(std::move(scene)) {}

    bool connect(int driverIndex) override {
        // Numbering restarts with each connection, so the noise sequence does too.
        frameIndex_ = 0;
        return inner_->connect(driverIndex);
    }
    bool disconnect() override { return inner_->disconnect(); }
    bool getCaps(CaptureDriverCaps& caps) override { return inner_->getCaps(caps); }
    bool getSequenceSetup(CaptureParms& p) override { return inner_->getSequenceSetup(p); }
    bool setSequenceSetup(const CaptureParms& p) override { return inner_->setSequenceSetup(p); }
    bool getVideoFormat(CaptureFormat& format) override {
        return remember(inner_->getVideoFormat(format), format);
    }
    bool setVideoFormat(CaptureFormat& format) override {
        return remember(inner_->setVideoFormat(format), format);
    }
    bool setPreview(bool on) override { return inner_->setPreview(on); }
    bool setPreviewRate(uint32_t ms) override { return inner_->setPreviewRate(ms); }
    bool setOverlay(bool on) override { return inner_->setOverlay(on); }
    bool setFrameCallback(FrameCallback callback) override {
        // Stored before the inner camera is given the lambda, so that the first frame already
        // finds it. The lambda holds this, so the object must stay in place while frames can
        // arrive.
        callback_ = std::move(callback);
        if (!callback_)
            return inner_->setFrameCallback({});
        return inner_->setFrameCallback([this](const VideoHeader& frame) { redraw(frame); });
    }
    std::vector<FrameSize> frameSizes() override { return inner_->frameSizes(); }
    bool grabFrame() override { return inner_->grabFrame(); }
    GrabFault grabFault() const override { return inner_->grabFault(); }
    int grabError() const override { return inner_->grabError(); }
    bool stop() override { return inner_->stop(); }

private:
    bool remember(bool ok, const CaptureFormat& format) {
        // A failed call leaves the earlier header in force, since redraw interprets frames by the
        // last format that was successfully read or set.
        if (ok)
            format_ = format.header;
        return ok;
    }
    void redraw(const VideoHeader& frame) {
        picture_.resize(frame.data.size());
        // A frame the scene cannot draw is dropped, not passed on with the inner camera's picture;
        // its number is used up all the same.
        if (!scene_.draw(format_, frameIndex_++, frame.dwTimeCaptured, picture_))
            return;
        callback_(VideoHeader{picture_, frame.dwFlags, frame.dwTimeCaptured});
    }

    std::unique_ptr<CameraDriver> inner_;
    MotionScene scene_;
    FrameCallback callback_;
    BitmapInfoHeader format_{};
    uint64_t frameIndex_ = 0;
    std::vector<uint8_t> picture_;
};

}  // namespace

std::optional<int> MotionScene::blockX(uint32_t elapsedMs, int width) const {
    const int side = width / 5;
    for (const uint32_t start : starts_) {
        // Widened to 64 bits so that neither the product nor the end of the move can wrap for a
        // large start.
        const uint64_t from = uint64_t(start) * 1000;
        // At width 640 the block is 128 wide and travels 512: with a start of 12, 13500 ms gives
        // 512 * 1500 / 3000 = 256. The end is exclusive, so at 15000 ms it is gone. Where moves
        // overlap, the start listed first wins.
        if (elapsedMs >= from && elapsedMs < from + kMoveMs)
            return int(int64_t(width - side) * int64_t(elapsedMs - from) / kMoveMs);
    }
    return std::nullopt;
}

// Soft vertical stripes over a gradient, detail for the encoder, drawn once; then
// noise from a generator seeded by the picture's number, and the block.
void MotionScene::paint(int w, int h, uint64_t index, std::optional<int> block) {
    const size_t pixels = size_t(w) * size_t(h);
    // The values run from 90 to 90 + 79 + 30 = 199, which leaves room for the noise: 87 to 202
    // never wraps a byte.
    if (w != stillWidth_ || h != stillHeight_) {
        still_.resize(pixels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                still_[size_t(y) * size_t(w) + size_t(x)] =
                    uint8_t(90 + 80 * y / h + ((x / 16) % 2 ? 30 : 0));
        stillWidth_ = w;
        stillHeight_ = h;
    }
    luma_.resize(pixels);
    // The xorshift steps below would stay at zero for ever from a zero state; setting the low bit
    // rules that out.
    uint32_t state = mix(index + 1) | 1;
    for (size_t i = 0; i < pixels; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 16 bits scaled onto the 2 * kNoise + 1 values: no division.
        const int noise = int(((state >> 16) * (2 * kNoise + 1)) >> 16) - kNoise;
        // The scaling above maps 0 to -3 and 65535 to 65535 * 7 >> 16 = 6, less 3, so +3.
        luma_[i] = uint8_t(still_[i] + noise);
    }
    if (!block)
        return;
    // Filled after the noise, so the block itself is flat. The row limit cuts it off at the bottom
    // of very wide pictures.
    const int side = w / 5, top = h / 3;
    for (int y = top; y < std::min(h, top + side); ++y)
        std::fill_n(luma_.begin() + ptrdiff_t(y) * w + *block, std::min(side, w - *block),
                    kBlockLuma);
}

bool MotionScene::draw(const BitmapInfoHeader& format, uint64_t index, uint32_t elapsedMs,
                       std::span<uint8_t> frame) {
    const int w = format.biWidth, h = format.biHeight;
    if (w <= 0 || h <= 0)
        return false;
    const size_t pixels = size_t(w) * size_t(h);
    // A buffer may be larger than the picture, never smaller: 640 x 480 needs 614400 bytes as
    // YUYV, 460800 as I420 and 921600 as BGR24.
    const bool yuyv = format.biCompression == kFourccYuy2 && frame.size() >= pixels * 2;
    const bool i420 = format.biCompression == kFourccI420 && frame.size() >= pixels * 3 / 2;
    const bool bgr =
        format.biCompression == kBiRgb && format.biBitCount == 24 && frame.size() >= pixels * 3;
    if (!yuyv && !i420 && !bgr)
        return false;
    paint(w, h, index, blockX(elapsedMs, w));
    if (yuyv) {
        for (size_t i = 0; i < pixels; ++i) {
            frame[2 * i] = luma_[i];
            frame[2 * i + 1] = 128;
        }
    } else if (i420) {
        std::copy(luma_.begin(), luma_.end(), frame.begin());
        // Both quarter-size chroma planes in one run, half as many bytes as there are pixels.
        std::fill(frame.begin() + ptrdiff_t(pixels), frame.begin() + ptrdiff_t(pixels * 3 / 2),
                  uint8_t{128});
    } else {
        for (int y = 0; y < h; ++y) {
            uint8_t* out = frame.data() + size_t(h - 1 - y) * size_t(w) * 3;
            const uint8_t* in = luma_.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
    }
    return true;
}

std::optional<std::vector<uint32_t>> motionSceneStarts(std::string_view name) {
    if (name == kName)
        return std::vector<uint32_t>{12, 40};
    // The length test comes before the index, so name[kName.size()] exists; it also refuses a bare
    // "test:motion=".
    if (!name.starts_with(kName) || name.size() <= kName.size() + 1 || name[kName.size()] != '=')
        return std::nullopt;
    std::vector<uint32_t> starts;
    std::string_view rest = name.substr(kName.size() + 1);
    while (true) {
        uint32_t s = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), s);
        // Signs, spaces, empty items and numbers too big for 32 bits end here as parse errors.
        // Order is not checked and duplicates are kept.
        if (error != std::errc{} || s > 86'400)
            return std::nullopt;
        starts.push_back(s);
        rest.remove_prefix(size_t(end - rest.data()));
        if (rest.empty())
            return starts;
        // Only a comma with something after it continues the list: "5,9" gives 5 and 9, while "5,"
        // and "5;9" are refused whole.
        if (rest.front() != ',' || rest.size() == 1)
            return std::nullopt;
        rest.remove_prefix(1);
    }
}

std::unique_ptr<CameraDriver> makeMotionSceneCamera(std::string_view name) {
    const std::optional<std::vector<uint32_t>> starts = motionSceneStarts(name);
    if (!starts)
        return nullptr;
    return std::make_unique<MotionSceneCamera>(std::make_unique<TestPatternCamera>(),
                                               MotionScene(*starts));
}

// The starts are used as given, without the 86400 limit that parsing a name applies.
std::unique_ptr<CameraDriver> makeMotionSceneCamera(std::vector<uint32_t> starts, Clock& clock) {
    return std::make_unique<MotionSceneCamera>(std::make_unique<TestPatternCamera>(clock),
                                               MotionScene(std::move(starts)));
}

}  // namespace vq
