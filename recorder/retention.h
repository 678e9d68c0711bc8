// Keeps the recordings folder within its limits (--keep-free, --keep-days) by
// deleting its oldest recordings. Only files named as the recorder names them
// (YYYYMMDDhhmmss.vqx, YYYYMMDDhhmmss-N.vqx) are ever candidates, never the file
// being written, never anything below the folder. The folder is listed once, at
// first use; afterwards the list is kept by hand (files the recorder makes are
// added, those deleted taken out), so a pass that deletes nothing looks at the
// oldest name and asks the file system for its free space, whatever the folder holds.
//
// Everything here runs on the capture thread.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/recording_names.h"

namespace vq {

// How much of the file system to keep free: a number of bytes, or a share of it.
struct FreeReserve {
    uint64_t bytes = 0;
    double percent = 0;  // used when bytes is 0
    uint64_t of(uint64_t totalBytes) const;
};

// "500M", "2G", "1048576" (powers of 1024: K, M, G, T), or "10%" (above 0, below 100).
std::optional<FreeReserve> parseFreeReserve(std::string_view text);

struct RetentionRules {
    std::optional<FreeReserve> keepFree;
    std::optional<int> keepDays;  // recordings started more than this many days ago go
    bool any() const { return keepFree || keepDays; }
};

struct DiskFigures {
    uint64_t freeBytes = 0;  // for an unprivileged process
    uint64_t totalBytes = 0;
};

// The recordings folder as retention sees it.
class RecordingsStore {
public:
    virtual ~RecordingsStore() = default;
    // The names of the regular files directly in the folder: not folders, not symlinks.
    virtual std::vector<std::string> regularFiles() = 0;
    // Deletes `name` if it is still a regular file of the folder. The bytes it took,
    // or nothing, with `why` said.
    virtual std::optional<uint64_t> remove(const std::string& name, std::string& why) = 0;
    // The figures of the file system holding the folder; nothing when it cannot tell.
    virtual std::optional<DiskFigures> space() = 0;
};

// A folder on disk: readdir, unlinkat and statvfs.
std::unique_ptr<RecordingsStore> openFolderStore(const std::filesystem::path& folder);

class Retention {
public:
    using StoreOpener =
        std::function<std::unique_ptr<RecordingsStore>(const std::filesystem::path&)>;
    // Each recording deleted, by path; and each that could not be, with why.
    using Deleted = std::function<void(const std::filesystem::path&)>;
    using Failed = std::function<void(const std::filesystem::path&, const std::string& why)>;

    Retention(RetentionRules rules, Clock& clock, Deleted deleted, Failed failed,
              StoreOpener openStore = openFolderStore);

    // Lists `folder` unless a folder was listed already: the recorder keeps to one.
    // The calls below list the folder they are given, the first time.
    void listFolder(const std::filesystem::path& folder);
    // Before a new recording file is made in `folder`: both rules made to hold.
    void beforeNewFile(const std::filesystem::path& folder);
    // The recorder made `file`; it is spared while it is the one being written.
    void fileMade(const std::filesystem::path& file);
    // While `file` is written (at a modest rate: the file system is asked each time).
    void whileWriting(const std::filesystem::path& file);

    // The recordings known in the folder, oldest first.
    std::vector<std::string> known() const;

private:
    void keep(std::optional<RecordingKey> writing);
    // `nowSeconds`: the clock's local time in wall-clock seconds.
    bool tooOld(const RecordingKey& key, int64_t nowSeconds) const;
    bool lacksSpace(uint64_t freeBytes, uint64_t totalBytes) const;
    // The oldest recording other than `writing`; end() when there is none.
    std::set<RecordingKey>::iterator oldestBut(std::optional<RecordingKey> writing);
    // Deletes `at`, says so, and returns the bytes it took (0 when it could not go).
    uint64_t erase(std::set<RecordingKey>::iterator at);

    RetentionRules rules_;
    Clock& clock_;
    Deleted deleted_;
    Failed failed_;
    StoreOpener openStore_;
    std::filesystem::path folder_;
    std::unique_ptr<RecordingsStore> store_;  // opened at first use
    std::set<RecordingKey> recordings_;       // oldest first
};

}  // namespace vq
