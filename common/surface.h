// Off-screen drawing surfaces: 32-bit pixels in memory, drawn on by worker threads
// and copied to windows by the GUI thread.
//
// Locking: no drawing operation locks by itself. Whoever shares a surface between
// threads holds `lock()` around a whole batch (a composition of several steps, or a
// copy out of it), so the other thread never sees half of it. A surface that only
// one thread knows needs no lock. A copy between two shared surfaces holds both, e.g.
// `std::scoped_lock both(a.mutex(), b.mutex());`.
#pragma once

#include <QImage>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// Left and top inside, right and bottom outside, in pixels.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const Rect&) const = default;
};

// Surfaces larger than this are not made (the constructor gives an empty one).
inline constexpr int32_t kMaxSurfaceSide = 16384;
inline constexpr int64_t kMaxSurfacePixels = int64_t{1} << 26;

// Colours are given as 0x00BBGGRR; pixels are stored as 0xFFRRGGBB. This is the only
// conversion between the two; the top byte of `colour` is ignored.
uint32_t pixelFromColour(uint32_t colour);

enum class TextFlags : uint32_t {
    None = 0,
    SingleLine = 1 << 0,
    Center = 1 << 1,   // horizontally
    Right = 1 << 2,    // else left
    VCenter = 1 << 3,  // only with SingleLine, else top
};
constexpr TextFlags operator|(TextFlags a, TextFlags b) {
    return static_cast<TextFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool hasFlag(TextFlags set, TextFlags flag) {
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(flag)) != 0;
}

enum class TextBackground {
    Opaque,       // the text's box is filled with the background colour first
    Transparent,  // only the glyphs are drawn
};

// An empty face is the application's default font; "宋体" resolves to the Song-style
// CJK fonts installed. A height or weight of 0 keeps the default font's.
struct FontSpec {
    std::string face;
    int32_t pixelHeight = 0;
    int32_t weight = 0;  // 100 (thin) to 900 (black); 400 normal, 700 bold
};

struct TextStyle {
    uint32_t colour = 0x000000;  // 0x00BBGGRR
    TextBackground background = TextBackground::Opaque;
    uint32_t backgroundColour = 0xFFFFFF;  // 0x00BBGGRR
    FontSpec font;
};

class Surface {
public:
    Surface() = default;
    // All black. Sizes that are not positive or beyond the limits give an empty surface.
    Surface(int32_t width, int32_t height);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    // Not while another thread uses either surface. The moved-from surface is empty.
    Surface(Surface&& other) noexcept;
    Surface& operator=(Surface&& other) noexcept;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t stride() const { return stride_; }  // pixels from one row to the next
    int32_t bytesPerLine() const { return stride_ * 4; }
    bool empty() const { return width_ == 0; }
    Rect bounds() const { return Rect{0, 0, width_, height_}; }

    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
    std::mutex& mutex() const { return mutex_; }

    // Rows of `width()` pixels, 0xFFRRGGBB; `y` must lie inside.
    uint32_t* row(int32_t y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    const uint32_t* row(int32_t y) const {
        return pixels_.data() + static_cast<size_t>(y) * stride_;
    }
    uint32_t pixel(int32_t x, int32_t y) const { return row(y)[x]; }

    // QImage::Format_RGB32 views over the surface's own memory, for QPainter. No copy:
    // valid while the surface lives and is not moved; use them under the lock when
    // the surface is shared. Writing through a copy of `constImage()` detaches it.
    QImage image();
    QImage constImage() const;

    // Exact copy of width x height pixels from (srcX, srcY) in `src` to (dstX, dstY).
    // Pixels whose source lies outside `src` are left as they are; `src` may be *this.
    void copyFrom(const Surface& src, int32_t srcX, int32_t srcY, int32_t width, int32_t height,
                  int32_t dstX, int32_t dstY);

    // Right and bottom edges excluded.
    void fillRect(const Rect& rect, uint32_t colour);

    // Averaging scaled copy of `srcRect` of `src` onto `dstRect`. Source pixels outside
    // `src` do not count; a destination pixel that sees none of `src` is left as it is.
    // Rectangles with a side beyond 2^24 draw nothing. `src` may be *this.
    void stretchFrom(const Surface& src, const Rect& srcRect, const Rect& dstRect);

    // A 24-bit picture of bottom-up rows of blue, green, red bytes, each row padded to
    // a multiple of 4 bytes, shown upright with its top left corner at (x, y). False,
    // drawing nothing, when the size is not positive or `rows` is too short.
    bool drawBgrBottomUp(std::span<const uint8_t> rows, int32_t width, int32_t height, int32_t x,
                         int32_t y);

    // Text (UTF-8) placed in `rect` and clipped to it. Needs a QGuiApplication alive;
    // false without one. May be called from any thread.
    bool drawText(std::string_view text, const Rect& rect, TextFlags flags, const TextStyle& style);

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t stride_ = 0;
    std::vector<uint32_t> pixels_;
    mutable std::mutex mutex_;
};

}  // namespace vq
