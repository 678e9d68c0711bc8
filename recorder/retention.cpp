/*
 * Lists a folder's recordings into an ordered set, then deletes from its old end until the age
 * rule and the free-space rule both hold or nothing more may go. The public calls first make sure
 * the folder is listed; two of them then run keep, which picks a victim with oldestBut and passes
 * it to erase. Disk access goes through RecordingsStore, implemented here by FolderStore on one
 * open directory descriptor. The set is the shared state: erase takes a name out even when the
 * deletion fails, which is why the loops in keep come to an end.
 */
#include "recorder/retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "recorder/recording_writer.h"

namespace vq {

namespace {

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Lookups and deletions by name are relative to fd_, so they stay with the directory first opened
// even if its path is later renamed.
class FolderStore final : public RecordingsStore {
public:
    explicit FolderStore(const std::filesystem::path& folder)
        : folder_(folder), fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

    std::vector<std::string> regularFiles() override {
        std::vector<std::string> names;
        // fdopendir takes over the descriptor it is given and closedir closes it, so the stream
        // gets a duplicate and fd_ stays open for later deletions.
        const int copy = fd_.get() < 0 ? -1 : ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return names;
        const std::unique_ptr<DIR, DirClose> dir(::fdopendir(copy));
        if (!dir) {
            ::close(copy);
            return names;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            // Some file systems do not report a type in the directory entry; only those entries
            // cost an extra fstatat.
            if (entry->d_type == DT_REG ||
                (entry->d_type == DT_UNKNOWN && isRegular(entry->d_name)))
                names.emplace_back(entry->d_name);
        }
        return names;
    }

    std::optional<uint64_t> remove(const std::string& name, std::string& why) override {
        struct stat info {};
        if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A file that is already gone leaves `why` empty, which erase takes as nothing to
            // report.
            why = errno == ENOENT ? "" : std::strerror(errno);
            return std::nullopt;
        }
        if (!S_ISREG(info.st_mode)) {
            why = "not a regular file";
            return std::nullopt;
        }
        // unlinkat never follows a link nor takes a folder: should the name have
        // become either since the look above, the call fails or takes the link alone.
        if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) {
            why = errno == ENOENT ? "" : std::strerror(errno);
            return std::nullopt;
        }
        // st_blocks counts 512-byte units whatever the file system's own block size, so this is
        // the space allocated, not the file's length: 8 blocks give 4096 bytes.
        return uint64_t(info.st_blocks) * 512;
    }

    std::optional<DiskFigures> space() override {
        struct statvfs figures {};
        // Without a descriptor the path is asked instead, so the figures can still be had when the
        // folder itself could not be opened.
        const int result =
            fd_.get() >= 0 ? ::fstatvfs(fd_.get(), &figures) : ::statvfs(folder_.c_str(), &figures);
        if (result != 0)
            return std::nullopt;
        return DiskFigures{uint64_t(figures.f_bavail) * figures.f_frsize,
                           uint64_t(figures.f_blocks) * figures.f_frsize};
    }

private:
    bool isRegular(const char* name) const {
        struct stat info {};
        return ::fstatat(fd_.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    }

    std::filesystem::path folder_;
    Descriptor fd_;
};

}  // namespace

// A byte count wins over the percentage: {0, 10} on a disk of 500,000,000 bytes gives 50,000,000.
uint64_t FreeReserve::of(uint64_t totalBytes) const {
    if (bytes > 0)
        return bytes;
    return uint64_t(static_cast<long double>(totalBytes) * percent / 100);
}

std::optional<FreeReserve> parseFreeReserve(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    if (text.back() == '%') {
        double percent = 0;
        const char* end = text.data() + text.size() - 1;
        const auto [at, error] = std::from_chars(text.data(), end, percent);
        // The number must reach right up to the percent sign, so "10x%" is refused. The range test
        // is written as a negation so that NaN, which fails every comparison, is refused too.
        if (error != std::errc() || at != end || !(percent > 0 && percent < 100))
            return std::nullopt;
        return FreeReserve{0, percent};
    }
    int shift = 0;
    switch (std::toupper(static_cast<unsigned char>(text.back()))) {
        case 'K':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        case 'T':
            shift = 40;
            break;
        default:
            break;
    }
    // Only a recognised suffix is cut off; a plain number keeps its last digit, and any other
    // letter is left for digitsOf to judge.
    if (shift > 0)
        text.remove_suffix(1);
    const std::optional<uint64_t> count = digitsOf(text);
    // Checked before the shift, so that no high bits are lost: with T the limit is 16777215, and
    // 16777216T, which would be 2 to the 64th, is refused.
    if (!count || *count == 0 || *count > (UINT64_MAX >> shift))
        return std::nullopt;
    return FreeReserve{*count << shift, 0};
}

std::unique_ptr<RecordingsStore> openFolderStore(const std::filesystem::path& folder) {
    return std::make_unique<FolderStore>(folder);
}

Retention::Retention(RetentionRules rules, Clock& clock, Deleted deleted, Failed failed,
                     StoreOpener openStore)
    : rules_(std::move(rules)),
      clock_(clock),
      deleted_(std::move(deleted)),
      failed_(std::move(failed)),
      openStore_(std::move(openStore)) {}

void Retention::listFolder(const std::filesystem::path& folder) {
    if (store_)
        return;
    folder_ = folder;
    store_ = openStore_(folder);
    // Names that do not parse as recordings never enter the set, and so can never be deleted.
    for (const std::string& name : store_->regularFiles())
        if (const std::optional<RecordingKey> key = recordingKeyOf(name))
            recordings_.insert(*key);
}

void Retention::beforeNewFile(const std::filesystem::path& folder) {
    listFolder(folder);
    keep(std::nullopt);
}

void Retention::fileMade(const std::filesystem::path& file) {
    listFolder(file.parent_path());
    // If the listing just above already found the file, the set ignores the second insertion.
    if (const std::optional<RecordingKey> key = recordingKeyOf(file.filename().string()))
        recordings_.insert(*key);
}

void Retention::whileWriting(const std::filesystem::path& file) {
    listFolder(file.parent_path());
    keep(recordingKeyOf(file.filename().string()));
}

std::vector<std::string> Retention::known() const {
    std::vector<std::string> names;
    names.reserve(recordings_.size());
    for (const RecordingKey& key : recordings_)
        names.push_back(recordingNameOf(key));
    return names;
}

// Old recordings first, then, while space is short, the oldest left. A pass that
// deletes nothing reads the clock, the oldest key and the file system's figures.
void Retention::keep(std::optional<RecordingKey> writing) {
    if (rules_.keepDays) {
        const RecordTime t = clock_.localTime();
        const int64_t now = wallSeconds({t.year, t.month, t.day, t.hour, t.minute, t.second});
        // erase invalidates the iterator, so the oldest is looked up afresh each time. Since the
        // set is ordered by age, the first recording young enough ends the loop.
        for (auto oldest = oldestBut(writing); oldest != recordings_.end() && tooOld(*oldest, now);
             oldest = oldestBut(writing))
            erase(oldest);
    }
    if (!rules_.keepFree)
        return;
    const std::optional<DiskFigures> figures = store_->space();
    if (!figures)
        return;
    uint64_t freeBytes = figures->freeBytes;
    // A deletion that fails adds 0 to freeBytes, and the loop moves on to the next oldest.
    while (lacksSpace(freeBytes, figures->totalBytes)) {
        const auto oldest = oldestBut(writing);
        if (oldest == recordings_.end())
            return;  // nothing may go: the write fails as on any full disk
        const uint64_t freed = erase(oldest);
        // A deleted file another program holds open frees its blocks only once that
        // program lets go: counted as freed all the same, so that one reader does
        // not cost every other recording.
        const std::optional<DiskFigures> now = store_->space();
        // The larger of the measured and the reckoned figure counts: with 100 MB free and a 30 MB
        // file deleted but still held open, the disk reports 100 and 130 is used. If the figures
        // cannot be read, the reckoned one stands.
        freeBytes = std::max(now ? now->freeBytes : 0, freeBytes + freed);
    }
}

bool Retention::tooOld(const RecordingKey& key, int64_t nowSeconds) const {
    const int64_t age = nowSeconds - wallSeconds(fieldsOf(key.stamp));
    // Strictly more: with keepDays 1, a recording exactly 86400 seconds old stays and one of 86401
    // goes. The cast comes first so that the product is worked out in 64 bits.
    return age > int64_t(*rules_.keepDays) * 86400;
}

bool Retention::lacksSpace(uint64_t freeBytes, uint64_t totalBytes) const {
    return freeBytes < rules_.keepFree->of(totalBytes);
}

std::set<RecordingKey>::iterator Retention::oldestBut(std::optional<RecordingKey> writing) {
    auto oldest = recordings_.begin();
    // Keys are unique, so at most one entry is skipped, and only when it stands first.
    if (oldest != recordings_.end() && writing && *oldest == *writing)
        ++oldest;
    return oldest;
}

// The name leaves the list whatever happens: one that cannot be deleted is not
// tried again at every pass.
uint64_t Retention::erase(std::set<RecordingKey>::iterator at) {
    // The name is built first, because erasing the entry invalidates `at`.
    const std::string name = recordingNameOf(*at);
    recordings_.erase(at);
    std::string why;
    const std::optional<uint64_t> freed = store_->remove(name, why);
    if (freed) {
        if (deleted_)
            deleted_(folder_ / name);
        return *freed;
    }
    if (!why.empty() && failed_)
        failed_(folder_ / name, why);
    return 0;
}

}  // namespace vq
