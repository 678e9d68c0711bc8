// The vqx commands. Each takes the words after its name, prints its own help and
// errors, and returns the process exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/recording_format.h"

namespace vq {
class Surface;
}

namespace vq::vqx {

int runSynth(int argc, char** argv);
int runInfo(int argc, char** argv);
int runCheck(int argc, char** argv);
int runUnits(int argc, char** argv);
int runPlay(int argc, char** argv);
int runFrame(int argc, char** argv);
int runThumbnail(int argc, char** argv);
int runExport(int argc, char** argv);
int runAvsync(int argc, char** argv);

// Prints "vqx: MESSAGE" on stderr and returns 1 (or 2 for usage errors).
int fail(const char* command, const std::string& message, int code = 1);

// What every command that opens a recording learns from it first.
struct Recording {
    RecordingFileHeader header;
    bool empty = true;  // no record the player would read
};

// The one verdict of a file, the same in every command: the recording, or nothing
// after printing "vqx: FILE: REASON" (status 1 follows).
std::optional<Recording> judgeRecording(const std::string& path);

// Prints "vqx: FILE: REASON" for a file no command takes and returns 1.
int refuseFile(const std::string& fileAndReason);

// The player engine off screen: seeks to `percent` of the recording (0: none), lets
// the picture settle for one group of pictures and copies the composition, picture
// and time text, into `area`. False when no picture was drawn.
bool drawPictureAt(const std::string& path, int32_t percent, Surface& area);

}  // namespace vq::vqx
