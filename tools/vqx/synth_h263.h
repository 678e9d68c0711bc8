// Recordings as other recorders make them: CIF H.263 video cut into records at
// arbitrary byte positions, with AMR-NB sound a few frames per record. Our own
// recorder never writes these; they exist so the player's H.263 and sound paths
// can be played and tested.
#pragma once

#include <filesystem>
#include <string>

namespace vq::vqx {

enum class SynthSound { None, Tone, Speech };

// Writes `seconds` of it to `out`; false with a one-line `error`.
bool writeH263Recording(const std::filesystem::path& out, int seconds, SynthSound sound,
                        std::string& error);

}  // namespace vq::vqx
