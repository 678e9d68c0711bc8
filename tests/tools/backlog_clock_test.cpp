// The clock of `vqx play --fast`: the reader waits while the decoder has a backlog,
// but never for ever for a decoder that never opened.
#include "tools/vqx/backlog_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vq::vqx {
namespace {

using std::chrono::milliseconds;

struct BacklogCase {
    const char* name;
    bool decoderOpen;
    milliseconds bound;
    bool decoderTakes;  // the backlog is taken down while the reader waits
    bool givesUp;
};

class Backlog : public testing::TestWithParam<BacklogCase> {};

TEST_P(Backlog, TheReaderWaitsForTheDecoderButNotForOneThatNeverOpened) {
    const auto& c = GetParam();
    ManualClock engineClock(0, 0);
    EngineState engine(engineClock, openFileSource, {});
    ASSERT_TRUE(engine.rings.allocate());
    const std::vector<uint8_t> part(64 * 1024, 0);
    while (engine.rings.videoUnread() <= BacklogClock::kBacklogBytes)
        ASSERT_TRUE(engine.rings.appendVideo(part));
    engine.decodersReady.store(c.decoderOpen ? 1 : 0);
    BacklogClock clock(c.bound);
    clock.engine = &engine;

    std::atomic<bool> returned{false};
    WakeSignal ended;
    std::thread reader([&] {
        clock.sleepMs(10);
        returned.store(true, std::memory_order_release);
        ended.raise();
    });
    if (c.decoderTakes) {
        engine.rings.advanceVideoRead(uint32_t(engine.rings.videoUnread()));
        engine.observerWake.raise();
    }
    // Ends at the reader's return; a reader waiting for ever is freed by a stop.
    const bool done = ended.waitUntilFor(std::chrono::seconds(30), [&] { return returned.load(); });
    if (!done)
        engine.requestStop();
    reader.join();
    EXPECT_TRUE(done) << "the reader still waited after 30 s";
    EXPECT_EQ(clock.decoderNeverOpened(), c.givesUp);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Backlog,
    testing::Values(BacklogCase{"decoder_never_opens", false, milliseconds(50), false, true},
                    BacklogCase{"backlog_taken_before_the_bound", false, std::chrono::hours(1),
                                true, false},
                    // An open decoder is waited for as long as it takes.
                    BacklogCase{"open_decoder_has_no_bound", true, milliseconds(0), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::vqx
