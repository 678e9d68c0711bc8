/*
 * Feeds byte streams to the cutters in parts split at awkward places and expects the original
 * units, frames or pictures back, in order and whole. Each cutter keeps an unfinished piece from
 * one feed() to the next, so a test uses one cutter for its whole stream. H.264 and AMR streams
 * come back from feed() alone, while H.263 also needs a closing finish(). The remaining tests
 * check what is read from a single unit or picture header.
 */
#include "common/export/stream_cuts.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/export/test_streams.h"

namespace vq {
namespace {

// Cuts `stream` into parts at `cuts` (an empty part where two cuts meet) and
// collects what the cutter hands out.
template <typename Cutter>
std::vector<Bytes> feedInParts(Cutter& cutter, const Bytes& stream, std::vector<size_t> cuts) {
    // The stream's end is the last cut, so the tail is fed too. Cuts must ascend and stay within
    // the stream, or cut - from would wrap.
    cuts.push_back(stream.size());
    std::vector<Bytes> out;
    size_t from = 0;
    for (size_t cut : cuts) {
        for (const auto& piece : cutter.feed(std::span(stream).subspan(from, cut - from)))
            out.emplace_back(piece.begin(), piece.end());
        from = cut;
    }
    return out;
}

TEST(H264UnitCutter, UnitsSpanPartsAndLengthsSplitAcrossThem) {
    const std::vector<Bytes> units = {Bytes(10, 1), Bytes(0), Bytes(300, 2), Bytes(7, 3)};
    const Bytes stream = lengthPrefixed(units);
    H264UnitCutter cutter;
    // The lengths begin at 0, 14, 18 and 322. Cut 2 splits the first, 16 splits the empty unit's,
    // the repeated 16 feeds an empty part, and 100 and 319 fall inside the 300-byte unit.
    EXPECT_EQ(feedInParts(cutter, stream, {2, 16, 16, 100, 319}), units);
    EXPECT_EQ(cutter.pendingBytes(), 0u);
}

TEST(H264UnitCutter, AUnitCutShortStaysPending) {
    Bytes stream = lengthPrefixed({Bytes(10, 1), Bytes(20, 2)});
    stream.erase(stream.end() - 5, stream.end());
    H264UnitCutter cutter;
    EXPECT_EQ(feedInParts(cutter, stream, {}), std::vector<Bytes>{Bytes(10, 1)});
    // The unfinished unit counts with its length field: 4 bytes, and 15 of its 20.
    EXPECT_EQ(cutter.pendingBytes(), 4u + 15u);
}

TEST(AmrFrameCutter, FramesSizedByTheirHeaderSpanParts) {
    // 12.2 kbit/s (32 bytes), 4.75 kbit/s (13 bytes), no data (1 byte).
    const std::vector<Bytes> frames = {Bytes(32, 0x3C), Bytes(13, 0x04), Bytes(1, 0x7C),
                                       Bytes(32, 0x3C)};
    Bytes stream;
    for (const auto& f : frames)
        stream.insert(stream.end(), f.begin(), f.end());
    AmrFrameCutter cutter;
    // Frames begin at 0, 32, 45 and 46: the first is split at 20, the later cuts fall exactly
    // between frames.
    EXPECT_EQ(feedInParts(cutter, stream, {20, 20, 45, 46}), frames);
}

TEST(InspectH264Unit, FindsPicturesIdrAndParameterSets) {
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e};
    const Bytes pps = {0, 0, 1, 0x68, 0xce, 0x38, 0x80};
    const Bytes idr = {0, 0, 1, 0x65, 0x88, 0x84};
    const Bytes p = {0, 0, 0, 1, 0x41, 0x9a};
    Bytes key;
    for (const auto& nal : {sps, pps, idr})
        key.insert(key.end(), nal.begin(), nal.end());
    const auto facts = inspectH264Unit(key);
    EXPECT_TRUE(facts.picture);
    EXPECT_TRUE(facts.idr);
    Bytes sets = sps;
    sets.push_back(0);  // every set after a four-byte start code
    sets.insert(sets.end(), pps.begin(), pps.end());
    EXPECT_EQ(facts.parameterSets, sets);

    const auto inter = inspectH264Unit(p);
    EXPECT_TRUE(inter.picture);
    EXPECT_FALSE(inter.idr);
    EXPECT_TRUE(inter.parameterSets.empty());
    const auto setsAlone = inspectH264Unit(sps);
    EXPECT_FALSE(setsAlone.picture);
}

TEST(H263PictureCutter, GivesBackEachPictureWhereverThePartsAreCut) {
    const auto pictures = encodeH263(6, 3);
    ASSERT_EQ(pictures.size(), 6u);
    Bytes stream;
    std::vector<size_t> cuts;
    for (const auto& p : pictures) {
        // A part ending just inside the next picture's start code, and an empty part:
        // records of other recorders are cut like that.
        cuts.push_back(stream.size() + 1);
        cuts.push_back(stream.size() + 1);
        cuts.push_back(stream.size() + p.size() / 2);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    H263PictureCutter cutter;
    auto out = feedInParts(cutter, stream, cuts);
    // No start code follows the last picture to mark its end, so finish() has to hand it out.
    for (auto& p : cutter.finish())
        out.push_back(p);
    EXPECT_EQ(out, pictures);
}

TEST(ReadH263Header, IntraEveryGroupAndTheStandardSize) {
    const auto pictures = encodeH263(6, 3);
    ASSERT_EQ(pictures.size(), 6u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto facts = readH263Header(pictures[i]);
        ASSERT_TRUE(facts) << i;
        // With six pictures and a group of three, pictures 0 and 3 are intra.
        EXPECT_EQ(facts->intra, i % 3 == 0) << i;
        EXPECT_EQ(facts->width, 176);
        EXPECT_EQ(facts->height, 144);
    }
    EXPECT_FALSE(readH263Header(Bytes{0, 0, 0x40, 0}));
    EXPECT_FALSE(readH263Header(Bytes{}));
}

}  // namespace
}  // namespace vq
