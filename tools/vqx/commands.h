// The vqx commands. Each takes the words after its name, prints its own help and
// errors, and returns the process exit code.
#pragma once

#include <cstdint>
#include <string>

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

// Prints "vqx: MESSAGE" on stderr and returns 1 (or 2 for usage errors).
int fail(const char* command, const std::string& message, int code = 1);

// The player engine off screen: seeks to `percent` of the recording (0: none), lets
// the picture settle for one group of pictures and copies the composition, picture
// and time text, into `area`. False when no picture was drawn.
bool drawPictureAt(const std::string& path, int32_t percent, Surface& area);

}  // namespace vq::vqx
