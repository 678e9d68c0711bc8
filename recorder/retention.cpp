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

constexpr std::string_view kExtension = ".vqx";
constexpr size_t kStampDigits = 14;

std::optional<uint64_t> digitsOf(std::string_view text) {
    uint64_t value = 0;
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

struct StampFields {
    int64_t year, month, day, hour, minute, second;
};

StampFields fieldsOf(uint64_t stamp) {
    return {int64_t(stamp / 10'000'000'000),  int64_t(stamp / 100'000'000 % 100),
            int64_t(stamp / 1'000'000 % 100), int64_t(stamp / 10'000 % 100),
            int64_t(stamp / 100 % 100),       int64_t(stamp % 100)};
}

bool plausible(const StampFields& f) {
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour <= 23 &&
           f.minute <= 59 && f.second <= 60;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Seconds of a wall-clock time counted as if it were UTC: names and the clock both
// give local time, and only their difference matters.
int64_t wallSeconds(const StampFields& f) {
    return daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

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

class FolderStore final : public RecordingsStore {
public:
    explicit FolderStore(const std::filesystem::path& folder)
        : folder_(folder), fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

    std::vector<std::string> regularFiles() override {
        std::vector<std::string> names;
        const int copy = fd_.get() < 0 ? -1 : ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return names;
        const std::unique_ptr<DIR, DirClose> dir(::fdopendir(copy));
        if (!dir) {
            ::close(copy);
            return names;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            if (entry->d_type == DT_REG ||
                (entry->d_type == DT_UNKNOWN && isRegular(entry->d_name)))
                names.emplace_back(entry->d_name);
        }
        return names;
    }

    std::optional<uint64_t> remove(const std::string& name, std::string& why) override {
        struct stat info {};
        if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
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
        return uint64_t(info.st_blocks) * 512;
    }

    std::optional<DiskFigures> space() override {
        struct statvfs figures {};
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

std::optional<RecordingKey> recordingKeyOf(std::string_view name) {
    if (name.size() < kStampDigits + kExtension.size() ||
        name.substr(name.size() - kExtension.size()) != kExtension)
        return std::nullopt;
    const std::optional<uint64_t> stamp = digitsOf(name.substr(0, kStampDigits));
    if (!stamp || !plausible(fieldsOf(*stamp)))
        return std::nullopt;
    const std::string_view rest =
        name.substr(kStampDigits, name.size() - kStampDigits - kExtension.size());
    if (rest.empty())
        return RecordingKey{*stamp, 1};
    // "-N" as RecordingWriter writes it: from 2 on, no sign, no leading zero.
    if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-' || rest[1] == '0')
        return std::nullopt;
    const std::optional<uint64_t> sequence = digitsOf(rest.substr(1));
    if (!sequence || *sequence < 2 || *sequence > uint64_t(RecordingWriter::kMaxNamesPerSecond))
        return std::nullopt;
    return RecordingKey{*stamp, uint32_t(*sequence)};
}

std::string recordingNameOf(const RecordingKey& key) {
    std::string name = std::to_string(key.stamp);
    name.insert(0, kStampDigits - std::min(kStampDigits, name.size()), '0');
    if (key.sequence > 1)
        name += "-" + std::to_string(key.sequence);
    return name += kExtension;
}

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
    if (shift > 0)
        text.remove_suffix(1);
    const std::optional<uint64_t> count = digitsOf(text);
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
    while (lacksSpace(freeBytes, figures->totalBytes)) {
        const auto oldest = oldestBut(writing);
        if (oldest == recordings_.end())
            return;  // nothing may go: the write fails as on any full disk
        const uint64_t freed = erase(oldest);
        // A deleted file another program holds open frees its blocks only once that
        // program lets go: counted as freed all the same, so that one reader does
        // not cost every other recording.
        const std::optional<DiskFigures> now = store_->space();
        freeBytes = std::max(now ? now->freeBytes : 0, freeBytes + freed);
    }
}

bool Retention::tooOld(const RecordingKey& key, int64_t nowSeconds) const {
    const int64_t age = nowSeconds - wallSeconds(fieldsOf(key.stamp));
    return age > int64_t(*rules_.keepDays) * 86400;
}

bool Retention::lacksSpace(uint64_t freeBytes, uint64_t totalBytes) const {
    return freeBytes < rules_.keepFree->of(totalBytes);
}

std::set<RecordingKey>::iterator Retention::oldestBut(std::optional<RecordingKey> writing) {
    auto oldest = recordings_.begin();
    if (oldest != recordings_.end() && writing && *oldest == *writing)
        ++oldest;
    return oldest;
}

// The name leaves the list whatever happens: one that cannot be deleted is not
// tried again at every pass.
uint64_t Retention::erase(std::set<RecordingKey>::iterator at) {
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
