/*
 * Picks the recordings folder by actually creating it under each base in turn, so a successful
 * choice already exists on disk.
 */
#include "recorder/recordings_folder.h"

#include <unistd.h>

#include <system_error>

namespace vq {

namespace fs = std::filesystem;

fs::path executableFolder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
}

bool makeWritableFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // Creation errors are ignored because this check decides; adding files to a directory needs
    // both write and search permission.
    return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

fs::path chooseRecordingsFolder(const fs::path& programFolder, const fs::path& videosFolder,
                                const fs::path& homeFolder) {
    const fs::path name(kRecordingsFolderName);
    fs::path last;
    for (const fs::path* base : {&programFolder, &videosFolder, &homeFolder}) {
        // An empty base would yield a relative path, landing in the current directory.
        if (base->empty())
            continue;
        last = *base / name;
        if (makeWritableFolder(last))
            return last;
    }
    return last;
}

}  // namespace vq
