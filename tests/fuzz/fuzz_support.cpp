/*
 * Turns a fuzz input into a script of seeks plus an in-memory recording, and puts one process-wide
 * player into a known state to read it. The script is parsed first; starting the player then
 * copies the recording to where the source factory finds it and points the clock at the script.
 * From there the clock steers the run: each sleep asked of it may request a seek or, in the end,
 * the stop. The clock keeps only the script's address, so the script must outlive the run.
 */
#include "tests/fuzz/fuzz_support.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

namespace vq::fuzz {

void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Asking for too much shortens the result: with 10 bytes and 8 already read, take(5) gives 2 and
// leaves the cursor at 10, and the next call gives an empty span.
std::span<const uint8_t> ByteCursor::take(size_t n) {
    const size_t left = empty() ? 0 : bytes_.size() - at_;
    const auto out = bytes_.subspan(at_ < bytes_.size() ? at_ : bytes_.size(), std::min(n, left));
    at_ += out.size();
    return out;
}

PlayScript parseScript(std::span<const uint8_t> input) {
    PlayScript s;
    if (input.size() < kScriptSize)
        return s;
    s.seekCount = input[0] & 3;
    // All three pairs are stored, from bytes 1-2, 3-4 and 5-6, but only the first seekCount are
    // acted on: a first byte of 6 gives 6 & 3 = 2 seeks.
    for (size_t i = 0; i < s.seeks.size(); ++i)
        s.seeks[i] = SeekStep{input[1 + 2 * i], input[2 + 2 * i]};
    s.view = input[7];
    s.file.assign(input.begin() + kScriptSize, input.end());
    return s;
}

void ScriptClock::start(const PlayScript& script, Player& player) {
    script_ = &script;
    player_ = &player;
    sleeps_.store(0, std::memory_order_release);
}

void ScriptClock::sleepMs(uint32_t) {
    // Sleeps count from 1, so a pair with sleep number 0 requests nothing. Pairs naming the same
    // sleep are both requested, in script order.
    const uint32_t n = sleeps_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (!player_ || !script_)
        return;
    for (size_t i = 0; i < script_->seekCount; ++i)
        if (script_->seeks[i].atSleep == n)
            player_->requestSeek(script_->seeks[i].percent);
    if (n >= kMaxSleeps)
        player_->requestStop();
}

// The factory reads file_ when it is called, so an open gets the recording of the latest start.
// clock_ and file_ are declared before player_ and therefore outlive it.
FuzzPlayer::FuzzPlayer()
    : player_(clock_,
              [this](const std::string&) { return std::make_unique<MemorySource>(file_); }) {}

FuzzPlayer& FuzzPlayer::instance() {
    static FuzzPlayer p;
    return p;
}

Player& FuzzPlayer::start(const PlayScript& script) {
    Player& p = player_;
    file_ = script.file;
    clock_.start(script, p);
    p.rings.allocate();
    p.resetCounters();
    p.progressPercent.store(0, std::memory_order_release);
    p.codecChosen.store(0, std::memory_order_release);
    p.h263Mode.store(1, std::memory_order_release);
    p.codedWidth.store(320, std::memory_order_release);
    p.codedHeight.store(240, std::memory_order_release);
    p.setRecordTime({});
    p.paused.store(0, std::memory_order_release);
    p.stopRequested.store(0, std::memory_order_release);
    p.opened.store(1, std::memory_order_release);
    return p;
}

void setUpProcess() {
    static const bool ready = [] {
        av_log_set_level(AV_LOG_QUIET);
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QGuiApplication keeps references to argc and argv, so they must last as long as it does.
        static int argc = 1;
        static char name[] = "vq-fuzz";
        static char* argv[] = {name, nullptr};
        // Kept to the end of the process and never destroyed: at exit Qt's own
        // globals are gone before ours, and the destructor would touch them.
        static QGuiApplication* app = QGuiApplication::instance()
                                          ? nullptr
                                          : std::make_unique<QGuiApplication>(argc, argv).release();
        return app != nullptr || QGuiApplication::instance() != nullptr;
    }();
    (void)ready;
}

}  // namespace vq::fuzz
