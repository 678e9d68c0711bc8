// The walk an export makes through a recording: each picture goes with the record
// where its bytes begin, as the player stamps it, however the records cut the
// stream; bodies too large for any recorder are stepped over and counted.
#include "common/export/record_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/export/test_streams.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

class Walk : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vq-walk-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const char* tag, const std::vector<Part>& parts, int32_t width = 176,
                   int32_t height = 144) {
        const fs::path path = dir_ / "walk.vqx";
        writeRecording(path, tag, parts, width, height);
        return path;
    }

    // Walks `path` to its end: each picture and the record it went with.
    std::vector<std::pair<Bytes, size_t>> pictures(const fs::path& path, WalkEnd* end = nullptr) {
        RecordWalk walk;
        EXPECT_TRUE(walk.open(path)) << walk.error();
        std::vector<std::pair<Bytes, size_t>> out;
        WalkSink sink;
        sink.picture = [&](std::span<const uint8_t> p, size_t record) {
            out.emplace_back(Bytes(p.begin(), p.end()), record);
        };
        while (walk.step(sink)) {
        }
        if (end)
            *end = walk.end();
        return out;
    }

    fs::path dir_;
};

// The stream's video parts: record k's part ends at ends[k] (two equal ends make
// a part without video, which carries sound alone).
std::vector<Part> cutAt(const Bytes& stream, const std::vector<size_t>& ends) {
    std::vector<Part> parts;
    size_t from = 0;
    for (size_t end : ends) {
        Part p;
        p.video.assign(stream.begin() + ptrdiff_t(from), stream.begin() + ptrdiff_t(end));
        if (p.video.empty())
            p.sound = {0x7C};  // an AMR-NB frame without data
        parts.push_back(p);
        from = end;
    }
    return parts;
}

struct Layout {
    const char* name;
    // The records' video part ends, from where each picture (or unit) begins and
    // the stream's size.
    std::function<std::vector<size_t>(const std::vector<size_t>& starts, size_t size)> ends;
    std::vector<size_t> expected;  // the record of each picture
};

std::vector<size_t> startsOf(const std::vector<Bytes>& pieces, size_t before) {
    std::vector<size_t> starts;
    size_t at = 0;
    for (const auto& p : pieces) {
        starts.push_back(at);
        at += before + p.size();
    }
    return starts;
}

class Layouts : public Walk, public testing::WithParamInterface<Layout> {
protected:
    // `pieces` joined into `stream`, each led by `before` bytes of its own, cut
    // into records as the layout says: the walk gives back each piece with the
    // record the layout expects.
    void expectRecords(const char* tag, const std::vector<Bytes>& pieces, const Bytes& stream,
                       size_t before) {
        const auto& c = GetParam();
        const auto got =
            pictures(write(tag, cutAt(stream, c.ends(startsOf(pieces, before), stream.size()))));
        ASSERT_EQ(got.size(), pieces.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, pieces[i]) << i;
            EXPECT_EQ(got[i].second, c.expected[i]) << "picture " << i;
        }
    }
};

class H263Layouts : public Layouts {};

TEST_P(H263Layouts, EachPictureGoesWithTheRecordWhereItBegins) {
    const auto encoded = encodeH263(6, 3);
    ASSERT_EQ(encoded.size(), 6u);
    Bytes stream;
    for (const auto& p : encoded)
        stream.insert(stream.end(), p.begin(), p.end());
    expectRecords("h263", encoded, stream, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, H263Layouts,
    testing::Values(Layout{"a_picture_a_record",
                           [](const auto& at, size_t size) {
                               return std::vector<size_t>{at[1], at[2], at[3], at[4], at[5], size};
                           },
                           {0, 1, 2, 3, 4, 5}},
                    // Each part ends inside the next picture's start code.
                    Layout{"a_byte_into_the_next_picture",
                           [](const auto& at, size_t size) {
                               return std::vector<size_t>{at[1] + 1, at[2] + 1, at[3] + 1,
                                                          at[4] + 1, at[5] + 1, size};
                           },
                           {0, 0, 1, 2, 3, 4}},
                    Layout{"sound_alone_between",
                           [](const auto& at, size_t size) {
                               return std::vector<size_t>{at[1], at[1], at[2], at[2], at[2], size};
                           },
                           {0, 2, 5, 5, 5, 5}},
                    Layout{"a_picture_over_three_records",
                           [](const auto& at, size_t size) {
                               return std::vector<size_t>{at[1] / 3, 2 * at[1] / 3, at[1], at[2],
                                                          at[3],     at[4],         at[5], size};
                           },
                           {0, 3, 4, 5, 6, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

class H264Layouts : public Layouts {};

TEST_P(H264Layouts, EachUnitGoesWithTheRecordWhereItsLengthBegins) {
    const std::vector<Bytes> units = {Bytes(10, 1), Bytes(300, 2), Bytes(7, 3), Bytes(50, 4)};
    expectRecords("h264", units, lengthPrefixed(units), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, H264Layouts,
    testing::Values(Layout{"a_unit_a_record",
                           [](const auto& at, size_t size) {
                               return std::vector<size_t>{at[1], at[2], at[3], size};
                           },
                           {0, 1, 2, 3}},
                    Layout{"lengths_split_across_records",
                           [](const auto& at, size_t size) {
                               return std::vector<size_t>{at[1] + 2, at[2] + 3, at[3] + 1, size};
                           },
                           {0, 0, 1, 2}},
                    Layout{"a_unit_over_three_records",
                           [](const auto& at, size_t size) {
                               return std::vector<size_t>{at[1], at[1] + 100, at[1] + 200,
                                                          at[2], at[3],       size};
                           },
                           {0, 1, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest body is the recorder's at the header's size, at most its 1920 x 1080
// one: a body one byte larger is stepped over and named, as the player steps over it.
TEST_F(Walk, ABodyTooLargeForTheRecorderAtTheFileSizeIsSteppedOverAndNamed) {
    struct Case {
        int32_t width, height;
        size_t largest;
    };
    const Case cases[] = {
        {176, 144, kMaxRecordBodySize},
        {1280, 720, 575'968},
        {1920, 1080, 1'295'968},
        {8192, 8192, 1'295'968},
    };
    const std::vector<Bytes> units = {Bytes(10, 1), Bytes(20, 2), Bytes(30, 3)};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        for (const bool over : {false, true}) {
            std::vector<Part> parts;
            for (const auto& u : units)
                parts.push_back(Part{lengthPrefixed({u}), {}});
            const size_t body = c.largest + (over ? 1 : 0);
            parts.insert(parts.begin() + 1, Part{lengthPrefixed({Bytes(body - 4, 9)}), {}});
            WalkEnd end;
            const auto got = pictures(write("h264", parts, c.width, c.height), &end);
            EXPECT_EQ(end.recordsInFile, 4u);
            if (!over) {
                EXPECT_EQ(got.size(), 4u);
                EXPECT_EQ(end.steppedOver, 0u);
                continue;
            }
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[2].second, 2u);  // among the records handed on
            EXPECT_EQ(end.steppedOver, 1u);
            EXPECT_EQ(end.firstSteppedRecord, 2u);
            EXPECT_EQ(end.firstSteppedOver, kFileHeaderSize + 32 + 14);
        }
    }
}

}  // namespace
}  // namespace vq
