// Exporting a recording to an MP4, Matroska or 3GP file without decoding it: one
// walk through the file learns each picture's order, key and capture tick, the
// times are planned, and a second walk writes the pictures, the sound and the
// wall-clock time as a text track into a temporary file that becomes the output
// only when complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/export/container.h"
#include "common/record_time.h"
#include "common/recording_format.h"

namespace vq {

// Where a cut begins or ends: a wall-clock time the records carry, a time of day
// on the recording's own day, or seconds after the first picture. An end is the
// moment the cut ends before.
struct CutPoint {
    std::optional<RecordTime> wallClock;
    std::optional<TimeOfDay> timeOfDay;
    int64_t offsetMs = 0;
    std::string text;  // as the user typed it
};

// "2026-12-16 07:54:10", "07:54:10", or seconds such as "12" or "12.5"; nothing if
// none of them.
std::optional<CutPoint> parseCutPoint(std::string_view text);

struct ExportRequest {
    // A recording, or a folder of them: those holding part of the span between
    // `from` and `to` (times of the clock or of day, not seconds) are joined.
    std::filesystem::path input;
    // The file to write; when empty, the input's name with the container's
    // extension in `folder`.
    std::filesystem::path output;
    std::filesystem::path folder;
    // None: from the output's extension, or in a folder the one for the recording
    // (defaultContainer).
    std::optional<Container> container;
    std::optional<CutPoint> from;
    std::optional<CutPoint> to;
    bool replace = false;  // an existing output is replaced only when asked
};

// Reading learns the pictures, writing copies them, finishing completes the file
// (with the index moved to the front) and flushes it to the disk.
enum class ExportPhase { Reading, Writing, Finishing };

struct ExportHooks {
    // Bytes of the input done so far of `total`, now and then.
    std::function<void(ExportPhase, uint64_t done, uint64_t total)> progress;
    const std::atomic<bool>* cancel = nullptr;  // raised: stop, write nothing
};

struct ExportResult {
    // 0: all exported; 1: the input is damaged (what was readable is exported) or
    // the export failed; 2: refused, nothing written (also for an output that
    // appeared while the export ran).
    int exitCode = 0;
    std::string message;  // one line when something is to be said
    std::filesystem::path written;
    uint64_t pictures = 0;
    int64_t durationMs = 0;
};

ExportResult exportRecording(const ExportRequest& request, const ExportHooks& hooks = {});

}  // namespace vq
