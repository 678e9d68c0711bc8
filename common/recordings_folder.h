// Where recordings go: the folder "录像文件" beside the program when it runs from a
// build tree or an unpacked folder; for an installed program (in /usr/bin and the
// like), or when the folder beside it cannot be made or written, the same folder
// inside the user's videos folder, else inside the home folder. The recorder makes
// the folder it chooses; the player only looks for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/recording_format.h"

namespace vq {

inline constexpr std::string_view kRecordingsFolderName = "录像文件";

// The folder holding the running executable; empty if it cannot be told.
std::filesystem::path executableFolder();

// True for a folder programs are installed in: /bin, /sbin, /usr/bin, /usr/sbin,
// /usr/games and their /usr/local twins, the helper folders below /usr/lib,
// /usr/libexec (and /usr/local's), and /opt/NAME/bin. Judged on the path alone
// (lexically normalised), so a package unpacked into ROOT/usr/bin is not one.
bool isSystemProgramFolder(const std::filesystem::path& folder);

// Makes `folder` (with its parents) if needed; true when it is a folder this
// process may create files in.
bool makeWritableFolder(const std::filesystem::path& folder);
// What makeWritableFolder would answer, without making anything: `folder` is a
// writable folder, or the nearest part of its path that exists is one.
bool couldMakeWritableFolder(const std::filesystem::path& folder);

using FolderTest = bool (*)(const std::filesystem::path&);

// The first candidate's "录像文件" that passes `usable` (by default: can be made
// and written, and is made); candidates that are empty are skipped, and so is a
// program folder that is a system one, even where this process could write there
// (root). When none passes, the last non-empty one's, as it is.
std::filesystem::path chooseRecordingsFolder(const std::filesystem::path& programFolder,
                                             const std::filesystem::path& videosFolder,
                                             const std::filesystem::path& homeFolder,
                                             FolderTest usable = makeWritableFolder);

// "YYYYMMDDhhmmss" and `extension` (with its dot): how recordings and snapshots
// are named after the time of their picture.
std::string timeStampedName(const RecordTime& time, std::string_view extension);

}  // namespace vq
