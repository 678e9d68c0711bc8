// The recorder's folder upkeep (--keep-free, --keep-days) over a folder of many
// recordings: the one listing at start, then the passes made before each new file
// and once a second while one is written, which must not grow with the folder.
//   retention_bench [--names 100000] [--passes 1000] [--folder DIR]
// Without --folder, a folder of empty files named as recordings is made in the
// temporary folder and removed afterwards. Exits 1 if a pass deleted anything.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "common/clock.h"
#include "common/recordings_folder.h"
#include "recorder/retention.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using vq::bench::median;
using vq::bench::secondsSince;

struct Options {
    int names = 100'000;
    int passes = 1000;
    fs::path folder;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--names")
            options.names = std::atoi(argv[i + 1]);
        else if (arg == "--passes")
            options.passes = std::atoi(argv[i + 1]);
        else if (arg == "--folder")
            options.folder = argv[i + 1];
        else
            return false;
    }
    return argc % 2 == 1 && options.names > 0 && options.passes > 0;
}

// One empty file a minute, from the start of 2020 on.
bool fill(const fs::path& folder, int names) {
    fs::create_directories(folder);
    constexpr std::time_t kFrom = 1577836800;
    for (int i = 0; i < names; ++i) {
        const fs::path path =
            folder / vq::timeStampedName(vq::recordTimeFromEpoch(kFrom + i * 60), ".vqx");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

void report(const char* what, const std::vector<double>& ms) {
    double worst = 0;
    for (const double m : ms)
        worst = std::max(worst, m);
    std::printf("%s: median %.4f ms, worst %.4f ms over %zu\n", what, median(ms), worst, ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: retention_bench [--names N] [--passes N] [--folder DIR]\n", stderr);
        return 2;
    }
    const bool ownFolder = options.folder.empty();
    if (ownFolder)
        options.folder =
            fs::temp_directory_path() / ("vq-retention-bench-" + std::to_string(::getpid()));
    const Steady::time_point made = Steady::now();
    if (ownFolder && !fill(options.folder, options.names)) {
        std::perror("retention_bench: making the folder");
        return 1;
    }
    if (ownFolder)
        std::printf("made %d names in %.2f s\n", options.names, secondsSince(made));

    vq::SystemClock clock;
    int deleted = 0;
    // A reserve of one byte and a century: every pass checks both rules, none deletes.
    vq::Retention retention({vq::FreeReserve{1, 0}, 36'500}, clock,
                            [&](const fs::path&) { ++deleted; }, {});
    const Steady::time_point listed = Steady::now();
    retention.listFolder(options.folder);
    std::printf("listing %zu recordings: %.1f ms\n", retention.known().size(),
                secondsSince(listed) * 1000);

    const fs::path writing = options.folder / "20991231235959.vqx";
    retention.fileMade(writing);
    std::vector<double> before, during;
    for (int i = 0; i < options.passes; ++i) {
        Steady::time_point start = Steady::now();
        retention.beforeNewFile(options.folder);
        before.push_back(secondsSince(start) * 1000);
        start = Steady::now();
        retention.whileWriting(writing);
        during.push_back(secondsSince(start) * 1000);
    }
    report("pass before a new file", before);
    report("pass while writing", during);
    if (ownFolder)
        fs::remove_all(options.folder);
    if (deleted > 0) {
        std::printf("FAULT: %d recordings deleted by passes that should delete none\n", deleted);
        return 1;
    }
    return 0;
}
