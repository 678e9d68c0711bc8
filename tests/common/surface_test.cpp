/*
 * Tests a picture of 32-bit pixels: its storage, moves, block copies, fills, scaled copies,
 * drawing of bottom-up 24-bit pictures, and text. The usual path is to paint the destination with
 * a marker pixel, run one operation with sides or offsets beyond the surface, and compare pixel by
 * pixel with a separately worked-out expectation, so that a stray write shows as well as a missing
 * one. Text has no exact expected pixels, so those tests count pixels or measure the drawn area
 * instead. They share one Qt application, which must exist before text is drawn.
 */
#include "common/surface.h"

#include <gtest/gtest.h>
#include <QGuiApplication>

#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace vq {
namespace {

// Its third byte, 0x12, is never zero, whereas patterned() leaves that byte zero, so the two
// cannot be confused.
constexpr uint32_t kMarker = 0xFF123456;
constexpr uint32_t kBlackPixel = 0xFF000000;

// Every pixel different: 0xFF00yyxx plus one, so none is black or the marker.
Surface patterned(int32_t w, int32_t h) {
    // Pixels stay distinct while x + 1 fits in one byte, that is up to a width of 255; beyond that
    // x spills into the byte for y. Pixel (3, 2) is 0xFF000204, a value later tests spell out.
    Surface s(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s.row(y)[x] = 0xFF000000u | (uint32_t(y) << 8) | uint32_t(x + 1);
    return s;
}

Surface filled(int32_t w, int32_t h, uint32_t pixel) {
    Surface s(w, h);
    // Goes row by row because the stride may be larger than the width, so rows need not follow
    // each other directly in memory.
    for (int32_t y = 0; y < h; ++y)
        std::fill_n(s.row(y), w, pixel);
    return s;
}

TEST(SurfaceTest, StartsBlackWithExplicitStrideAndRejectsBadSizes) {
    Surface s(4, 3);
    ASSERT_EQ(s.width(), 4);
    ASSERT_EQ(s.height(), 3);
    // Stride counts pixels and bytesPerLine counts bytes, four to a pixel.
    EXPECT_GE(s.stride(), 4);
    EXPECT_EQ(s.bytesPerLine(), s.stride() * 4);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(s.pixel(x, y), kBlackPixel);
    // A zero or negative side, a side over the limit, and 16384 x 16384, which would need 1 GiB of
    // pixels, each give an empty surface.
    for (auto [w, h] : {std::pair{0, 3}, {4, -1}, {kMaxSurfaceSide + 1, 1}, {16384, 16384}})
        EXPECT_TRUE(Surface(w, h).empty()) << w << "x" << h;
}

TEST(SurfaceTest, MoveTakesThePixelsAndEmptiesTheSource) {
    Surface a = patterned(4, 3);
    Surface b(std::move(a));
    // Reading the source after the move is deliberate: it has to report itself as empty with width
    // 0, not merely be destroyable.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.width(), 0);
    ASSERT_EQ(b.width(), 4);
    EXPECT_EQ(b.pixel(3, 2), 0xFF000204u);
    Surface c;
    c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.pixel(3, 2), 0xFF000204u);
}

// The view is a window onto the pixels, so writes are visible in both directions. It owns no
// memory, and the surface therefore has to outlive it.
TEST(SurfaceTest, ImageViewSharesTheSurfaceMemory) {
    Surface s(4, 3);
    QImage view = s.image();
    ASSERT_EQ(view.format(), QImage::Format_RGB32);
    view.setPixel(2, 1, 0xFFABCDEF);
    EXPECT_EQ(s.pixel(2, 1), 0xFFABCDEFu);
    s.row(0)[3] = 0xFF010203;
    EXPECT_EQ(s.constImage().pixel(3, 0), 0xFF010203u);
    EXPECT_TRUE(Surface().image().isNull());
}

TEST(SurfaceTest, ColoursAreBlueGreenRedFromTheTop) {
    // A colour holds blue, green, red from its high to its low byte; a pixel holds 0xFF, red,
    // green, blue. So 0xAB123456 loses its top byte and becomes 0xFF563412.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x000000FF, 0xFFFF0000},                            // red
        {0x0000FF00, 0xFF00FF00},                            // green
        {0x00FF0000, 0xFF0000FF},                            // blue
        {0x00141414, 0xFF141414}, {0xAB123456, 0xFF563412},  // top byte ignored
    };
    for (auto [colour, pixel] : cases)
        EXPECT_EQ(pixelFromColour(colour), pixel) << std::hex << colour;
}

// A copy request. Origins may lie anywhere in the int range, and w or h may be zero or negative,
// which copies nothing.
struct CopyCase {
    const char* name;
    int32_t srcX, srcY, w, h, dstX, dstY;
};

// A destination pixel takes the source pixel when both ends lie inside, else keeps its own.
uint32_t expectedAfterCopy(const CopyCase& c, const Surface& src, int32_t x, int32_t y) {
    // 64-bit arithmetic is needed for the cases at the int limits: 0 minus INT_MIN does not fit in
    // 32 bits.
    const int64_t rx = int64_t{x} - c.dstX, ry = int64_t{y} - c.dstY;
    if (rx < 0 || ry < 0 || rx >= c.w || ry >= c.h)
        return kMarker;
    const int64_t sx = c.srcX + rx, sy = c.srcY + ry;
    if (sx < 0 || sy < 0 || sx >= src.width() || sy >= src.height())
        return kMarker;
    return src.pixel(int32_t(sx), int32_t(sy));
}

TEST(SurfaceTest, BlockCopyClipsBothEnds) {
    // For "source before left and top" the block starts at source (-2, -1), so source (0, 0) lands
    // on destination (2, 1) and what lies left of or above it keeps the marker. In both "int
    // limits" cases the destination ends at INT_MIN + INT_MAX = -1, just short of column 0, so
    // nothing may change.
    const CopyCase cases[] = {
        {"whole", 0, 0, 4, 3, 0, 0},
        {"inner", 1, 1, 2, 1, 2, 0},
        {"source past right and bottom", 2, 1, 4, 4, 0, 0},
        {"source before left and top", -2, -1, 4, 3, 0, 0},
        {"destination past edges", 0, 0, 4, 3, 2, 2},
        {"destination before edges", 0, 0, 4, 3, -3, -2},
        {"both shifted", -1, 2, 5, 5, 1, -1},
        {"zero width", 0, 0, 0, 3, 0, 0},
        {"negative height", 0, 0, 4, -3, 0, 0},
        {"far away", 100, 0, 4, 3, 0, 0},
        {"int limits", INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MIN, INT_MIN},
        {"int limits reaching back", INT_MIN, 0, INT_MAX, 3, INT_MIN, 0},
    };
    const Surface src = patterned(4, 3);
    for (const CopyCase& c : cases) {
        // A fresh destination per case keeps the pixels of one copy from passing for those of the
        // next.
        Surface dst = filled(4, 3, kMarker);
        dst.copyFrom(src, c.srcX, c.srcY, c.w, c.h, c.dstX, c.dstY);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(dst.pixel(x, y), expectedAfterCopy(c, src, x, y))
                    << c.name << " at " << x << "," << y;
    }
}

TEST(SurfaceTest, SourceReachingPastItsEdgeKeepsDestinationPixels) {
    const Surface src = patterned(2, 2);
    Surface dst = filled(4, 3, kMarker);
    dst.copyFrom(src, 1, 0, 3, 3, 0, 0);
    // Of the 3 x 3 block starting at source column 1, only one column of two pixels exists. Those
    // two are copied; the other seven places keep the marker instead of turning black or repeating
    // the edge.
    const uint32_t a = src.pixel(1, 0), b = src.pixel(1, 1), m = kMarker;
    const uint32_t expected[3][4] = {{a, m, m, m}, {b, m, m, m}, {m, m, m, m}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(dst.pixel(x, y), expected[y][x]) << x << "," << y;
}

TEST(SurfaceTest, OverlappingCopyWithinOneSurface) {
    // Both directions matter. Moving down by 1, a top-to-bottom copy would overwrite row 1 before
    // reading it; moving up by 1, a bottom-to-top copy would do the same harm.
    for (int32_t shift : {1, -1}) {
        Surface s = patterned(4, 3);
        const Surface before = patterned(4, 3);
        s.copyFrom(s, 0, 0, 4, 3, shift, shift);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const int32_t sx = x - shift, sy = y - shift;
                const bool inside = sx >= 0 && sy >= 0 && sx < 4 && sy < 3;
                // Pixels whose source would lie outside keep what they held, here their own
                // pattern value, since the surface is its own destination.
                EXPECT_EQ(s.pixel(x, y), inside ? before.pixel(sx, sy) : before.pixel(x, y))
                    << "shift " << shift << " at " << x << "," << y;
            }
    }
}

TEST(SurfaceTest, FillExcludesRightAndBottomAndClips) {
    // {2, 1, 2, 3} has no width, {3, 2, 1, 1} is inverted, and {-3, -3, 0, 0} ends just before the
    // first pixel: none of them paints. {INT_MIN, INT_MIN, 1, 1} paints only (0, 0), and its width
    // does not fit in 32 bits, so edges have to be clipped rather than turned into sizes first.
    const Rect cases[] = {
        {1, 1, 3, 2},
        {0, 0, 4, 3},
        {-5, -5, 100, 100},
        {2, 1, 2, 3},
        {3, 2, 1, 1},
        {4, 0, 9, 3},
        {-3, -3, 0, 0},
        {INT_MIN, INT_MIN, 1, 1},
        {3, 2, INT_MAX, INT_MAX},
    };
    for (const Rect& r : cases) {
        Surface s = filled(4, 3, kMarker);
        s.fillRect(r, 0x000000FF);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                EXPECT_EQ(s.pixel(x, y), in ? 0xFFFF0000u : kMarker)
                    << r.left << "," << r.top << "," << r.right << "," << r.bottom << " at " << x
                    << "," << y;
            }
    }
}

// A 3 x 2 picture stored bottom row first, each 9-byte row padded to 12 with junk.
std::vector<uint8_t> bottomUpPicture() {
    // Three pixels take 9 bytes, rounded up to a multiple of 4, so two rows make 24 bytes. The
    // 0xEE padding would appear in the pixels if rows were read 9 bytes apart.
    return {
        // bottom row: blue, green, red pixels
        0xFF,
        0x00,
        0x00,
        0x00,
        0xFF,
        0x00,
        0x00,
        0x00,
        0xFF,
        0xEE,
        0xEE,
        0xEE,
        // top row: bytes 1..9 as B, G, R
        0x01,
        0x02,
        0x03,
        0x04,
        0x05,
        0x06,
        0x07,
        0x08,
        0x09,
        0xEE,
        0xEE,
        0xEE,
    };
}

TEST(SurfaceTest, BottomUpPictureShowsUprightAndClipped) {
    Surface s = filled(4, 3, kMarker);
    // The picture's third column falls past the right edge; being clipped still counts as success.
    // The top row is stored last and starts 01 02 03 as blue, green, red, which gives 0xFF030201
    // at (2, 1).
    ASSERT_TRUE(s.drawBgrBottomUp(bottomUpPicture(), 3, 2, 2, 1));
    const uint32_t m = kMarker;
    const uint32_t expected[3][4] = {
        {m, m, m, m},
        {m, m, 0xFF030201, 0xFF060504},
        {m, m, 0xFF0000FF, 0xFF00FF00},
    };
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(s.pixel(x, y), expected[y][x]) << x << "," << y;

    Surface t = filled(4, 3, kMarker);
    // Now the top row and the left column are cut off, so (0, 0) shows the second pixel of the
    // bottom row, green, followed by red.
    ASSERT_TRUE(t.drawBgrBottomUp(bottomUpPicture(), 3, 2, -1, -1));
    EXPECT_EQ(t.pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(t.pixel(1, 0), 0xFFFF0000u);
    EXPECT_EQ(t.pixel(2, 0), kMarker);
    EXPECT_EQ(t.pixel(0, 1), kMarker);
}

TEST(SurfaceTest, BottomUpPictureRefusesShortOrEmptyInput) {
    std::vector<uint8_t> rows = bottomUpPicture();
    // Only a padding byte is missing, yet 23 bytes are refused where 24 are needed: the last
    // stored row counts with its padding.
    rows.pop_back();
    Surface s = filled(4, 3, kMarker);
    EXPECT_FALSE(s.drawBgrBottomUp(rows, 3, 2, 0, 0));
    EXPECT_FALSE(s.drawBgrBottomUp(bottomUpPicture(), 0, 2, 0, 0));
    EXPECT_FALSE(s.drawBgrBottomUp(bottomUpPicture(), 3, -2, 0, 0));
    // The byte count, about 6.4e9 a row times 2.1e9 rows, is beyond even a signed 64-bit integer,
    // so the length check must not rest on a wrapped product.
    EXPECT_FALSE(s.drawBgrBottomUp(bottomUpPicture(), INT_MAX, INT_MAX, 0, 0));
    // A refused picture leaves the surface as it was, with no row drawn before the refusal.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(s.pixel(x, y), kMarker);
}

uint32_t grey(uint32_t r, uint32_t g, uint32_t b) {
    // Packs any opaque colour, not only greys. The parts are not masked, so each has to be 0 to
    // 255 or it runs into its neighbour.
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Allows each colour channel to be off by one, since averages may be rounded either way, but the
// top byte has to be exactly 0xFF.
void expectNear(uint32_t actual, uint32_t expected, const char* what) {
    for (int shift : {0, 8, 16}) {
        const int a = int(actual >> shift) & 0xFF, e = int(expected >> shift) & 0xFF;
        EXPECT_LE(std::abs(a - e), 1) << what << std::hex << " " << actual << " vs " << expected;
    }
    EXPECT_EQ(actual >> 24, 0xFFu) << what;
}

TEST(SurfaceTest, ScaledCopyAveragesDownAndKeepsIdentityExact) {
    Surface src(2, 2);
    src.row(0)[0] = grey(10, 200, 0);
    src.row(0)[1] = grey(20, 100, 255);
    src.row(1)[0] = grey(30, 0, 255);
    src.row(1)[1] = grey(41, 50, 255);
    Surface one = filled(1, 1, kMarker);
    one.stretchFrom(src, Rect{0, 0, 2, 2}, Rect{0, 0, 1, 1});
    // Each channel is the mean of four pixels: red 101 / 4 = 25.25, green 350 / 4 = 87.5, blue 765
    // / 4 = 191.25. Picking a single source pixel would miss these values.
    expectNear(one.pixel(0, 0), grey(25, 88, 191), "2x2 to 1x1");

    const Surface pattern = patterned(4, 3);
    Surface same = filled(4, 3, kMarker);
    // At equal sizes nothing may be rounded or blended, so this comparison is exact.
    same.stretchFrom(pattern, Rect{0, 0, 4, 3}, Rect{0, 0, 4, 3});
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(same.pixel(x, y), pattern.pixel(x, y));

    // The reds are 0, 60, 120 and 180. Each half averages its own pair only, giving 30 and 150.
    Surface wide(4, 1);
    for (int32_t x = 0; x < 4; ++x)
        wide.row(0)[x] = grey(uint32_t(x) * 60, 0, 0);
    Surface half = filled(2, 1, kMarker);
    half.stretchFrom(wide, Rect{0, 0, 4, 1}, Rect{0, 0, 2, 1});
    expectNear(half.pixel(0, 0), grey(30, 0, 0), "left pair");
    expectNear(half.pixel(1, 0), grey(150, 0, 0), "right pair");
}

TEST(SurfaceTest, ScaledCopyEnlargesAndIgnoresWhatLiesOutside) {
    Surface src(2, 1);
    src.row(0)[0] = grey(100, 0, 0);
    src.row(0)[1] = grey(0, 0, 200);

    Surface big = filled(4, 3, kMarker);
    // Only the blue pixel is inside the source rectangle. Enlarging it must not blend in the red
    // neighbour, although that pixel exists in the surface.
    big.stretchFrom(src, Rect{1, 0, 2, 1}, Rect{0, 0, 4, 3});
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(big.pixel(x, y), grey(0, 0, 200));

    // The source rectangle's second column lies outside: its destination keeps its pixel.
    Surface dst = filled(2, 1, kMarker);
    dst.stretchFrom(src, Rect{1, 0, 3, 1}, Rect{0, 0, 2, 1});
    EXPECT_EQ(dst.pixel(0, 0), grey(0, 0, 200));
    EXPECT_EQ(dst.pixel(1, 0), kMarker);

    // Destination clipped on the left.
    Surface clipped = filled(2, 1, kMarker);
    // Destination column -1 would take the red pixel and is cut off, so column 0 shows the blue
    // one. Clipping drops columns; it does not squeeze the whole source into what is left.
    clipped.stretchFrom(src, Rect{0, 0, 2, 1}, Rect{-1, 0, 1, 1});
    EXPECT_EQ(clipped.pixel(0, 0), grey(0, 0, 200));
    EXPECT_EQ(clipped.pixel(1, 0), kMarker);

    Surface untouched = filled(2, 1, kMarker);
    // None of these draws: an empty source, an inverted destination, a source wholly outside, and
    // a destination whose width of 4294967295 does not fit in int32_t.
    for (const auto& [from, to] : {std::pair{Rect{0, 0, 0, 1}, Rect{0, 0, 2, 1}},
                                   {Rect{0, 0, 2, 1}, Rect{2, 0, 0, 1}},
                                   {Rect{5, 5, 7, 7}, Rect{0, 0, 2, 1}},
                                   {Rect{0, 0, 2, 1}, Rect{INT_MIN, 0, INT_MAX, 1}}})
        untouched.stretchFrom(src, from, to);
    EXPECT_EQ(untouched.pixel(0, 0), kMarker);
    EXPECT_EQ(untouched.pixel(1, 0), kMarker);
}

// Text needs a QGuiApplication; one lives for the whole suite, on the offscreen platform.
class SurfaceTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt allows one application object per process, so an existing one is used and app_ stays
        // null, which makes the later reset harmless.
        if (QCoreApplication::instance())
            return;
        // The platform is chosen while QGuiApplication is constructed, so this has to come first.
        // The final 0 keeps a value already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    static void TearDownTestSuite() { app_.reset(); }

    static constexpr int32_t kW = 200;
    static constexpr int32_t kH = 60;
    // Leaves margins of 20 pixels at the sides and 10 above and below, where text that escapes the
    // box would show.
    static constexpr Rect kBox{20, 10, 180, 50};

private:
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static rather than locals of the setup function.
    static inline int argc_ = 1;
    static inline char name_[] = "surface_test";
    static inline char* argv_[] = {name_, nullptr};
    static inline std::unique_ptr<QGuiApplication> app_;
};

bool inside(const Rect& r, int32_t x, int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The smallest rectangle holding every pixel that differs from `background`.
Rect ink(const Surface& s, uint32_t background) {
    // Starts inside out, so a surface without any ink returns left greater than right. The + 1
    // makes right and bottom exclusive, like the edges of Rect elsewhere here.
    Rect r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int32_t y = 0; y < s.height(); ++y)
        for (int32_t x = 0; x < s.width(); ++x)
            if (s.pixel(x, y) != background)
                r = Rect{std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
                         std::max(r.bottom, y + 1)};
    return r;
}

int countPixels(const Surface& s, const Rect& area, auto&& match) {
    int n = 0;
    for (int32_t y = 0; y < s.height(); ++y)
        for (int32_t x = 0; x < s.width(); ++x)
            n += inside(area, x, y) && match(s.pixel(x, y));
    // Only surface pixels are visited, so parts of the area beyond the surface add nothing.
    return n;
}

bool reddish(uint32_t p) {
    // Takes strongly red pixels only; the dim edge pixels that antialiasing makes on black fall
    // below the threshold.
    return ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60;
}

TEST_F(SurfaceTextTest, TransparentTextStaysInsideItsRectangle) {
    Surface s(kW, kH);
    TextStyle style;
    style.colour = 0x0000FF;
    style.background = TextBackground::Transparent;
    style.font = FontSpec{"", 24, 700};
    ASSERT_TRUE(
        s.drawText("Wide text that will not fit in the box", kBox, TextFlags::SingleLine, style));
    // Rules out an empty drawing first, because the bounds checked further down would also hold
    // when nothing had been drawn.
    EXPECT_GT(countPixels(s, kBox, reddish), 20);
    // The count over the whole surface equals the count within the box only if no such pixel lies
    // outside it.
    EXPECT_EQ(countPixels(s, Rect{0, 0, kW, kH},
                          [&](uint32_t p) { return p != kBlackPixel && !reddish(p); }),
              countPixels(s, kBox, [&](uint32_t p) { return p != kBlackPixel && !reddish(p); }))
        << "antialiased edges only inside the box";
    const Rect r = ink(s, kBlackPixel);
    EXPECT_GE(r.left, kBox.left);
    EXPECT_GE(r.top, kBox.top);
    EXPECT_LE(r.right, kBox.right);
    EXPECT_LE(r.bottom, kBox.bottom);
}

TEST_F(SurfaceTextTest, OpaqueBackgroundFillsTheTextBoxOnly) {
    const uint32_t green = pixelFromColour(0x00FF00);
    for (TextBackground mode : {TextBackground::Opaque, TextBackground::Transparent}) {
        Surface s(kW, kH);
        TextStyle style;
        style.colour = 0xFFFFFF;
        style.background = mode;
        style.backgroundColour = 0x00FF00;
        ASSERT_TRUE(s.drawText("12:34", kBox, TextFlags::SingleLine | TextFlags::Center, style));
        const int greens =
            countPixels(s, Rect{0, 0, kW, kH}, [&](uint32_t p) { return p == green; });
        if (mode == TextBackground::Transparent) {
            // Transparent mode has to ignore backgroundColour even though it is set.
            EXPECT_EQ(greens, 0);
            continue;
        }
        EXPECT_GT(greens, 50);
        EXPECT_EQ(countPixels(s, kBox, [&](uint32_t p) { return p == green; }), greens);
        // A short line does not paint the whole width of the box.
        EXPECT_EQ(s.pixel(kBox.left, kBox.top), kBlackPixel);
        // Together with the left corner this shows that the background hugs the centred text; the
        // box corners stay black.
        EXPECT_EQ(s.pixel(kBox.right - 1, kBox.top), kBlackPixel);
    }

    // A line longer than its box: the background stops at the box as well.
    Surface s(kW, kH);
    // The background mode is not set here, so the green expected below also relies on Opaque being
    // the default of TextStyle.
    TextStyle style;
    style.backgroundColour = 0x00FF00;
    ASSERT_TRUE(s.drawText("a line much longer than the box it is drawn in", kBox,
                           TextFlags::SingleLine | TextFlags::Center, style));
    const int greens = countPixels(s, Rect{0, 0, kW, kH}, [&](uint32_t p) { return p == green; });
    EXPECT_GT(greens, 50);
    EXPECT_EQ(countPixels(s, kBox, [&](uint32_t p) { return p == green; }), greens);
}

struct PlacementCase {
    const char* name;
    TextFlags flags;
    int32_t centreX;  // expected ink centre, within a tolerance
    int32_t centreY;
};

// The expected centres follow from the box: 20 + 15 = 35 at the left, 100 in the middle, 180 - 15
// = 165 at the right, about 18 at the top and 30 when centred vertically. Without SingleLine,
// VCenter has no effect and the line stays at the top.
TEST_F(SurfaceTextTest, FlagsPlaceTheLine) {
    // Box 160 x 40 from (20, 10); the text "WW" is about 30 pixels wide and 15 high.
    const PlacementCase cases[] = {
        {"left top", TextFlags::SingleLine, 35, 18},
        {"centre", TextFlags::SingleLine | TextFlags::Center, 100, 18},
        {"right", TextFlags::SingleLine | TextFlags::Right, 165, 18},
        {"vcentre", TextFlags::SingleLine | TextFlags::VCenter | TextFlags::Center, 100, 30},
        {"vcentre needs single line", TextFlags::VCenter | TextFlags::Center, 100, 18},
    };
    for (const PlacementCase& c : cases) {
        Surface s(kW, kH);
        TextStyle style;
        style.colour = 0xFFFFFF;
        style.background = TextBackground::Transparent;
        style.font.pixelHeight = 20;
        ASSERT_TRUE(s.drawText("WW", kBox, c.flags, style));
        const Rect r = ink(s, kBlackPixel);
        // Equal or inverted edges mean that no ink was found, and a centre computed from them
        // would be meaningless.
        ASSERT_LT(r.left, r.right) << c.name;
        // Glyph shapes vary, hence the tolerances; they remain small enough to tell 35, 100 and
        // 165 apart, and 18 from 30 vertically.
        EXPECT_NEAR((r.left + r.right) / 2, c.centreX, 16) << c.name;
        EXPECT_NEAR((r.top + r.bottom) / 2, c.centreY, 6) << c.name;
    }
}

TEST_F(SurfaceTextTest, SongFaceResolvesToTheInstalledCjkFont) {
    TextStyle style;
    style.colour = 0x00FFFF;
    style.background = TextBackground::Transparent;
    style.font = FontSpec{"宋体", 18, 700};
    Surface song(kW, kH);
    ASSERT_TRUE(
        song.drawText("录像时间 01:02:03", Rect{0, 0, kW, kH}, TextFlags::SingleLine, style));
    EXPECT_GT(countPixels(song, Rect{0, 0, kW, kH}, [](uint32_t p) { return p != kBlackPixel; }),
              100);

    // Only the face name changes, so equal pixels mean that both names lead to the same glyphs at
    // the same size and weight.
    style.font.face = "AR PL UMing CN";
    Surface uming(kW, kH);
    ASSERT_TRUE(
        uming.drawText("录像时间 01:02:03", Rect{0, 0, kW, kH}, TextFlags::SingleLine, style));
    // Compares kW pixels a row, leaving out whatever lies between the width and the stride.
    for (int32_t y = 0; y < kH; ++y)
        ASSERT_TRUE(std::equal(song.row(y), song.row(y) + kW, uming.row(y))) << "row " << y;
}

TEST_F(SurfaceTextTest, DefaultFontDrawsChineseToo) {
    Surface s(kW, kH);
    // The face is left at its default, so the characters depend on the font chosen when none is
    // named.
    TextStyle style;
    style.colour = 0xFFFFFF;
    style.background = TextBackground::Transparent;
    ASSERT_TRUE(s.drawText("无效的日志文件", Rect{0, 0, kW, kH},
                           TextFlags::SingleLine | TextFlags::Center | TextFlags::VCenter, style));
    EXPECT_GT(countPixels(s, Rect{0, 0, kW, kH}, [](uint32_t p) { return p != kBlackPixel; }), 50);
}

// A worker draws batches under the lock while this thread copies the surface out under
// it: every copy sees a whole batch, never half of one.
TEST_F(SurfaceTextTest, WorkerDrawsWhileAnotherThreadCopies) {
    Surface shared(kW, kH);
    constexpr int kBatches = 20;
    std::thread worker([&] {
        TextStyle style;
        style.background = TextBackground::Opaque;
        for (int i = 0; i < kBatches; ++i) {
            // Held until the end of the iteration, across all three drawing calls. The text and
            // the first fill exist only in the middle of a batch; at its end the surface is one
            // plain colour again.
            auto lock = shared.lock();
            const uint32_t fill = (i % 2) ? 0x0000FF : 0xFF0000;
            shared.fillRect(shared.bounds(), fill);
            shared.drawText("frame", kBox, TextFlags::SingleLine, style);
            shared.fillRect(shared.bounds(), fill);
        }
    });
    Surface copy(kW, kH);
    for (int i = 0; i < kBatches; ++i) {
        auto lock = shared.lock();
        copy.copyFrom(shared, 0, 0, kW, kH, 0, 0);
        // The copy belongs to this thread alone, so it can be examined without the lock while the
        // worker goes on.
        lock.unlock();
        // A copy may show the initial black, a new batch or the same one twice; each is uniform.
        // Text pixels or a second colour would mean that it was taken inside a batch.
        const uint32_t first = copy.pixel(0, 0);
        EXPECT_EQ(countPixels(copy, copy.bounds(), [&](uint32_t p) { return p != first; }), 0);
    }
    // Has to be reached before the thread object and the shared surface are destroyed, which is
    // why the loop uses EXPECT: a failing ASSERT would return early and end the program with the
    // thread still joinable.
    worker.join();
}

}  // namespace
}  // namespace vq
