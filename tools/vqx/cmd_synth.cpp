// vqx synth: a recording of the synthetic camera, made by the recorder's own
// encoder and writer on a simulated clock (20 pictures a second, no sleeping).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/clock.h"
#include "platform/synthetic_camera.h"
#include "recorder/frame_encoder.h"
#include "tools/vqx/args.h"
#include "tools/vqx/commands.h"
#include "tools/vqx/synth_h263.h"

namespace vq::vqx {
namespace {

// The limits and defaults in this text are repeated by hand in the checks of runSynth, so a change
// to one has to be made in the other.
constexpr const char* kHelp =
    R"(usage: vqx synth OUT.vqx --seconds N [--size WxH] [--format bgr24|yuyv]
       vqx synth OUT.vqx --seconds N --codec h263 [--audio tone|speech|none]

Records N seconds (1 to 36000) of the synthetic camera, a picture every 50 ms,
through the recorder's H.264 encoder and recording writer, without waiting.
The size (default 640x480) has even sides, from 16x16 up to 1920x1080.

  --codec h263   instead: CIF H.263 cut into records at arbitrary byte
                 positions, which the recorder never writes but the player
                 plays, with AMR-NB sound two frames a record (--size and
                 --format do not apply); h264 is the default
  --audio A      the H.263 recording's sound: tone (a steady tone), speech (a
                 spoken phrase, made with espeak-ng and sox) or none (default)
)";

// Sets both the picture timestamps and the clock steps. The picture count uses 1000 /
// kGrabIntervalMs in whole numbers, so the interval has to divide 1000 evenly for the length to
// come out exact.
constexpr uint32_t kGrabIntervalMs = 50;

// The writer names files after their start time; record into a private folder so
// that nothing of the user's is replaced, then move the file to OUT.
struct ScratchFolder {
    // Empty when the folder could not be made; runSynth tests this before it records anything.
    std::filesystem::path path;
    explicit ScratchFolder(const std::filesystem::path& near) {
        std::string pattern = (near / ".vqx-synth-XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in place, so the pattern has to be a
        // writable string and becomes the path afterwards.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    // Runs on every return after the folder was made, so a failed recording is removed as well.
    // The error_code form keeps a failed removal from throwing out of a destructor.
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

int runSynth(int argc, char** argv) {
    Args args(argc, argv);
    if (args.helpAsked()) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (!args.only({"seconds", "size", "format", "codec", "audio"}))
        return fail("synth", args.error(), 2);
    if (args.positional().size() != 1)
        return fail("synth", "expects one output file (try --help)", 2);
    const auto seconds = parseInteger(args.value("seconds").value_or(""), 1, 36000);
    if (!seconds)
        return fail("synth", "--seconds needs a whole number from 1 to 36000", 2);
    const std::string codec = args.value("codec").value_or("h264");
    if (codec != "h264" && codec != "h263")
        return fail("synth", "--codec must be h264 or h263", 2);
    // This branch returns by itself, so --size and --format are accepted with h263 but never read.
    if (codec == "h263") {
        const std::string audio = args.value("audio").value_or("none");
        const SynthSound sound = audio == "tone"     ? SynthSound::Tone
                                 : audio == "speech" ? SynthSound::Speech
                                                     : SynthSound::None;
        // An unknown word has already been mapped to None above, so this test must come before
        // sound is used.
        if (audio != "tone" && audio != "speech" && audio != "none")
            return fail("synth", "--audio must be tone, speech or none", 2);
        std::string error;
        if (!writeH263Recording(args.positional()[0], int(*seconds), sound, error))
            return fail("synth", error);
        return 0;
    }
    if (args.has("audio"))
        return fail("synth", "--audio needs --codec h263", 2);
    const auto size = parseSize(args.value("size").value_or("640x480"));
    if (!size || size->first < 16 || size->first > 1920 || size->second < 16 ||
        size->second > 1080 || size->first % 2 != 0 || size->second % 2 != 0)
        return fail("synth", "--size needs even sides from 16x16 up to 1920x1080", 2);
    const std::string format = args.value("format").value_or("bgr24");
    if (format != "bgr24" && format != "yuyv")
        return fail("synth", "--format must be bgr24 or yuyv", 2);

    const std::filesystem::path out = args.positional()[0];
    const auto parent = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
    // Made beside OUT so that the final rename stays within one folder. Declared before the
    // encoder, it is destroyed after it, when the encoder no longer needs the folder.
    ScratchFolder scratch(parent);
    if (scratch.path.empty())
        return fail("synth", "cannot write in " + parent.string());

    SyntheticFrameSource source(size->first, size->second, format == "yuyv" ? kFourccYuy2 : kBiRgb);
    RecorderState state;
    state.captureFormat.header = source.format();
    state.captureWidth = size->first;
    state.captureHeight = size->second;
    state.recordingsFolder = scratch.path;
    SystemClock system;
    // Starts at the present time but moves only when the loop below advances it, so the recorded
    // times do not depend on how fast the encoding runs.
    ManualClock clock(std::time(nullptr), system.tickMs());

    FrameEncoder encoder(state, clock);
    if (!encoder.openEncoder())
        return fail("synth", "cannot open the H.264 encoder");
    state.recording = 1;
    encoder.setRecordingFile(true);
    if (!encoder.fileOpen())
        return fail("synth", "cannot create a recording in " + scratch.path.string());
    const auto recorded = encoder.filePath();
    // The extra picture closes the last interval: 1 second gives 1 * 20 + 1 = 21 pictures, stamped
    // 0, 50, ... 1000 ms, so first and last stand exactly N seconds apart.
    const uint64_t frames = uint64_t(*seconds) * (1000 / kGrabIntervalMs) + 1;
    for (uint64_t i = 0; i < frames; ++i) {
        const auto data = source.render(i, uint32_t(i * kGrabIntervalMs));
        encoder.encodeFrame(VideoHeader{data, kVhdrDone, uint32_t(i * kGrabIntervalMs)});
        // Not advanced after the last picture, so the file is closed at that picture's own time
        // and not 50 ms later.
        if (i + 1 < frames)
            clock.advanceMs(kGrabIntervalMs);
    }
    state.recording = 0;
    encoder.setRecordingFile(false);
    encoder.closeEncoder();
    // Read only after closeEncoder, so that a failure noted while finishing the file counts too.
    if (state.recordingFailed)
        return fail("synth", "writing the recording failed");

    std::error_code ec;
    // Replaces an OUT that already exists, and only now that the recording is complete. If it
    // fails, the recording goes away with the scratch folder.
    std::filesystem::rename(recorded, out, ec);
    if (ec)
        return fail("synth", out.string() + ": " + ec.message());
    return 0;
}

}  // namespace vq::vqx
