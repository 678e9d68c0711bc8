// The file an export writes into: a hidden temporary beside the destination,
// locked while it is written and renamed onto the destination only when it is
// complete, so the destination is never seen half written. A temporary whose
// export was killed is no longer locked; the next export to the same
// destination removes it.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace vq {

// What an export that was interrupted says, wherever the interrupt fell.
inline constexpr const char* kExportInterrupted = "interrupted; nothing written";

// renameat2 in the working folder: 0, or -1 with errno.
using RenameCall = int (*)(const char* from, const char* to, unsigned flags);
int systemRename(const char* from, const char* to, unsigned flags);

// Gives the file `from` the name `to`. Without `replace` an existing `to` stays
// (errno EEXIST), also one made an instant before: where the file system cannot
// rename so, by a link, which never replaces, and an unlink. 0, or -1 with errno.
int placeFile(const char* from, const char* to, bool replace, RenameCall rename = systemRename);

class PendingOutput {
public:
    // `rename` is the system's but in tests.
    explicit PendingOutput(RenameCall rename = systemRename) : rename_(rename) {}
    ~PendingOutput();  // removes the temporary unless committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Makes the temporary. Refuses a destination that exists unless `replace`;
    // false with error().
    bool create(const std::filesystem::path& destination, bool replace);
    const std::filesystem::path& path() const { return temporary_; }

    enum class Commit {
        Done,
        Taken,        // the destination appeared meanwhile and was left as it was
        Interrupted,  // `cancel` was raised: no destination, no temporary
        Failed,
    };
    // Flushes the temporary to the disk and renames it onto the destination; a
    // `cancel` raised before it returns leaves no destination (nor, once the rename
    // has replaced one, the old file). error() says why not.
    Commit commit(const std::atomic<bool>* cancel = nullptr);
    const std::string& error() const { return error_; }

private:
    // Takes the committed file's name away again, if it is still ours.
    void withdraw();

    RenameCall rename_;
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    bool replace_ = false;
    int fd_ = -1;  // holds the lock that tells a running export from a killed one
    bool committed_ = false;
    std::string error_;
};

// "FOLDER/.NAME.export-": what the temporaries of `destination` begin with.
std::string temporaryPrefix(const std::filesystem::path& destination);

// Removes the temporaries of `destination` that no running export holds; returns
// how many went.
int removeStaleTemporaries(const std::filesystem::path& destination);

}  // namespace vq
