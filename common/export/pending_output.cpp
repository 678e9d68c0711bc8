#include "common/export/pending_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace vq {
namespace fs = std::filesystem;
namespace {

fs::path folderOf(const fs::path& p) {
    return p.has_parent_path() ? p.parent_path() : fs::path(".");
}

std::string randomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string s(8, 'x');
    for (char& c : s)
        c = kLetters[random() % (sizeof kLetters - 1)];
    return s;
}

bool syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool raised(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_acquire);
}

}  // namespace

int systemRename(const char* from, const char* to, unsigned flags) {
    // A plain rename also where the kernel predates renameat2.
    return flags == 0 ? ::rename(from, to) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

int placeFile(const char* from, const char* to, bool replace, RenameCall rename) {
    if (replace)
        return rename(from, to, 0);
    if (rename(from, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system that cannot refuse a rename onto an existing name (or an older
    // kernel): a link can, and the temporary's own name then goes.
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

std::string temporaryPrefix(const fs::path& destination) {
    return (folderOf(destination) / ("." + destination.filename().string() + ".export-")).string();
}

PendingOutput::~PendingOutput() {
    if (fd_ < 0)
        return;
    if (!committed_)
        ::unlink(temporary_.c_str());  // while still locked, so no cleaner races us
    ::close(fd_);
}

bool PendingOutput::create(const fs::path& destination, bool replace) {
    destination_ = destination;
    replace_ = replace;
    std::error_code ec;
    const auto status = fs::status(destination, ec);
    if (fs::is_directory(status)) {
        error_ = destination.string() + " is a folder";
        return false;
    }
    if (fs::exists(status) && !replace) {
        error_ = destination.string() + " exists (--force replaces it)";
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = temporaryPrefix(destination) + randomSuffix();
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            error_ =
                "cannot write in " + folderOf(destination).string() + ": " + std::strerror(errno);
            return false;
        }
        // A cleaner may have taken the new file for a stale one before the lock
        // held: keep it only if the name still leads to it.
        struct stat mine {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
            ::stat(candidate.c_str(), &named) == 0 && mine.st_ino == named.st_ino) {
            fd_ = fd;
            temporary_ = candidate;
            return true;
        }
        ::close(fd);
    }
    error_ = "cannot make a temporary file beside " + destination.string();
    return false;
}

PendingOutput::Commit PendingOutput::commit(const std::atomic<bool>* cancel) {
    if (fd_ < 0)
        return Commit::Failed;
    if (::fsync(fd_) != 0) {
        error_ = "cannot write " + temporary_.string() + ": " + std::strerror(errno);
        return Commit::Failed;
    }
    // The flush is what takes long: an interrupt during it ends here.
    if (raised(cancel)) {
        error_ = kExportInterrupted;
        return Commit::Interrupted;
    }
    if (placeFile(temporary_.c_str(), destination_.c_str(), replace_, rename_) != 0) {
        const int why = errno;
        if (why == EEXIST) {
            error_ = destination_.string() +
                     " appeared during the export; left as it was (--force replaces it)";
            return Commit::Taken;
        }
        error_ = "cannot rename onto " + destination_.string() + ": " + std::strerror(why);
        return Commit::Failed;
    }
    committed_ = true;
    syncFolder(folderOf(destination_));
    // An interrupt during the rename: the output goes again, so that an interrupted
    // export never leaves one.
    if (raised(cancel)) {
        withdraw();
        error_ = kExportInterrupted;
        return Commit::Interrupted;
    }
    return Commit::Done;
}

void PendingOutput::withdraw() {
    struct stat mine {
    }, named{};
    if (::fstat(fd_, &mine) == 0 && ::stat(destination_.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        ::unlink(destination_.c_str());
    syncFolder(folderOf(destination_));
}

int removeStaleTemporaries(const fs::path& destination) {
    const std::string prefix = fs::path(temporaryPrefix(destination)).filename().string();
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(folderOf(destination), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !entry.is_regular_file(ec))
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Locked: an export is writing it now.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(entry.path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

}  // namespace vq
