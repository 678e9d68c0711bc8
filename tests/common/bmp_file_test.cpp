/*
 * Checks the BMP encoder, decoder and file writer against each other and against bytes written out
 * by hand. Exact headers and row padding are pinned first, so that the later round trips through
 * encodeBmp and decodeBmp cannot agree on a shared mistake. The refusal tests take a valid
 * encoding, spoil one field or cut it short, and expect no picture back. The last test needs a
 * real directory, which its fixture makes and removes.
 */
#include "common/bmp_file.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/byte_order.h"

namespace vq {
namespace {

// Gives neighbouring pixels different colours, so swapped rows, columns or channels show up. In
// the 8 by 7 picture two channels outgrow their byte, harmlessly: red at x = 7 is 281, whose extra
// bit falls into the alpha that is already all ones, and green at y = 6 is 302, whose extra bit
// falls on red's lowest bit, set already because x * 40 + 1 is odd.
Surface patterned(int32_t w, int32_t h) {
    Surface s(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s.row(y)[x] = 0xFF000000u | (uint32_t(x * 40 + 1) << 16) | (uint32_t(y * 50 + 2) << 8) |
                          uint32_t(x * 7 + y * 11 + 3);
    return s;
}

void expectSamePixels(const Surface& a, const Surface& b) {
    // A size mismatch returns from this helper before any pixel is read outside the smaller
    // surface; the calling test itself goes on.
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    for (int32_t y = 0; y < a.height(); ++y)
        for (int32_t x = 0; x < a.width(); ++x)
            EXPECT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
}

// Four pixels of three bytes make 12, already a multiple of four, so no padding blurs the expected
// bytes. Pixels not set here are expected as zero, and the alpha byte is not stored.
TEST(BmpFileTest, HeadersAndPixelsOfATinyPictureAreExact) {
    Surface s(4, 2);
    s.row(0)[0] = 0xFFFF0000;  // top left red
    s.row(1)[3] = 0xFF0000FF;  // bottom right blue
    s.row(1)[0] = 0xFF102030;
    const std::vector<uint8_t> bytes = encodeBmp(s, s.bounds());
    const std::vector<uint8_t> expected = {
        'B',
        'M',
        78,
        0,
        0,
        0,  // type, file size 54 + 4 * 2 * 3
        0,
        0,
        0,
        0,  // reserved
        54,
        0,
        0,
        0,  // pixel offset
        40,
        0,
        0,
        0,  // info header size
        4,
        0,
        0,
        0,  // width
        2,
        0,
        0,
        0,  // height, positive: bottom row first
        1,
        0,
        24,
        0,  // planes, bits per pixel
        0,
        0,
        0,
        0,  // no compression
        0,
        0,
        0,
        0,  // image size
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,  // pixels per metre
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,  // colours used, important
        // bottom row, blue green red
        0x30,
        0x20,
        0x10,
        0,
        0,
        0,
        0,
        0,
        0,
        0xFF,
        0,
        0,
        // top row
        0,
        0,
        0xFF,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
    };
    EXPECT_EQ(bytes, expected);
}

TEST(BmpFileTest, RowsArePaddedToFourBytes) {
    const Surface s = patterned(3, 2);
    const std::vector<uint8_t> bytes = encodeBmp(s, s.bounds());
    ASSERT_EQ(bytes.size(), 54u + 2 * 12);
    EXPECT_EQ(readU32le(bytes, 2), 54u + 2 * 12);
    // Three pixels take 9 bytes and are padded to 12; four take exactly 12; one takes 3 and is
    // padded to 4.
    EXPECT_EQ(bmpRowBytes(3), 12u);
    EXPECT_EQ(bmpRowBytes(4), 12u);
    EXPECT_EQ(bmpRowBytes(1), 4u);
    for (size_t row = 0; row < 2; ++row)
        for (size_t i = 9; i < 12; ++i)
            EXPECT_EQ(bytes[54 + row * 12 + i], 0) << "padding of row " << row;
}

TEST(BmpFileTest, RoundTripsAndRegionBeyondTheSurfaceIsBlack) {
    // The widths leave 1, 3, 1 and 0 bytes of padding, and each size goes through both forms of
    // encodeBmp: surface with region, and bare pixels with a stride counted in pixels.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {5, 3}, {8, 7}}) {
        const Surface s = patterned(w, h);
        const auto decoded = decodeBmp(encodeBmp(s, s.bounds()));
        ASSERT_TRUE(decoded) << w << "x" << h;
        expectSamePixels(*decoded, s);
        const auto raw =
            decodeBmp(encodeBmp(std::span(s.row(0), size_t(s.stride()) * h), w, h, s.stride()));
        ASSERT_TRUE(raw);
        expectSamePixels(*raw, s);
    }

    // A region hanging over the right and bottom edges, like a snapshot whose width
    // was rounded up past the back buffer.
    const Surface s = patterned(3, 2);
    // The right and bottom edges are exclusive, so this region is 4 by 2. Only x = 0 and 1 of its
    // top row lie on the 3 by 2 surface; the other six pixels must come out opaque black.
    const auto decoded = decodeBmp(encodeBmp(s, Rect{1, 1, 5, 3}));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width(), 4);
    ASSERT_EQ(decoded->height(), 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const bool fromSurface = x + 1 < 3 && y + 1 < 2;
            EXPECT_EQ(decoded->pixel(x, y), fromSurface ? s.pixel(x + 1, y + 1) : 0xFF000000u)
                << x << "," << y;
        }
}

TEST(BmpFileTest, EncoderRefusesBadSizes) {
    const Surface s = patterned(3, 2);
    EXPECT_TRUE(encodeBmp(s, Rect{0, 0, 0, 2}).empty());
    EXPECT_TRUE(encodeBmp(s, Rect{2, 0, 1, 2}).empty());
    // The width here is 2^32 - 1, which does not fit in an int32_t, so a plain 32-bit subtraction
    // of the edges would overflow.
    EXPECT_TRUE(encodeBmp(s, Rect{INT_MIN, 0, INT_MAX, 2}).empty());
    // Three by two at a stride of 3 needs six pixels, and five are given.
    EXPECT_TRUE(encodeBmp(std::span(s.row(0), 5), 3, 2, 3).empty()) << "pixels short";
    EXPECT_TRUE(encodeBmp(std::span(s.row(0), 6), 3, 2, 2).empty()) << "stride below width";
}

TEST(BmpFileTest, DecoderReadsTopDownPictures) {
    const Surface s = patterned(3, 2);
    std::vector<uint8_t> bytes = encodeBmp(s, s.bounds());
    writeI32le(bytes, 22, -2);
    // A negative height means the top row comes first, so the two 12-byte rows trade places to
    // keep the picture the same.
    std::swap_ranges(bytes.begin() + 54, bytes.begin() + 66, bytes.begin() + 66);
    const auto decoded = decodeBmp(bytes);
    ASSERT_TRUE(decoded);
    expectSamePixels(*decoded, s);
}

TEST(BmpFileTest, DecoderRefusesMalformedInput) {
    const Surface s = patterned(3, 2);
    const std::vector<uint8_t> good = encodeBmp(s, s.bounds());
    // The unspoiled bytes must decode, or the refusals below would prove nothing about the field
    // each case changes.
    ASSERT_TRUE(decodeBmp(good));
    struct Case {
        const char* name;
        size_t at;
        int32_t value;
        int width;  // bytes written at `at`: 2 or 4
    };
    // Each value is written over a single header field of a 78-byte file. Height 3, for example,
    // asks for 36 bytes of pixels where 24 follow the headers, and INT_MIN has no positive
    // counterpart in 32 bits. A negative width is refused although a negative height is not.
    const Case cases[] = {
        {"magic", 0, 0x4D43, 2},
        {"pixel offset past the end", 10, 1000, 4},
        {"pixel offset inside the headers", 10, 40, 4},
        {"info header too small", 14, 12, 4},
        {"info header past the end", 14, 100000, 4},
        {"width zero", 18, 0, 4},
        {"width negative", 18, -3, 4},
        {"width beyond the data", 18, 4000, 4},
        {"width beyond the limits", 18, INT_MAX, 4},
        {"height zero", 22, 0, 4},
        {"height beyond the data", 22, 3, 4},
        {"height most negative", 22, INT_MIN, 4},
        {"planes", 26, 2, 2},
        {"32 bits", 28, 32, 2},
        {"8 bits", 28, 8, 2},
        {"compressed", 30, 1, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.width == 2)
            writeU16le(bytes, c.at, static_cast<uint16_t>(c.value));
        else
            writeI32le(bytes, c.at, c.value);
        EXPECT_FALSE(decodeBmp(bytes)) << c.name;
    }
    // At 54 bytes the headers are whole but no pixel follows; at 77 only the last padding byte is
    // gone, and that is refused too.
    for (size_t size : {size_t{0}, size_t{2}, size_t{53}, size_t{54}, good.size() - 1})
        EXPECT_FALSE(decodeBmp(std::span(good).first(size))) << "truncated to " << size;
}

// The process id in the directory's name keeps test processes running at the same time out of each
// other's files.
class BmpWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("bmp_file_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(BmpWriteTest, WritesReplacesAndReportsFailure) {
    const std::filesystem::path path = dir_ / "snap.bmp";
    std::ofstream(path) << "an older and much longer file that must be replaced entirely";
    const Surface s = patterned(3, 2);
    const std::vector<uint8_t> bytes = encodeBmp(s, s.bounds());
    ASSERT_TRUE(writeBmpFile(path, bytes));
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, where formatted reading would skip those
    // that look like white space.
    const std::vector<uint8_t> back{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(back, bytes);

    EXPECT_FALSE(writeBmpFile(dir_ / "missing" / "snap.bmp", bytes));
    // On Linux this device opens normally but fails each write for lack of space, which a buffered
    // writer may notice only when it flushes or closes. Systems without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(writeBmpFile("/dev/full", bytes)) << "a failed write is not success";
    }
}

}  // namespace
}  // namespace vq
