/*
 * Picks the folder recordings go into and makes names from times. chooseRecordingsFolder tries up
 * to three base folders in order and asks `usable` about each; the default test creates the
 * folder, so choosing can change the disk, while couldMakeWritableFolder only looks.
 * isSystemProgramFolder compares paths without touching the disk and rules out the first base for
 * an installed program. File-system errors come back as false or an empty path.
 */
#include "common/recordings_folder.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <iterator>
#include <system_error>

namespace vq {

namespace fs = std::filesystem;

fs::path executableFolder() {
    std::error_code error;
    // On Linux this link points at the running executable's file.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
}

namespace {

// "/usr/bin/" and "/usr/bin/." are "/usr/bin".
fs::path withoutTrailingSeparator(const fs::path& folder) {
    // Normalising turns "/usr/bin/." into "/usr/bin/", whose file name is empty; taking the parent
    // then drops the slash. The root stays as it is.
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// Compares whole path parts: from "/usr/lib", "/usr/lib/x" gives "x" and is below, while
// "/usr/library" gives "../library" and is not. The base itself gives "." and is not below either.
bool isBelow(const fs::path& folder, const fs::path& base) {
    const fs::path rest = folder.lexically_relative(base);
    return !rest.empty() && *rest.begin() != ".." && rest != ".";
}

}  // namespace

bool isSystemProgramFolder(const fs::path& folder) {
    static const std::array<fs::path, 8> kProgramFolders = {
        "/bin",           "/sbin",           "/usr/bin",   "/usr/sbin",
        "/usr/local/bin", "/usr/local/sbin", "/usr/games", "/usr/local/games"};
    static const std::array<fs::path, 4> kHelperRoots = {"/usr/lib", "/usr/libexec",
                                                         "/usr/local/lib", "/usr/local/libexec"};
    if (!folder.is_absolute())
        return false;
    const fs::path f = withoutTrailingSeparator(folder);
    for (const fs::path& p : kProgramFolders)
        if (f == p)
            return true;
    for (const fs::path& root : kHelperRoots)
        if (f == root || isBelow(f, root))
            return true;
    // /opt/NAME/bin, where an add-on package keeps its programs.
    const fs::path rest = f.lexically_relative("/opt");
    // Exactly two parts are wanted: "/opt/bin" leaves one and "/opt/NAME/lib/bin" three, so
    // neither counts.
    return isBelow(f, "/opt") && std::distance(rest.begin(), rest.end()) == 2 &&
           rest.filename() == "bin";
}

bool makeWritableFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // The folder's state decides, not the error from creating it. Adding a file to a folder takes
    // both write and search permission.
    return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool couldMakeWritableFolder(const fs::path& folder) {
    std::error_code error;
    fs::path existing = folder;
    while (!existing.empty() && !fs::exists(existing, error)) {
        // The root is its own parent, so without this test the climb would never end there.
        if (error || existing == existing.parent_path())
            return false;
        existing = existing.parent_path();
    }
    return !existing.empty() && fs::is_directory(existing, error) &&
           ::access(existing.c_str(), W_OK | X_OK) == 0;
}

fs::path chooseRecordingsFolder(const fs::path& programFolder, const fs::path& videosFolder,
                                const fs::path& homeFolder, FolderTest usable) {
    const fs::path name(kRecordingsFolderName);
    const fs::path besideProgram =
        isSystemProgramFolder(programFolder) ? fs::path() : programFolder;
    fs::path last;
    // Stops at the first usable folder, so the default test does not create the later ones.
    for (const fs::path* base : {&besideProgram, &videosFolder, &homeFolder}) {
        if (base->empty())
            continue;
        last = *base / name;
        if (usable(last))
            return last;
    }
    // Empty when all three bases were empty.
    return last;
}

std::string timeStampedName(const RecordTime& t, std::string_view extension) {
    // Six 16-bit fields print at most 30 digits, so the stamp fits with its terminator whatever
    // the values.
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return stamp + std::string(extension);
}

}  // namespace vq
