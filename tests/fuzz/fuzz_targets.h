// The fuzz harnesses, one for every reader of outside bytes. Each takes one input
// the way libFuzzer hands it over and returns 0; a fault aborts. With VQ_FUZZ=ON
// each becomes a fuzz_<name> program (fuzz_main.cpp); the replay test runs them on
// the saved findings and seeds in every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq::fuzz {

using Harness = int (*)(const uint8_t* data, size_t size);

// parseFileHeader on arbitrary bytes.
int fileHeader(const uint8_t* data, size_t size);
// checkRecordHeader and findRecordMagic.
int recordCheck(const uint8_t* data, size_t size);
// The player's reader over an in-memory file, with seeks from the input.
int reader(const uint8_t* data, size_t size);
// ByteRing and StreamRings operations driven by the input, against a model.
int rings(const uint8_t* data, size_t size);
// Reader, rings, video and sound decoding and composition, with worker threads.
int playback(const uint8_t* data, size_t size);
// The record scanner and video decoder of the vqx tool over a file.
int scanner(const uint8_t* data, size_t size);
// vqx export of a file into the container that fits it: walks, cuts, plan, muxer.
int exportFile(const uint8_t* data, size_t size);
// decodeBmp, and the picture written and read back.
int bmp(const uint8_t* data, size_t size);

struct NamedHarness {
    const char* name;  // the directory of its seeds and regressions
    Harness run;
};

inline constexpr NamedHarness kHarnesses[] = {
    {"file_header", fileHeader}, {"record_check", recordCheck},
    {"reader", reader},          {"rings", rings},
    {"playback", playback},      {"scanner", scanner},
    {"export", exportFile},      {"bmp", bmp},
};

}  // namespace vq::fuzz
