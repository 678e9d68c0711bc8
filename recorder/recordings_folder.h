// Where recordings go: the folder "录像文件" beside the program, or, when that
// cannot be made or written (an installed program in /usr/local/bin), the same
// folder inside the user's videos folder, else inside the home folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace vq {

inline constexpr std::string_view kRecordingsFolderName = "录像文件";

// The folder holding the running executable; empty if it cannot be told.
std::filesystem::path executableFolder();

// Makes `folder` (with its parents) if needed; true when it is a folder this
// process may create files in.
bool makeWritableFolder(const std::filesystem::path& folder);

// The first candidate's "录像文件" that can be made and written; candidates that
// are empty are skipped. When none can, the last non-empty one's, as it is.
std::filesystem::path chooseRecordingsFolder(const std::filesystem::path& programFolder,
                                             const std::filesystem::path& videosFolder,
                                             const std::filesystem::path& homeFolder);

}  // namespace vq
