// FFmpeg's own log, kept off standard error by the programs: the decoders complain
// of damaged recordings and of pictures after a seek, which the programs handle and
// tell of themselves, and the encoder reports statistics. --verbose lets it through.
#pragma once

extern "C" {
#include <libavutil/log.h>
}

namespace vq {

// Before any FFmpeg work starts: the level is process-wide.
inline void letFfmpegLog(bool verbose) {
    av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_QUIET);
}

}  // namespace vq
