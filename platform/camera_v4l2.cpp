#include "platform/camera_v4l2.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/mjpeg_decoder.h"
#include "platform/v4l2_formats.h"
#include "platform/v4l2_handles.h"

namespace vq {
namespace {

constexpr int kFrameWaitMs = 1000;  // longest a grab waits for the camera
constexpr uint32_t kBufferCount = 4;
constexpr int kMaxDriverIndex = 63;

uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1'000'000u;
}

// The format frames go out in, and how the device lays out its rows.
struct StreamFormat {
    BitmapInfoHeader header{};
    uint32_t bytesPerLine = 0;
    bool flip = false;  // the device's BGR24 rows are top-down; ours are bottom-up
    bool jpeg = false;  // MJPEG from the device, decoded into 4:2:0
    bool valid = false;
};

class V4l2Camera final : public CameraDriver {
public:
    explicit V4l2Camera(std::string devicePath) : devicePath_(std::move(devicePath)) {}
    ~V4l2Camera() override { closeDevice(); }
    V4l2Camera(const V4l2Camera&) = delete;
    V4l2Camera& operator=(const V4l2Camera&) = delete;

    bool connect(int driverIndex) override;
    bool disconnect() override;
    bool getCaps(CaptureDriverCaps& caps) override;
    bool getSequenceSetup(CaptureParms& parms) override;
    bool setSequenceSetup(const CaptureParms& parms) override;
    bool getVideoFormat(CaptureFormat& format) override;
    bool setVideoFormat(CaptureFormat& format) override;
    bool setPreview(bool on) override;
    bool setPreviewRate(uint32_t milliseconds) override;
    bool setOverlay(bool on) override;
    bool setFrameCallback(FrameCallback callback) override;
    std::vector<FrameSize> frameSizes() override;
    bool grabFrame() override;
    GrabFault grabFault() const override { return fault_; }
    int grabError() const override { return error_; }
    bool stop() override;

private:
    bool connected() const { return bool(fd_); }
    bool ready() const { return connected() && !delivering_; }
    std::optional<std::string> pathFor(int driverIndex) const;
    bool isCaptureDevice();
    bool applyFormat(int32_t width, int32_t height, uint32_t compression);
    void applyFrameInterval();
    int startStreaming();
    void stopStreaming();
    bool mapBuffers();
    bool waitReadable();
    std::optional<bool> frameWaiting();
    bool deviceGone(int error) const;
    GrabFault faultOf(int error) const;
    bool usable(const v4l2_buffer& buffer) const;
    std::optional<v4l2_buffer> takeNewest();
    void requeue(v4l2_buffer& buffer);
    bool deliver(const v4l2_buffer& buffer);
    uint32_t elapsedMs(const v4l2_buffer& buffer) const;
    void closeDevice();

    std::string devicePath_;
    DeviceFd fd_;
    std::vector<BufferMapping> buffers_;  // declared after fd_: unmapped before it closes
    int driverIndex_ = 0;
    bool streaming_ = false;
    bool delivering_ = false;
    GrabFault fault_ = GrabFault::None;
    int error_ = 0;  // why the stream was refused, with CannotStream
    uint64_t connectMs_ = 0;
    CaptureParms parms_;
    StreamFormat format_;
    std::vector<uint8_t> frame_;  // rows repacked (flipped, or stripped of padding), or decoded
    MjpegDecoder jpeg_;           // counts damaged frames over the camera's life
    FrameCallback callback_;
};

std::optional<std::string> V4l2Camera::pathFor(int driverIndex) const {
    if (!devicePath_.empty())
        return driverIndex == 0 ? std::optional(devicePath_) : std::nullopt;
    if (driverIndex < 0 || driverIndex > kMaxDriverIndex)
        return std::nullopt;
    return "/dev/video" + std::to_string(driverIndex);
}

bool V4l2Camera::isCaptureDevice() {
    v4l2_capability cap{};
    if (xioctl(fd_.get(), VIDIOC_QUERYCAP, &cap) != 0)
        return false;
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

bool V4l2Camera::connect(int driverIndex) {
    if (delivering_)
        return false;
    closeDevice();
    const auto path = pathFor(driverIndex);
    if (!path)
        return false;
    // Non-blocking, so that no request can hang on a stalled camera. Checked
    // before libv4l2 takes the descriptor over, which it would complain about.
    fd_ = DeviceFd(::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd_ || !isCaptureDevice() || v4l2_fd_open(fd_.get(), 0) != fd_.get()) {
        closeDevice();
        return false;
    }
    // Start from the size the camera is set to, in YUYV where it has it. A
    // camera that is busy elsewhere refuses the format and the connection fails.
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_.get(), VIDIOC_G_FMT, &current) != 0 || current.fmt.pix.width == 0 ||
        current.fmt.pix.height == 0) {
        current.fmt.pix.width = 320;
        current.fmt.pix.height = 240;
    }
    if (!applyFormat(int32_t(current.fmt.pix.width), int32_t(current.fmt.pix.height),
                     kFourccYuy2)) {
        closeDevice();
        return false;
    }
    driverIndex_ = driverIndex;
    connectMs_ = monotonicMs();
    return true;
}

bool V4l2Camera::disconnect() {
    if (!ready())
        return false;
    closeDevice();
    return true;
}

void V4l2Camera::closeDevice() {
    stopStreaming();
    fd_.reset();
    format_ = {};
}

// Overlay would need a frame buffer set up for the device; it is never offered.
bool V4l2Camera::getCaps(CaptureDriverCaps& caps) {
    if (!connected())
        return false;
    caps = CaptureDriverCaps{};
    caps.wDeviceIndex = uint32_t(driverIndex_);
    caps.fCaptureInitialized = true;
    return true;
}

bool V4l2Camera::setOverlay(bool on) {
    return connected() && !on;
}

bool V4l2Camera::getSequenceSetup(CaptureParms& parms) {
    if (!connected())
        return false;
    parms = parms_;
    return true;
}

// Only the frame period reaches the camera; a running stream is restarted so
// that the new period takes effect.
bool V4l2Camera::setSequenceSetup(const CaptureParms& parms) {
    if (!ready())
        return false;
    const bool periodChanged = parms.dwRequestMicroSecPerFrame != parms_.dwRequestMicroSecPerFrame;
    parms_ = parms;
    if (!streaming_ || !periodChanged)
        return true;
    stopStreaming();
    return startStreaming() == 0;
}

bool V4l2Camera::getVideoFormat(CaptureFormat& format) {
    if (!connected() || !format_.valid)
        return false;
    format.header = format_.header;
    return true;
}

bool V4l2Camera::setVideoFormat(CaptureFormat& format) {
    if (!ready() || !isRequestableFormat(format.header))
        return false;
    const bool wasStreaming = streaming_;
    stopStreaming();
    const StreamFormat previous = format_;
    const auto& asked = format.header;
    bool ok = applyFormat(asked.biWidth, asked.biHeight, asked.biCompression);
    if (ok) {
        format.header = format_.header;
    } else if (previous.valid) {
        // Keep delivering what getVideoFormat reports; if even that is refused
        // now, grabs fail until a format is accepted.
        applyFormat(previous.header.biWidth, previous.header.biHeight,
                    previous.header.biCompression);
    }
    if (wasStreaming && format_.valid)
        startStreaming();
    return ok;
}

// The device's format as chooseDeviceFormat says: YUYV, MJPEG decoded into 4:2:0,
// or BGR24, which libv4l2 makes from whatever the device has. The device must
// take the size exactly.
bool V4l2Camera::applyFormat(int32_t width, int32_t height, uint32_t compression) {
    format_.valid = false;
    const DeviceFormat chosen = chooseDeviceFormat(
        deviceOffer(fd_.get(), V4L2_PIX_FMT_YUYV, width, height),
        deviceOffer(fd_.get(), V4L2_PIX_FMT_MJPEG, width, height), compression != kBiRgb);
    const bool yuyv = chosen == DeviceFormat::Yuyv;
    const bool jpeg = chosen == DeviceFormat::Mjpeg;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = uint32_t(width);
    f.fmt.pix.height = uint32_t(height);
    f.fmt.pix.pixelformat = yuyv   ? V4L2_PIX_FMT_YUYV
                            : jpeg ? V4L2_PIX_FMT_MJPEG
                                   : V4L2_PIX_FMT_BGR24;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    const uint32_t asked = f.fmt.pix.pixelformat;
    if (xioctl(fd_.get(), VIDIOC_S_FMT, &f) != 0 || f.fmt.pix.pixelformat != asked ||
        f.fmt.pix.width != uint32_t(width) || f.fmt.pix.height != uint32_t(height))
        return false;
    StreamFormat next;
    next.header = makeBitmapInfo(width, height, yuyv ? kFourccYuy2 : jpeg ? kFourccI420 : kBiRgb);
    const uint32_t rowBytes = uint32_t(width) * next.header.biBitCount / 8;
    next.bytesPerLine = jpeg ? rowBytes : std::max(f.fmt.pix.bytesperline, rowBytes);
    next.flip = !yuyv && !jpeg;
    next.jpeg = jpeg;
    next.valid = true;
    format_ = next;
    if (next.flip || next.jpeg || next.bytesPerLine != rowBytes)
        frame_.resize(next.header.biSizeImage);
    return true;
}

// A camera that cannot be paced keeps its own rate; grabs take its newest frame.
void V4l2Camera::applyFrameInterval() {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const uint32_t us = parms_.dwRequestMicroSecPerFrame;
    if (us == 0 || xioctl(fd_.get(), VIDIOC_G_PARM, &parm) != 0 ||
        !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        return;
    const uint32_t divisor = std::gcd(us, 1'000'000u);
    parm.parm.capture.timeperframe = {us / divisor, 1'000'000u / divisor};
    xioctl(fd_.get(), VIDIOC_S_PARM, &parm);
}

bool V4l2Camera::mapBuffers() {
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_.get(), VIDIOC_REQBUFS, &request) != 0)
        return false;
    if (request.count == 0) {
        errno = ENOMEM;
        return false;
    }
    buffers_.reserve(request.count);
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd_.get(), VIDIOC_QUERYBUF, &buffer) != 0)
            return false;
        void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                fd_.get(), buffer.m.offset);
        if (start == MAP_FAILED)
            return false;
        buffers_.emplace_back(start, buffer.length);
        if (xioctl(fd_.get(), VIDIOC_QBUF, &buffer) != 0)
            return false;
    }
    return true;
}

// 0 once the camera streams, else the error that refused it.
int V4l2Camera::startStreaming() {
    if (streaming_)
        return 0;
    if (!format_.valid)
        return EINVAL;
    applyFrameInterval();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!mapBuffers() || xioctl(fd_.get(), VIDIOC_STREAMON, &type) != 0) {
        const int error = errno != 0 ? errno : EIO;
        stopStreaming();
        return error;
    }
    streaming_ = true;
    return 0;
}

void V4l2Camera::stopStreaming() {
    if (!fd_)
        return;
    if (streaming_) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    if (buffers_.empty())
        return;
    buffers_.clear();
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    xioctl(fd_.get(), VIDIOC_REQBUFS, &release);
}

bool V4l2Camera::setPreview(bool on) {
    if (!ready())
        return false;
    if (on)
        return startStreaming() == 0;
    stopStreaming();
    return true;
}

// There is no window of the driver's own to repaint; the program draws the
// preview from grabbed frames at its own pace.
bool V4l2Camera::setPreviewRate(uint32_t milliseconds) {
    return connected() && milliseconds > 0;
}

bool V4l2Camera::setFrameCallback(FrameCallback callback) {
    if (delivering_)
        return false;
    callback_ = std::move(callback);
    return true;
}

bool V4l2Camera::stop() {
    if (!ready())
        return false;
    stopStreaming();
    return true;
}

// Gone: the error says so, or the device no longer answers even the simplest request.
bool V4l2Camera::deviceGone(int error) const {
    if (error == ENODEV || error == ENXIO || error == ENOENT)
        return true;
    v4l2_capability cap{};
    // Straight to the kernel: libv4l2 has nothing to add to this question.
    return ::ioctl(fd_.get(), VIDIOC_QUERYCAP, &cap) != 0 && errno == ENODEV;
}

// A device that answers with an error instead of a frame is gone, or its stream broke.
GrabFault V4l2Camera::faultOf(int error) const {
    return deviceGone(error) ? GrabFault::DeviceGone : GrabFault::StreamBroken;
}

// Whether a finished frame is waiting, without waiting for one; nullopt when the
// device reports an error instead (unplugged, or its stream broke).
std::optional<bool> V4l2Camera::frameWaiting() {
    pollfd p{fd_.get(), POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return std::nullopt;
    return (p.revents & POLLIN) != 0;
}

// Waits up to kFrameWaitMs for a finished frame (the event that ends the wait:
// the driver completing a buffer, or reporting an error, which sets fault_).
bool V4l2Camera::waitReadable() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kFrameWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_.get(), POLLIN, 0};
        const int r = poll(&p, 1, int(left.count()));
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            fault_ = faultOf(0);
            return false;
        }
        if (r > 0)
            return (p.revents & POLLIN) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool V4l2Camera::usable(const v4l2_buffer& buffer) const {
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) || buffer.index >= buffers_.size())
        return false;
    if (format_.jpeg)  // its length varies; the decoder judges it
        return buffer.bytesused > 0 && buffer.bytesused <= buffers_[buffer.index].bytes().size();
    const auto& h = format_.header;
    const size_t rowBytes = size_t(h.biWidth) * h.biBitCount / 8;
    const size_t needed = size_t(format_.bytesPerLine) * size_t(h.biHeight - 1) + rowBytes;
    const size_t used = buffer.bytesused ? buffer.bytesused : buffer.length;
    return used >= needed && buffers_[buffer.index].bytes().size() >= needed;
}

void V4l2Camera::requeue(v4l2_buffer& buffer) {
    xioctl(fd_.get(), VIDIOC_QBUF, &buffer);
}

// Everything the camera has finished, newest kept, the rest handed straight
// back; waits for one only when none is ready. Dequeues only what poll says has
// finished, so an empty queue is never an error, and a device error is noticed
// before a request fails on it.
std::optional<v4l2_buffer> V4l2Camera::takeNewest() {
    std::optional<v4l2_buffer> newest;
    auto drain = [&] {
        for (size_t i = 0; i < 2 * buffers_.size(); ++i) {
            const std::optional<bool> waiting = frameWaiting();
            if (!waiting) {
                fault_ = faultOf(0);
                return false;
            }
            if (!*waiting)
                return true;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_.get(), VIDIOC_DQBUF, &buffer) != 0) {
                if (errno == EAGAIN)
                    return true;
                fault_ = faultOf(errno);
                return false;
            }
            if (!usable(buffer)) {
                requeue(buffer);
                continue;
            }
            if (newest)
                requeue(*newest);
            newest = buffer;
        }
        return true;
    };
    if (drain() && !newest && waitReadable())
        drain();
    return newest;
}

uint32_t V4l2Camera::elapsedMs(const v4l2_buffer& buffer) const {
    uint64_t at = monotonicMs();
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
        const uint64_t stamp =
            uint64_t(buffer.timestamp.tv_sec) * 1000u + uint64_t(buffer.timestamp.tv_usec) / 1000u;
        if (stamp >= connectMs_ && stamp <= at)
            at = stamp;
    }
    return uint32_t(at - connectMs_);
}

// False for a damaged JPEG frame, which is dropped.
bool V4l2Camera::deliver(const v4l2_buffer& buffer) {
    const auto& h = format_.header;
    const auto mapped = buffers_[buffer.index].bytes();
    const size_t rowBytes = size_t(h.biWidth) * h.biBitCount / 8;
    std::span<const uint8_t> data;
    if (format_.jpeg) {
        if (!jpeg_.decode(mapped.first(buffer.bytesused), h.biWidth, h.biHeight, frame_))
            return false;
        data = frame_;
    } else if (format_.flip || format_.bytesPerLine != rowBytes) {
        packRows(mapped, format_.bytesPerLine, rowBytes, size_t(h.biHeight), format_.flip, frame_);
        data = frame_;
    } else {
        data = mapped.first(h.biSizeImage);  // usable() checked the size
    }
    if (!callback_)
        return true;
    delivering_ = true;
    callback_(VideoHeader{data, kVhdrDone, elapsedMs(buffer)});
    delivering_ = false;
    return true;
}

bool V4l2Camera::grabFrame() {
    fault_ = GrabFault::NoFrame;
    error_ = 0;
    if (!ready())
        return false;
    // A camera that is there but refuses to stream (uvcvideo answers ENOSPC when the
    // USB bus lacks the bandwidth) has no broken stream: it never had one.
    if (const int error = startStreaming()) {
        fault_ = deviceGone(error) ? GrabFault::DeviceGone : GrabFault::CannotStream;
        error_ = fault_ == GrabFault::CannotStream ? error : 0;
        return false;
    }
    auto newest = takeNewest();
    if (!newest)
        return false;
    const bool delivered = deliver(*newest);
    requeue(*newest);
    fault_ = delivered ? GrabFault::None : GrabFault::NoFrame;
    return delivered;
}

// The sizes in which frames can go out: the device's own YUYV and MJPEG ones and
// those libv4l2 can make BGR24 in.
std::vector<FrameSize> V4l2Camera::frameSizes() {
    std::vector<FrameSize> sizes;
    if (!ready())
        return sizes;
    addFrameSizes(fd_.get(), V4L2_PIX_FMT_YUYV, sizes);
    addFrameSizes(fd_.get(), V4L2_PIX_FMT_MJPEG, sizes);
    addFrameSizes(fd_.get(), V4L2_PIX_FMT_BGR24, sizes);
    const auto byArea = [](FrameSize a, FrameSize b) {
        return std::pair(int64_t(a.width) * a.height, a.width) <
               std::pair(int64_t(b.width) * b.height, b.width);
    };
    std::sort(sizes.begin(), sizes.end(), byArea);
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace

bool packRows(std::span<const uint8_t> from, size_t bytesPerLine, size_t rowBytes, size_t height,
              bool flip, std::span<uint8_t> to) {
    if (height == 0 || rowBytes == 0)
        return true;
    if (bytesPerLine < rowBytes || from.size() < bytesPerLine * (height - 1) + rowBytes ||
        to.size() < rowBytes * height)
        return false;
    for (size_t y = 0; y < height; ++y) {
        const size_t source = flip ? height - 1 - y : y;
        std::memcpy(&to[y * rowBytes], &from[source * bytesPerLine], rowBytes);
    }
    return true;
}

// libv4l2 writes a line to stderr for each request that fails, among them the
// ones made on purpose (a size the camera may lack) and every grab of a camera
// that was unplugged; the recorder reports what matters itself, once. The sink
// lives as long as the process, as libv4l2 keeps using it.
void quietLibv4l2() {
    struct Sink {
        std::unique_ptr<FILE, int (*)(FILE*)> file{std::fopen("/dev/null", "w"), &std::fclose};
    };
    static const Sink sink;
    static std::once_flag once;
    std::call_once(once, [] {
        if (sink.file)
            v4l2_log_file = sink.file.get();
    });
}

std::unique_ptr<CameraDriver> makeV4l2Camera(std::string devicePath) {
    quietLibv4l2();
    return std::make_unique<V4l2Camera>(std::move(devicePath));
}

}  // namespace vq
