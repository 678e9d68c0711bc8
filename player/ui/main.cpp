// vqplay: plays .vqx recordings in the skinned player window.
#include <QApplication>

#include <atomic>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "common/clock.h"
#include "common/ffmpeg_log.h"
#include "common/ui_language.h"
#include "platform/audio_out.h"
#include "player/engine/player.h"
#include "player/ui/command_line.h"
#include "player/ui/player_window.h"
#include "player/ui/skin.h"

namespace {

int fail(const std::string& message, const char* hint = " (try --help)") {
    std::fprintf(stderr, "vqplay: %s%s\n", message.c_str(), hint);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const vq::PlayerOptions options = vq::parsePlayerOptions(std::span(argv, size_t(argc)));
    if (!options.error.empty())
        return fail(options.error);
    if (options.help)
        return std::fputs(vq::kPlayerHelp, stdout), 0;
    if (options.version)
        return std::printf("vqplay %s\n", VQ_VERSION), 0;
    std::string audioError;
    if (!vq::makeAudioOut(options.audio, &audioError))
        return fail(audioError);
    // The engine keeps the path as given; make it absolute so it does not depend on
    // the working directory and is judged by its full length. A file refused here is
    // said in the window too: opened from a file manager, stderr is seen by nobody.
    std::string file;
    const char* refusal = nullptr;
    int32_t startPercent = 0;
    if (options.at.year != 0) {
        const vq::RecordingAt found = vq::findRecordingAt(options.file, options.at);
        if (!found.problem.empty()) {
            fail(found.problem, "");
            refusal = found.notice;
        } else {
            file = found.absolute;
            startPercent = found.percent;
        }
    } else if (!options.file.empty()) {
        const vq::RecordingPath checked = vq::checkRecordingPath(options.file);
        if (!checked.problem.empty()) {
            fail("cannot play " + options.file + ": " + checked.problem, "");
            refusal = checked.notice;
        } else {
            file = checked.absolute;
        }
    }

    vq::letFfmpegLog(options.verbose);
    vq::letSoundLibrariesLog(options.verbose);

    QApplication app(argc, argv);
    vq::installUiLanguage(vq::chooseUiLanguage());
    vq::SystemClock clock;
    // Each recording opens the device again: a missing one is told once, and
    // none at all, as asked for, is no news. Set by the audio output threads.
    auto told = std::make_shared<std::atomic<bool>>(options.audio == "none");
    auto openAudio = [name = options.audio, told] {
        return vq::tellingFailedOpens(vq::makeAudioOut(name), [told](const std::string& why) {
            if (!told->exchange(true, std::memory_order_acq_rel))
                std::fprintf(stderr, "vqplay: playing without sound: %s\n", why.c_str());
        });
    };
    vq::Player player(clock, vq::openFileSource, openAudio);
    vq::PlayerSkin skin(player);
    vq::PlayerWindow window(player, skin, clock);
    const auto layout = options.layout == "framed"       ? vq::LayoutMode::Framed
                        : options.layout == "fullscreen" ? vq::LayoutMode::FullScreen
                                                         : vq::LayoutMode::Phone;
    if (refusal)
        window.showNotice(vq::translatedUtf8("vqplay", refusal));
    const int result = window.runAt(file, layout, startPercent, options.at);
    return refusal ? 2 : result;
}
