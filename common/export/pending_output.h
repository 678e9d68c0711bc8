// The file an export writes into: a hidden temporary beside the destination,
// locked while it is written and renamed onto the destination only when it is
// complete, so the destination is never seen half written. A temporary whose
// export was killed is no longer locked; the next export to the same
// destination removes it.
#pragma once

#include <filesystem>
#include <string>

namespace vq {

class PendingOutput {
public:
    PendingOutput() = default;
    ~PendingOutput();  // removes the temporary unless committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Makes the temporary. Refuses a destination that exists unless `replace`;
    // false with error().
    bool create(const std::filesystem::path& destination, bool replace);
    const std::filesystem::path& path() const { return temporary_; }
    // Flushes the temporary to the disk and renames it onto the destination.
    bool commit();
    const std::string& error() const { return error_; }

private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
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
