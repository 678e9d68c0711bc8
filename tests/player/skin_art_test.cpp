// The checked-in skin and button pictures: format, sizes, the see-through colour key
// exactly outside the phone's outline, and the ground colours the button cells share
// with the skins behind the buttons.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The alpha byte is set because load() converts to Format_RGB32, whose pixel() gives opaque
// colours; a whole QRgb can then be compared with no masking.
constexpr QRgb kKey = 0xFFFF0000;
constexpr QRgb kPhoneGround = 0xFF131511;   // 19, 21, 17
constexpr QRgb kFramedGround = 0xFF616161;  // 97, 97, 97

// Right and bottom are exclusive, as countIn() loops with `<`: {0, 0, 12, 12} holds 144 pixels.
struct Box {
    int left, top, right, bottom;
};

struct PictureFile {
    const char* name;
    int width;
    int height;
};

// GoogleTest finds this by argument-dependent lookup, so a failing parameter prints as its file
// name and not as raw bytes.
void PrintTo(const PictureFile& file, std::ostream* out) {
    *out << file.name;
}

const PictureFile kSkinPhone{"skin_phone.bmp", 520, 276};
const PictureFile kSkinFramed{"skin_framed.bmp", 548, 420};
// 384 is eight cells of 48 side by side, the step by which the strip test walks.
const PictureFile kButtonsPhone{"buttons_phone.bmp", 384, 48};
const PictureFile kButtonsFramed{"buttons_framed.bmp", 384, 48};
const PictureFile kAllPictures[] = {kSkinPhone, kSkinFramed, kButtonsPhone, kButtonsFramed};

// Phone: close slot, video, progress bar, open, play, snapshot.
const Box kPhoneFeatures[] = {{28, 98, 38, 180},  {88, 20, 420, 256},   {424, 21, 432, 257},
                              {440, 40, 488, 88}, {440, 112, 488, 160}, {440, 184, 488, 232}};
// Repeats the last three boxes of kPhoneFeatures; a button that moves must be changed in both
// tables.
const Box kPhoneButtons[] = {{440, 40, 488, 88}, {440, 112, 488, 160}, {440, 184, 488, 232}};
const Box kFramedButtons[] = {{12, 364, 60, 412}, {72, 364, 120, 412}, {132, 364, 180, 412}};

QString pathOf(const PictureFile& file) {
    return QString(VQ_PLAYER_RESOURCES) + "/" + file.name;
}

// A picture that cannot be read stays null through the conversion, so callers assert !isNull()
// before they count pixels; a count over a null picture would say nothing about the art.
QImage load(const PictureFile& file) {
    QImage image(pathOf(file));
    return image.convertToFormat(QImage::Format_RGB32);
}

// Reads little-endian by starting at the highest byte and shifting it up: 36 00 00 00 gives 54.
// The cast to uint8_t matters, since a signed char of 0x80 or more would smear ones over the bytes
// above it. The caller makes sure that at + 3 is inside the array.
uint32_t u32At(const QByteArray& bytes, int at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint16_t u16At(const QByteArray& bytes, int at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// Pixels of `box` for which `test` holds.
template <typename Test>
int countIn(const QImage& image, const Box& box, Test test) {
    // The box must lie inside the picture, since nothing here clips it. A box with no width or
    // height counts 0.
    int count = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

int keyPixelsIn(const QImage& image, const Box& box) {
    return countIn(image, box, [](QRgb p) { return p == kKey; });
}

Box whole(const QImage& image) {
    return {0, 0, image.width(), image.height()};
}

// Key pixels that cannot be reached from the picture's border through key pixels:
// see-through holes inside the body.
int enclosedKeyPixels(const QImage& image) {
    // Flood fill from the border: the key pixels reached are counted and taken from the total,
    // which leaves those shut in by the body. Steps go in four directions, so a pocket that meets
    // the outside only at a diagonal counts as enclosed.
    const int w = image.width();
    const int h = image.height();
    std::vector<bool> seen(static_cast<size_t>(w) * h, false);
    std::deque<std::pair<int, int>> open;
    auto visit = [&](int x, int y) {
        // The bounds come first, since `seen` is indexed without a check of its own.
        if (x < 0 || y < 0 || x >= w || y >= h || seen[y * w + x] || image.pixel(x, y) != kKey)
            return;
        // Marked when queued, not when taken out, so a pixel enters the queue once at most.
        // Otherwise the corners, visited by both border loops, would raise `reached` and hide a
        // hole.
        seen[y * w + x] = true;
        open.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) {
        visit(x, 0);
        visit(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        visit(0, y);
        visit(w - 1, y);
    }
    int reached = 0;
    while (!open.empty()) {
        const auto [x, y] = open.front();
        open.pop_front();
        ++reached;
        visit(x + 1, y);
        visit(x - 1, y);
        visit(x, y + 1);
        visit(x, y - 1);
    }
    return keyPixelsIn(image, whole(image)) - reached;
}

// Takes reds close to the key but not the key itself: 230, 40, 40 passes, 255, 0, 0 does not.
bool nearKey(QRgb p) {
    return p != kKey && qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}

// Non-key pixels touching a key pixel (diagonals included) that carry a red cast.
std::vector<std::string> redFringe(const QImage& image) {
    std::vector<std::string> found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (p == kKey)
                continue;
            // The pixel itself is among the nine looked at, which changes nothing because key
            // pixels were skipped above. valid() keeps the edge pixels from reading outside the
            // picture.
            bool touches = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    touches = touches ||
                              (image.valid(x + dx, y + dy) && image.pixel(x + dx, y + dy) == kKey);
            // A cast means red more than 24 above the larger of green and blue: 120, 90, 80 is
            // reported (120 > 114), 110, 90, 80 is not.
            if (touches && (nearKey(p) || qRed(p) > std::max(qGreen(p), qBlue(p)) + 24))
                found.push_back(std::to_string(x) + "," + std::to_string(y));
        }
    return found;
}

class PictureTest : public testing::TestWithParam<PictureFile> {};

TEST_P(PictureTest, IsUncompressedBottomUp24BitBmpOfItsSize) {
    const PictureFile file = GetParam();
    QFile in(pathOf(file));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.name;
    const QByteArray bytes = in.readAll();
    // Fatal, because the reads below go up to byte 33 and would run off a shorter file.
    ASSERT_GE(bytes.size(), 54);
    // BMP rows are padded to a multiple of 4 bytes. A width of 520 gives 1560, already a multiple,
    // so skin_phone.bmp must be 54 + 1560 x 276 = 430614 bytes long.
    const uint32_t rowBytes = (static_cast<uint32_t>(file.width) * 3 + 3) / 4 * 4;
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(u32At(bytes, 2), static_cast<uint32_t>(bytes.size()));
    // Pixels start right after the 14-byte file header and the 40-byte info header, so there is no
    // palette or longer header between.
    EXPECT_EQ(u32At(bytes, 10), 54u);
    EXPECT_EQ(u32At(bytes, 14), 40u);
    EXPECT_EQ(u32At(bytes, 18), static_cast<uint32_t>(file.width));
    EXPECT_EQ(u32At(bytes, 22), static_cast<uint32_t>(file.height));  // positive: bottom-up
    EXPECT_EQ(u16At(bytes, 26), 1);
    EXPECT_EQ(u16At(bytes, 28), 24);
    EXPECT_EQ(u32At(bytes, 30), 0u);
    EXPECT_EQ(static_cast<uint32_t>(bytes.size()), 54 + rowBytes * file.height);

    const QImage image = load(file);
    EXPECT_EQ(image.size(), QSize(file.width, file.height));
}

TEST_P(PictureTest, NoRedBlendBesideTheKey) {
    const QImage image = load(GetParam());
    ASSERT_FALSE(image.isNull());
    // A picture without key pixels gives an empty list here, as nothing in it can touch the key.
    const auto fringe = redFringe(image);
    // The streamed part is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(fringe.empty()) << fringe.size() << " pixels, first at " << fringe.front();
}

INSTANTIATE_TEST_SUITE_P(AllPictures, PictureTest, testing::ValuesIn(kAllPictures),
                         [](const auto& info) {
                             // Test names may not hold a dot, so the ending is cut off:
                             // skin_phone.bmp becomes skin_phone.
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

TEST(PhoneSkin, KeyLiesOutsideTheBodyOnly) {
    const QImage image = load(kSkinPhone);
    ASSERT_FALSE(image.isNull());
    // The rounded corners and the margins round the body are see-through.
    for (const Box& corner :
         {Box{0, 0, 12, 12}, Box{508, 0, 520, 12}, Box{0, 264, 12, 276}, Box{508, 264, 520, 276}})
        EXPECT_EQ(keyPixelsIn(image, corner), 144) << corner.left << "," << corner.top;
    EXPECT_EQ(keyPixelsIn(image, {0, 0, 1, 276}), 276);
    EXPECT_EQ(keyPixelsIn(image, {519, 0, 520, 276}), 276);
    EXPECT_EQ(keyPixelsIn(image, {0, 275, 520, 276}), 520);
    // Nothing between the close slot and the buttons is, nor any hole in the body.
    EXPECT_EQ(keyPixelsIn(image, {28, 20, 488, 257}), 0);
    // These boxes all lie inside the one above; checked singly, a failure names the corner of the
    // feature that was hit.
    for (const Box& feature : kPhoneFeatures)
        EXPECT_EQ(keyPixelsIn(image, feature), 0) << feature.left << "," << feature.top;
    EXPECT_EQ(enclosedKeyPixels(image), 0);
}

// The window's mask follows the composed picture, so a key pixel in the phone's button cells would
// become a hole in the window.
TEST(PictureKey, OnlyThePhoneSkinHoldsTheKey) {
    for (const PictureFile& file : {kSkinFramed, kButtonsPhone, kButtonsFramed}) {
        const QImage image = load(file);
        ASSERT_FALSE(image.isNull()) << file.name;
        EXPECT_EQ(keyPixelsIn(image, whole(image)), 0) << file.name;
    }
}

TEST(Skins, VideoAreaIsBlackAndProgressTrackDark) {
    const struct {
        PictureFile file;
        Box video;
        Box progress;
    } cases[] = {{kSkinPhone, {88, 20, 420, 256}, {424, 21, 432, 257}},
                 {kSkinFramed, {12, 24, 524, 348}, {8, 353, 538, 356}}};
    for (const auto& c : cases) {
        const QImage image = load(c.file);
        ASSERT_FALSE(image.isNull()) << c.file.name;
        // The alpha byte is dropped, as it is set in black pixels too.
        auto notBlack = [](QRgb p) { return (p & 0xFFFFFF) != 0; };
        // Judged by the strongest channel. The framed ground at 97 counts as bright, so it may not
        // touch the track, while the phone ground at 21 may.
        EXPECT_EQ(countIn(image, c.video, notBlack), 0) << c.file.name;
        // The grey bar with its white fill must stand out from what lies round it.
        auto bright = [](QRgb p) { return std::max({qRed(p), qGreen(p), qBlue(p)}) >= 60; };
        const Box& r = c.progress;
        // A frame one pixel wide just outside the bar. The top and bottom strips take the corners,
        // so the side strips run only the bar's own height.
        const Box ring[] = {{r.left - 1, r.top - 1, r.right + 1, r.top},
                            {r.left - 1, r.bottom, r.right + 1, r.bottom + 1},
                            {r.left - 1, r.top, r.left, r.bottom},
                            {r.right, r.top, r.right + 1, r.bottom}};
        for (const Box& side : ring)
            EXPECT_EQ(countIn(image, side, bright), 0) << c.file.name;
    }
}

TEST(Skins, GroundBehindTheButtonsMatchesTheStrip) {
    const struct {
        PictureFile file;
        QRgb ground;
        // Points at an array of three boxes; the loop below counts on that length.
        const Box* buttons;
    } cases[] = {{kSkinPhone, kPhoneGround, kPhoneButtons},
                 {kSkinFramed, kFramedGround, kFramedButtons}};
    for (const auto& c : cases) {
        const QImage image = load(c.file);
        ASSERT_FALSE(image.isNull()) << c.file.name;
        for (int i = 0; i < 3; ++i) {
            const Box& b = c.buttons[i];
            // Takes in the button's own box as well as 3 pixels round it, so the skin must be bare
            // ground there: {440, 40, 488, 88} becomes {437, 37, 491, 91}. Any other colour would
            // show as a square edge round the button cell.
            const Box surround{b.left - 3, b.top - 3, b.right + 3, b.bottom + 3};
            EXPECT_EQ(countIn(image, surround, [&](QRgb p) { return p != c.ground; }), 0)
                << c.file.name << " button " << i;
        }
    }
}

TEST(ButtonStrips, CellsStandOnTheGroundAndHoldDistinctIcons) {
    for (const auto& [file, ground] :
         {std::pair{kButtonsPhone, kPhoneGround}, std::pair{kButtonsFramed, kFramedGround}}) {
        const QImage strip = load(file);
        ASSERT_FALSE(strip.isNull()) << file.name;
        std::vector<QImage> cells;
        for (int cell = 0; cell < 8; ++cell) {
            // The corner points below are the cell's outermost pixels, 0 and 47, and those one
            // step in, 1 and 46.
            const int x = cell * 48;
            for (const auto& [cx, cy] :
                 {std::pair{0, 0}, {47, 0}, {0, 47}, {47, 47}, {1, 1}, {46, 1}, {1, 46}, {46, 46}})
                EXPECT_EQ(strip.pixel(x + cx, cy), ground)
                    << file.name << " cell " << cell << " at " << cx << "," << cy;
            // The icon's middle is drawn, not ground.
            const Box middle{x + 12, 12, x + 36, 36};
            // The middle is 24 x 24 = 576 pixels, of which more than 400 must differ from the
            // ground; a thin outline would not be enough.
            EXPECT_GT(countIn(strip, middle, [&](QRgb p) { return p != ground; }), 400)
                << file.name << " cell " << cell;
            cells.push_back(strip.copy(x, 0, 48, 48));
        }
        // Compares each pair once, by content, so two cells with the same drawing fail even if
        // both are well placed.
        for (size_t a = 0; a < cells.size(); ++a)
            for (size_t b = a + 1; b < cells.size(); ++b)
                EXPECT_NE(cells[a], cells[b]) << file.name << " cells " << a << " and " << b;
    }
}

}  // namespace
