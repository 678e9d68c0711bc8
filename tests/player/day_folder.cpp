// Makes a folder of recordings for the tests that play a day: three files of one
// recording each SECONDS long, with PAUSE seconds between them (0: cut as segments
// are, one going on into the next). Prints each file's name and the times of its
// first and last records: NAME|FIRST|LAST.
// usage: day_folder FOLDER SECONDS PAUSE
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/record_scanner.h"
#include "common/record_time.h"
#include "tests/player/recording_builder.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: day_folder FOLDER SECONDS PAUSE\n", stderr);
        return 2;
    }
    const int pictures = std::atoi(argv[2]) * 20;
    const uint32_t pause = uint32_t(std::atoi(argv[3])) * 1000;
    const auto files =
        vq::testing_support::synthSegments(argv[1], {pictures, pictures, pictures}, {pause, pause});
    for (const std::filesystem::path& file : files) {
        vq::RecordScanner scanner;
        if (!scanner.open(file))
            return std::fprintf(stderr, "%s\n", scanner.error().c_str()), 1;
        vq::RecordTime first, last;
        while (const auto r = scanner.next())
            (first.year == 0 ? first : last) = r->header.time;
        std::printf("%s|%s|%s\n", file.filename().c_str(), vq::isoText(first).c_str(),
                    vq::isoText(last).c_str());
    }
    return 0;
}
