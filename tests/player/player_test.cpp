#include "player/engine/player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/byte_order.h"
#include "player/engine/pacing.h"
#include "player/engine/reader.h"
#include "tests/player/recording_builder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace vq::testing_support;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A player reading one in-memory recording under any path.
struct MemoryPlayer {
    explicit MemoryPlayer(std::vector<uint8_t> bytes, Clock& clock)
        : player(clock,
                 [this](const std::string& path) -> std::unique_ptr<ByteSource> {
                     opened.push_back(path);
                     if (beforeRead)
                         beforeRead();
                     return std::make_unique<MemorySource>(file);
                 }),
          file(std::move(bytes)) {}
    Player player;
    std::vector<uint8_t> file;
    std::vector<std::string> opened;  // written by reader threads, read after they end
    std::function<void()> beforeRead;
    std::shared_ptr<Surface> surface = std::make_shared<Surface>(64, 48);

    void open() { player.open("rec.vqx", surface, surface->bounds()); }
    bool readerEnded() {
        return waitFor([&] { return !player.readerRunning(); });
    }
};

std::vector<uint8_t> bytesOf(const FileHeaderBytes& header) {
    return {header.begin(), header.end()};
}

std::vector<TestRecord> evenRecords(int count, size_t videoBytes, uint32_t spacing = 50) {
    std::vector<TestRecord> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        records[i].tick = 1000 + spacing * uint32_t(i);
        records[i].video.assign(videoBytes, uint8_t(i));
    }
    return records;
}

TEST(Player, PacesRecordsByTheirTicks) {
    const uint32_t t = 40'000;
    std::vector<TestRecord> records(6);
    const uint32_t ticks[] = {t, t + 66, t + 5066, t + 5065, t + 5063, t + 5063};
    for (size_t i = 0; i < 6; ++i)
        records[i].tick = ticks[i];
    LoggingClock clock;
    MemoryPlayer m(buildRecording(records), clock);
    m.open();
    ASSERT_TRUE(m.readerEnded());
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{10, 67, 1000, 0, 1000, 1}));
    EXPECT_EQ(m.player.isPlaying(), 0);
}

TEST(Player, ProgressOfAWholeFileEndsBelowAHundred) {
    // 1024 header bytes + 99 records of 1024 bytes = 102,400 bytes.
    LoggingClock clock;
    MemoryPlayer m(buildRecording(evenRecords(99, 1024 - 32)), clock);
    ASSERT_EQ(m.file.size(), 102'400u);
    m.open();
    ASSERT_TRUE(m.readerEnded());
    EXPECT_EQ(m.player.progress(), 99);
}

TEST(Player, SeekStartsAtTheFirstRecordPastThePercent) {
    LoggingClock clock;
    MemoryPlayer m(buildRecording(evenRecords(100, 1024 - 32)), clock);
    m.beforeRead = [&] { m.player.requestSeek(50); };  // pending before the first record
    m.open();
    ASSERT_TRUE(m.readerEnded());
    // 50 % of 103,424 bytes is 51,712: the scan starts at 52,736, the record at 52,224
    // is behind it, so records 51 to 99 are handed on.
    EXPECT_EQ(m.player.rings.video.writeTotal(), 49u * 992);
    EXPECT_EQ(clock.sleeps().front(), 10u);

    // A seek asked for after the end is carried out by the replay before it reads.
    m.beforeRead = nullptr;
    m.player.requestSeek(90);
    m.player.playPause();
    ASSERT_TRUE(m.readerEnded());
    EXPECT_EQ(m.opened.size(), 2u);
    EXPECT_EQ(m.player.rings.video.writeTotal(), 9u * 992);
}

// A request that arrives while the reader takes the previous one is carried out
// next, not cleared along with it.
TEST(Player, ASeekAskedForWhileTheReaderTakesOneIsKept) {
    LoggingClock clock;
    MemoryPlayer m(buildRecording(evenRecords(100, 1024 - 32)), clock);
    m.beforeRead = [&] { m.player.requestSeek(50); };
    m.player.onSeekTaken = [&](int32_t percent) {
        if (percent == 50)
            m.player.requestSeek(90);
    };
    m.open();
    ASSERT_TRUE(m.readerEnded());
    EXPECT_EQ(m.player.seekPercent.load(), 0);
    // Records 91 to 99 only (as in the seek to 90 above), not 51 to 99.
    EXPECT_EQ(m.player.rings.video.writeTotal(), 9u * 992)
        << "records handed on: " << m.player.rings.video.writeTotal() / 992;
}

// Video parts as recorders write them, `bytes` long: for H.264 a unit length, then a
// start code and a slice, IDR or not; for H.263 a picture header, intra or inter.
std::vector<uint8_t> pictureBytes(bool h263, bool key, size_t bytes) {
    std::vector<uint8_t> v(bytes, 0x55);
    const std::vector<uint8_t> head =
        h263 ? std::vector<uint8_t>{0x00, 0x00, 0x80, 0x02, uint8_t(key ? 0x0C : 0x0E)}
             : std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, uint8_t(key ? 0x65 : 0x41)};
    std::copy(head.begin(), head.end(), v.begin());
    if (!h263)
        writeU32le(v, 0, uint32_t(bytes - 4));
    return v;
}

// A seek to 50 % lands on the record of the nearest key picture at or before the
// first record past 50 %, looking back so many records and bytes and no further.
TEST(Player, SeekLandsOnTheNearestKeyPictureWithinTheSearch) {
    constexpr size_t kLarge = 40'000;  // kKeySearchBytes holds 13 such records
    struct Row {
        bool h263;
        size_t videoBytes;
        size_t keyBack;  // records from the landing back to the nearest key picture
        bool found;
    };
    const Row rows[] = {
        {false, 992, 0, true},
        {false, 992, 7, true},
        {false, 992, kKeySearchRecords - 1, true},
        {false, 992, kKeySearchRecords, false},
        {false, kLarge, 13, true},
        {false, kLarge, 14, false},
        {true, 992, 4, true},
        {true, 992, kKeySearchRecords, false},
    };
    for (const Row& r : rows) {
        const size_t count = r.videoBytes == kLarge ? 60 : 100;
        const uint64_t size = kFileHeaderSize + count * (kRecordHeaderSize + r.videoBytes);
        const uint64_t from = kFileHeaderSize + seekOffset(50, size);
        const size_t recordSize = kRecordHeaderSize + r.videoBytes;
        const size_t landing = (from - kFileHeaderSize + recordSize - 1) / recordSize;
        auto records = evenRecords(int(count), r.videoBytes);
        for (size_t i = 0; i < count; ++i)
            records[i].video =
                pictureBytes(r.h263, i == 0 || i == landing - r.keyBack, r.videoBytes);
        auto header = makeFileHeader(320, 240);
        if (r.h263)
            std::copy_n("h263", 4, header.begin());
        LoggingClock clock;
        MemoryPlayer m(buildRecording(records, header), clock);
        m.beforeRead = [&] { m.player.requestSeek(50); };
        m.open();
        ASSERT_TRUE(m.readerEnded());
        const size_t first = r.found ? landing - r.keyBack : landing;
        EXPECT_EQ(m.player.rings.video.writeTotal(), (count - first) * r.videoBytes)
            << (r.h263 ? "H.263" : "H.264") << ", records of " << r.videoBytes
            << " bytes, key picture " << r.keyBack << " records before the landing, record "
            << landing << ": records handed on from "
            << count - m.player.rings.video.writeTotal() / r.videoBytes;
    }
}

TEST(Player, RecordTooLargeForAnyRecorderIsSkippedWhole) {
    auto records = evenRecords(3, 100);
    records[1].video.assign(kRecordBufferSize + 1, 7);
    LoggingClock clock;
    MemoryPlayer m(buildRecording(records), clock);
    m.open();
    ASSERT_TRUE(m.readerEnded());
    EXPECT_EQ(m.player.rings.video.writeTotal(), 200u);  // the two small ones only
    EXPECT_EQ(clock.sleeps().size(), 3u);                // still paced
    EXPECT_EQ(m.player.progress(), 100 * int64_t(m.file.size() - 1024) / int64_t(m.file.size()));

    // The largest body the recorder writes still plays.
    records[1].video.assign(kRecordBufferSize, 7);
    MemoryPlayer largest(buildRecording(records), clock);
    largest.open();
    ASSERT_TRUE(largest.readerEnded());
    EXPECT_EQ(largest.player.rings.video.writeTotal(), 200u + kRecordBufferSize);
}

// The record buffer holds the largest body the recorder writes at the header's size,
// at most that of 1920 x 1080 however large a header claims to be; one byte more is
// stepped over. The VideoRing follows, and a small file after a large one is as ever.
TEST(Player, RecordBufferFollowsTheHeaderSize) {
    struct Case {
        int32_t width, height;
        size_t largest;
    };
    const Case cases[] = {
        {1920, 1080, 1'295'968}, {1280, 720, 575'968}, {8192, 8192, 1'295'968},
        {0, 0, 191'968},         {640, 480, 191'968},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        for (const size_t body : {c.largest, c.largest + 1}) {
            auto records = evenRecords(3, 100);
            records[1].video.assign(body, 7);
            LoggingClock clock;
            MemoryPlayer m(buildRecording(records, makeFileHeader(c.width, c.height)), clock);
            m.open();
            ASSERT_TRUE(m.readerEnded());
            EXPECT_EQ(m.player.rings.video.writeTotal(), 200u + (body == c.largest ? body : 0))
                << "a body of " << body;
            EXPECT_EQ(m.player.recordBodyLimit.load(), c.largest);
            EXPECT_EQ(m.player.rings.video.size(), videoRingSizeFor(c.largest));
            EXPECT_EQ(clock.sleeps().size(), 3u);
        }
    }
}

TEST(Player, BadRecordsAndFilesEndTheReader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        size_t recordsHandedOn;
    };
    auto withYear = [](uint16_t year) {
        auto r = evenRecords(3, 10);
        r[1].time.year = year;
        return buildRecording(r);
    };
    auto withKind = [] {
        auto bytes = buildRecording(evenRecords(3, 10));
        bytes[1024 + 42 + 4] = 0x09;  // second record's kind
        return bytes;
    };
    auto truncated = [] {
        auto bytes = buildRecording(evenRecords(3, 10));
        bytes.resize(bytes.size() - 1);
        return bytes;
    };
    const std::vector<Case> cases = {
        {"year_2011", withYear(2011), 1},
        {"year_2019_now_valid", withYear(2019), 3},
        {"year_2100", withYear(2100), 1},
        {"kind_0x12340009", withKind(), 1},
        {"truncated_body", truncated(), 2},
        {"only_a_header", bytesOf(makeFileHeader(320, 240)), 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        LoggingClock clock;
        MemoryPlayer m(c.file, clock);
        m.open();
        ASSERT_TRUE(m.readerEnded()) << c.name;
        EXPECT_EQ(m.player.rings.video.writeTotal(), 10 * c.recordsHandedOn) << c.name;
        EXPECT_EQ(m.player.isPlaying(), 0) << c.name;
    }
}

TEST(Player, InvalidHeaderShowsTheInvalidFileText) {
    auto header = makeFileHeader(320, 240);
    std::memcpy(header.data(), "H264", 4);  // the tag test minds case
    LoggingClock clock;
    MemoryPlayer m(buildRecording(evenRecords(3, 10), header), clock);
    m.surface = std::make_shared<Surface>(200, 60);
    m.open();
    ASSERT_TRUE(m.readerEnded());
    EXPECT_FALSE(allBlack(*m.surface));
    EXPECT_EQ(m.player.rings.video.writeTotal(), 0u);
    EXPECT_EQ(m.player.codecChosen.load(), 0);
}

TEST(Player, MissingFileEndsQuietly) {
    LoggingClock clock;
    Player player(clock);
    auto surface = std::make_shared<Surface>(64, 48);
    player.open("/nonexistent/dir/rec.vqx", surface, surface->bounds());
    ASSERT_TRUE(waitFor([&] { return !player.readerRunning(); }));
    EXPECT_EQ(player.isPlaying(), 0);
    EXPECT_TRUE(allBlack(*surface));
    player.close();
    EXPECT_EQ(player.videoDecodeThread.load() + player.audioDecodeThread.load() +
                  player.audioOutThread.load() + player.readerThread.load(),
              0);
}

TEST(Player, LongPathsKeepTheirFirst252Characters) {
    LoggingClock clock;
    std::vector<std::string> asked;
    std::mutex m;
    Player player(clock, [&](const std::string& path) -> std::unique_ptr<ByteSource> {
        std::lock_guard lock(m);
        asked.push_back(path);
        return nullptr;
    });
    const std::string path(300, 'a');
    player.open(path, nullptr, Rect{});
    ASSERT_TRUE(waitFor([&] { return !player.readerRunning(); }));
    player.close();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], path.substr(0, 252));
}

TEST(Player, PlayPauseWithoutAFileStartsAReaderThatEndsAtOnce) {
    LoggingClock clock;
    Player player(clock);
    EXPECT_EQ(player.setTarget(nullptr, Rect{}), 0);
    player.playPause();
    ASSERT_TRUE(waitFor([&] { return !player.readerRunning(); }));
    EXPECT_EQ(player.isPlaying(), 0);
    EXPECT_EQ(player.progress(), 0);
    EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{50});
}

TEST(Player, PauseTogglesOnlyWhilePlayingAndNeverStartsASecondReader) {
    // A clock that really waits, so the reader is caught in the middle of the file.
    SystemClock clock;
    MemoryPlayer m(buildRecording(evenRecords(200, 10, 20)), clock);
    m.open();
    ASSERT_TRUE(waitFor([&] { return m.player.isPlaying() != 0; }));
    m.player.playPause();
    EXPECT_EQ(m.player.isPaused(), 1);
    const uint32_t before = m.player.rings.video.writeTotal();
    ASSERT_TRUE(waitFor([&] { return m.player.readerResting.load() == 1; }));
    EXPECT_LE(m.player.rings.video.writeTotal(), before + 10);  // one record may be in flight
    m.player.playPause();
    EXPECT_EQ(m.player.isPaused(), 0);
    m.player.close();
    EXPECT_EQ(m.opened.size(), 1u);
}

// Every sleep lasts until it is cut short, or until the test lets go (so that a
// failing test ends): a reader that cannot be interrupted never gets past one.
class HeldClock final : public Clock {
public:
    uint32_t tickMs() override { return 0; }
    RecordTime localTime() override { return {}; }
    void sleepMs(uint32_t) override {
        begun_.fetch_add(1);
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return letGo_; });
    }
    bool waitMs(uint32_t, WakeSignal& signal, uint64_t seen) override {
        begun_.fetch_add(1);
        signal.waitUntil([&] { return signal.raisedSince(seen) || letGone(); });
        return signal.raisedSince(seen);
    }
    void letGo(WakeSignal& wake) {
        {
            std::lock_guard lock(mutex_);
            letGo_ = true;
        }
        released_.notify_all();
        wake.raise();
    }
    int begun() const { return begun_.load(); }

private:
    bool letGone() {
        std::lock_guard lock(mutex_);
        return letGo_;
    }
    std::atomic<int> begun_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    bool letGo_ = false;
};

// Runs close() on a thread of its own; false when it has not returned within 10 s.
bool closesWithinTenSeconds(Player& player, std::thread& closer, std::atomic<bool>& closed) {
    closer = std::thread([&] {
        player.close();
        closed = true;
    });
    return waitFor([&] { return closed.load(); }, 10'000);
}

TEST(Player, ASeekOrAStopEndsThePacingSleepAtOnce) {
    HeldClock clock;
    MemoryPlayer m(buildRecording(evenRecords(100, 1024 - 32)), clock);
    std::atomic<int32_t> taken{0};
    m.player.onSeekTaken = [&](int32_t percent) { taken = percent; };
    m.open();
    ASSERT_TRUE(waitFor([&] { return clock.begun() == 1; }));  // before the first record
    m.player.requestSeek(50);
    // The record it waited for is handed on, the seek taken and the next record waited for.
    EXPECT_TRUE(waitFor([&] { return taken.load() == 50 && clock.begun() == 2; }, 10'000));
    std::thread closer;
    std::atomic<bool> closed{false};
    EXPECT_TRUE(closesWithinTenSeconds(m.player, closer, closed));
    clock.letGo(m.player.paceCut);
    closer.join();
    // The seek emptied the ring, and the record waited for at the stop was dropped.
    EXPECT_EQ(m.player.rings.video.writeTotal(), 0u);
}

// A seek given with the open is taken before the first record: nothing before it is read,
// however fast the reader would have read the file to its end.
TEST(Player, ASeekGivenWithTheOpenComesBeforeTheFirstRecord) {
    LoggingClock clock;
    MemoryPlayer m(buildRecording(evenRecords(100, 1024 - 32)), clock);
    std::atomic<uint64_t> writtenAtSeek{~uint64_t{0}};
    m.player.onSeekTaken = [&](int32_t) { writtenAtSeek = m.player.rings.video.writeTotal(); };
    m.player.open("rec.vqx", m.surface, m.surface->bounds(), 50);
    ASSERT_TRUE(m.readerEnded());
    EXPECT_EQ(writtenAtSeek.load(), 0u);
    EXPECT_LE(m.player.rings.video.writeTotal(), 51u * (1024 - 32));
    EXPECT_GT(m.player.rings.video.writeTotal(), 0u);
}

// While paused the reader waits for the resume instead of sleeping on the clock, and
// a resume lets it go on at once.
TEST(Player, APausedReaderWaitsForTheResume) {
    GatedClock clock;
    MemoryPlayer m(buildRecording(evenRecords(5, 10)), clock);
    m.open();
    ASSERT_TRUE(waitFor([&] { return clock.begun() == 1 && m.player.isPlaying(); }));
    m.player.playPause();
    clock.allow(1);  // the first record is handed on; then the pause is seen
    ASSERT_TRUE(waitFor([&] { return m.player.readerResting.load() == 1; }));
    EXPECT_EQ(m.player.rings.video.writeTotal(), 10u);
    EXPECT_EQ(clock.begun(), 1u);  // no sleep while paused
    m.player.playPause();
    EXPECT_TRUE(waitFor([&] { return clock.begun() == 2; }));
    clock.allowAll();
    m.player.close();
}

// A close that comes while the reader reads the file header: the codec it chooses
// must not outlive it, or the next file (say H.264 after H.263) would be decoded
// with the codec of this one, and nothing drawn.
TEST(Player, AReaderStoppedWhileItReadsTheHeaderLeavesNoCodecChosen) {
    LoggingClock clock;
    MemoryPlayer m(buildRecording(evenRecords(3, 10)), clock);
    m.beforeRead = [&] { waitFor([&] { return m.player.stopRequested.load() != 0; }, 10'000); };
    m.open();
    m.player.close();
    EXPECT_EQ(m.player.codecChosen.load(), 0);
}

TEST(Player, SetTargetAfterOpenReplacesTheSurface) {
    LoggingClock clock;
    MemoryPlayer m(buildRecording(evenRecords(3, 10)), clock);
    m.open();
    auto next = std::make_shared<Surface>(80, 60);
    EXPECT_EQ(m.player.setTarget(next, next->bounds()), 1);
    EXPECT_EQ(m.player.target().surface, next);
    m.player.close();
    EXPECT_EQ(m.player.setTarget(m.surface, m.surface->bounds()), 0);
}

}  // namespace
}  // namespace vq
