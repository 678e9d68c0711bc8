// Writes a recording of large pictures for the end-to-end tests of vqx and vqplay:
//   large_recording OUT.vqx WIDTH HEIGHT PICTURES [--oversize]
// PICTURES from libx264, a key picture every 10, their key pictures larger than any
// record of a 640 x 480 recording. --oversize puts after the second record one whose
// body is a byte larger than the recorder writes at that size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/player/large_pictures.h"

int main(int argc, char** argv) {
    using namespace vq;
    using namespace vq::testing_support;
    if (argc < 5 || (argc == 6 && std::strcmp(argv[5], "--oversize") != 0) || argc > 6) {
        std::fputs("usage: large_recording OUT.vqx WIDTH HEIGHT PICTURES [--oversize]\n", stderr);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), count = std::atoi(argv[4]);
    av_log_set_level(AV_LOG_ERROR);
    const auto units = encodeLarge(width, height, count, 10);
    if (units.size() != size_t(count)) {
        std::fputs("large_recording: the encoder gave too few pictures\n", stderr);
        return 1;
    }
    auto bytes = largeRecording(width, height, units);
    if (argc == 6) {
        // Records are back to back: the third begins after the header and two records.
        const size_t at =
            kFileHeaderSize + 2 * kRecordHeaderSize + 8 + units[0].size() + units[1].size();
        const size_t body = readableBodySize(width, height) + 1;
        const auto header = makeRecordHeader(largePictureTime(2), 5090, uint32_t(body), 0);
        std::vector<uint8_t> record(header.begin(), header.end());
        record.resize(kRecordHeaderSize + body, 0);
        bytes.insert(bytes.begin() + std::ptrdiff_t(at), record.begin(), record.end());
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
