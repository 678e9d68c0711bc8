// Checks the files of one recording cut into segments, given in the order vqrecord
// finished them: each begins with a key picture and is named after it, none holds
// pictures of two slots of the local clock, and from one file to the next the
// capture ticks run on as between two grabs, neither repeating a picture nor
// leaving one out. Prints a line per file; exit status 1 at the first fault.
// usage: segment_files_check MINUTES FILE...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/picture_headers.h"
#include "common/record_scanner.h"

namespace {

// The capture thread grabs once more than this many ms have passed since the last grab.
constexpr uint32_t kGrabEveryMs = 51;

struct Record {
    vq::RecordTime time;
    uint32_t tick = 0;
};

struct File {
    std::string path;
    std::vector<Record> records;
    bool startsWithIdr = false;
};

bool fail(const std::string& why) {
    std::fprintf(stderr, "segment_files_check: %s\n", why.c_str());
    return false;
}

bool read(const std::string& path, File& file) {
    vq::RecordScanner scanner;
    if (!scanner.open(path))
        return fail(scanner.error());
    file.path = path;
    while (auto r = scanner.next()) {
        if (file.records.empty() && r->video.size() > 4)
            vq::forEachNal(r->video.subspan(4),
                           [&](int type, auto) { file.startsWithIdr |= type == 5; });
        file.records.push_back({r->header.time, r->header.tick});
    }
    if (scanner.end() != vq::ScanEnd::Eof)
        return fail(path + ": does not end cleanly");
    return !file.records.empty() || fail(path + ": no records");
}

std::string stamp(const vq::RecordTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

long slot(const vq::RecordTime& t, int minutes) {
    return (long(t.year) * 10000 + t.month * 100 + t.day) * 1440 +
           (t.hour * 60 + t.minute) / minutes;
}

// The first file is named when recording starts, a moment before its first picture
// comes; every later one after the picture that begins it.
bool check(const File& f, int minutes, bool firstFile) {
    const std::string name = std::filesystem::path(f.path).stem().string();
    const Record& first = f.records.front();
    const std::string named = name.substr(0, 14);
    if (firstFile ? named > stamp(first.time) : named != stamp(first.time))
        return fail(f.path + ": named otherwise than its first picture, " + stamp(first.time));
    if (!f.startsWithIdr)
        return fail(f.path + ": the first picture is no IDR picture");
    for (const Record& r : f.records)
        if (slot(r.time, minutes) != slot(first.time, minutes))
            return fail(f.path + ": runs on past a boundary, to " + stamp(r.time));
    return true;
}

// Between the last picture of one file and the first of the next: a grab's interval,
// not two (a picture left out), and not none (one written twice).
bool checkCut(const File& before, const File& after, int minutes) {
    const Record& last = before.records.back();
    const Record& first = after.records.front();
    if (slot(last.time, minutes) == slot(first.time, minutes))
        return fail(after.path + ": cut before its time");
    const uint32_t gap = first.tick - last.tick;
    // A loaded machine stretches each interval alike: measured against the one before.
    uint32_t usual = kGrabEveryMs;
    if (before.records.size() > 1)
        usual = std::max(usual, last.tick - before.records.end()[-2].tick);
    std::printf("cut at %s: %u ms after the last picture before it (%u ms the one before)\n",
                stamp(first.time).c_str(), gap, usual);
    if (gap == 0 || gap > 0x8000'0000u)
        return fail(after.path + ": its first picture repeats or precedes the last one before");
    if (gap >= 2 * usual)
        return fail(after.path + ": a picture is missing at the cut");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: segment_files_check MINUTES FILE...\n", stderr);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with the faults on stderr
    const int minutes = std::atoi(argv[1]);
    std::vector<File> files(size_t(argc - 2));
    for (size_t i = 0; i < files.size(); ++i) {
        if (!read(argv[i + 2], files[i]) || !check(files[i], minutes, i == 0))
            return 1;
        std::printf("%s: %zu records, %s to %s\n", files[i].path.c_str(), files[i].records.size(),
                    stamp(files[i].records.front().time).c_str(),
                    stamp(files[i].records.back().time).c_str());
        if (i > 0 && !checkCut(files[i - 1], files[i], minutes))
            return 1;
    }
    return 0;
}
