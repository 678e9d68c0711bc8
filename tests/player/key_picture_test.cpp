// Which records a seek may land on: the key pictures read from the bytes alone, on
// real recordings of both codecs against what the decoder makes of them, and on the
// headers that real recordings of ours do not show.
#include "player/engine/key_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "player/engine/video_decoder.h"
#include "tests/player/recording_builder.h"
#include "tests/player/scanned_records.h"
#include "tools/vqx/synth_h263.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

fs::path testFolder() {
    const fs::path folder =
        fs::temp_directory_path() / ("vq-key-picture-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

// For each record, whether the picture its unit makes is a key picture.
std::vector<bool> decodedKeys(const ScannedRecording& recording) {
    std::vector<bool> keys(recording.records.size(), false);
    decodeByRecord(recording, [&](const AVFrame& f) { keys.at(size_t(f.pts)) = f.key_frame != 0; });
    return keys;
}

TEST(KeyPicture, AgreesWithTheDecoderOnTheRecordersH264) {
    const auto recording = scanRecording(synthRecording(testFolder() / "h264", 45));
    ASSERT_EQ(recording.records.size(), 45u);
    const auto keys = decodedKeys(recording);
    int found = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(holdsKeyPicture(false, recording.records[k].video), keys[k]) << "record " << k;
        found += keys[k];
    }
    EXPECT_EQ(found, 5);  // a group of 10
}

TEST(KeyPicture, AgreesWithTheDecoderOnH263PictureByPicture) {
    const fs::path synth = testFolder() / "h263.vqx";
    std::string error;
    ASSERT_TRUE(vqx::writeH263Recording(synth, 2, vqx::SynthSound::None, error)) << error;
    std::vector<uint8_t> stream;
    for (const auto& r : scanRecording(synth).records)
        stream.insert(stream.end(), r.video.begin(), r.video.end());
    auto starts = h263PictureStarts(stream);
    ASSERT_GT(starts.size(), 20u);
    starts.push_back(stream.size());
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.open(VideoCodec::H263, {}, 352, 288));
    int found = 0;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        // The picture alone, with the start of the next behind it, as a record may hold it.
        const std::span<const uint8_t> picture(stream.data() + starts[k],
                                               starts[k + 1] - starts[k]);
        int pictures = 0;
        bool key = false;
        decoder.decode(picture, [&](const AVFrame& f) { ++pictures, key = f.key_frame != 0; });
        ASSERT_EQ(pictures, 1) << "picture " << k;
        EXPECT_EQ(holdsKeyPicture(true, picture), key) << "picture " << k;
        found += key;
    }
    EXPECT_GE(found, 3);
}

// Bits written most significant first, then zeros to whole bytes and some more.
struct Bits {
    std::vector<uint8_t> bytes;
    size_t count = 0;
    Bits& put(uint32_t value, int n) {
        for (int k = n - 1; k >= 0; --k, ++count) {
            if (count % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((value >> k) & 1u) << (7 - count % 8));
        }
        return *this;
    }
    std::vector<uint8_t> done(size_t zeros = 8) {
        bytes.insert(bytes.end(), zeros, uint8_t{0});
        return bytes;
    }
};

// An H.263 picture header: start code, temporal reference, PTYPE up to the format.
Bits h263Header(uint32_t format) {
    Bits b;
    b.put(0x20, 22).put(0x5A, 8).put(0b10, 2).put(0, 3).put(format, 3);
    return b;
}

TEST(KeyPicture, ReadsTheHeadersOfBothCodecs) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        bool h263;
        Bytes video;
        bool key;
    };
    const Case cases[] = {
        {"IDR slice after SPS and PPS",
         false,
         {4, 0, 0, 0, 0, 0, 0, 1, 0x67, 0, 0, 1, 0x68, 0, 0, 1, 0x65, 0x88},
         true},
        {"P slice", false, {4, 0, 0, 0, 0, 0, 0, 1, 0x41, 0x9A}, false},
        {"recovery point", false, {0, 0, 1, 0x06, 0x06, 0x01, 0x84, 0x80, 0, 0, 1, 0x01}, true},
        {"user data, then a recovery point",
         false,
         {0, 0, 1, 0x06, 0x05, 0x02, 0xAA, 0xBB, 0x06, 0x01, 0x84, 0x80},
         true},
        {"user data alone", false, {0, 0, 1, 0x06, 0x05, 0x02, 0x06, 0x06, 0x80}, false},
        {"type 261, not 6", false, {0, 0, 1, 0x06, 0xFF, 0x06, 0x01, 0x84, 0x80}, false},
        {"start code at the very end", false, {0x41, 0, 0, 1}, false},
        {"nothing", false, {}, false},
        {"intra, CIF", true, h263Header(3).put(0, 1).done(), true},
        {"inter, CIF", true, h263Header(3).put(1, 1).done(), false},
        {"forbidden format", true, h263Header(0).put(0, 1).done(), false},
        {"extended header, intra", true, h263Header(7).put(1, 3).put(0, 18).put(0, 3).done(), true},
        {"extended header, inter", true, h263Header(7).put(1, 3).put(0, 18).put(1, 3).done(),
         false},
        {"extended header without options, intra", true, h263Header(7).put(0, 3).put(0, 3).done(),
         true},
        {"intra header cut short", true, h263Header(3).put(0, 1).done(0), false},
        {"intra after other bytes", true,
         [] {
             Bytes v = {0x12, 0x34, 0x00};
             const Bytes h = h263Header(2).put(0, 1).done();
             v.insert(v.end(), h.begin(), h.end());
             return v;
         }(),
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(holdsKeyPicture(c.h263, c.video), c.key) << c.what;
}

}  // namespace
}  // namespace vq
