// Small recordings built in memory for the engine's tests.
#pragma once

#include <QGuiApplication>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/record_scanner.h"
#include "common/recording_format.h"
#include "common/surface.h"
#include "platform/synthetic_camera.h"
#include "recorder/frame_encoder.h"
#include "tests/support/test_clocks.h"

namespace vq::testing_support {

struct TestRecord {
    RecordTime time{2026, 12, 15, 9, 30, 0};
    uint32_t tick = 0;
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;
};

inline std::vector<uint8_t> buildRecording(const std::vector<TestRecord>& records,
                                           std::span<const uint8_t> header) {
    std::vector<uint8_t> out(header.begin(), header.end());
    for (const auto& r : records) {
        const auto h =
            makeRecordHeader(r.time, r.tick, uint32_t(r.video.size()), uint32_t(r.audio.size()));
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), r.video.begin(), r.video.end());
        out.insert(out.end(), r.audio.begin(), r.audio.end());
    }
    return out;
}

inline std::vector<uint8_t> buildRecording(const std::vector<TestRecord>& records) {
    const auto header = makeFileHeader(320, 240);
    return buildRecording(records, header);
}

// One recording of the recorder's encoder cut into files as segments are: file k
// holds `pictures[k]` pictures, a picture every 50 ms, and the first picture of
// file k + 1 comes 50 + `pausesMs[k]` ms after the last of file k (no pause when
// `pausesMs` is shorter).
inline std::vector<std::filesystem::path> synthSegments(const std::filesystem::path& folder,
                                                        const std::vector<int>& pictures,
                                                        const std::vector<uint32_t>& pausesMs = {},
                                                        int width = 320, int height = 240) {
    std::filesystem::create_directories(folder);
    av_log_set_level(AV_LOG_ERROR);
    SyntheticFrameSource source(width, height, kBiRgb);
    RecorderState state;
    state.captureFormat.header = source.format();
    state.captureWidth = width;
    state.captureHeight = height;
    state.recordingsFolder = folder;
    ManualClock clock(1765790000, 5000);
    FrameEncoder encoder(state, clock);
    encoder.openEncoder();
    state.recording = 1;
    encoder.setRecordingFile(true);
    std::vector<std::filesystem::path> files{encoder.filePath()};
    uint64_t made = 0;
    for (size_t k = 0; k < pictures.size(); ++k) {
        if (k > 0) {
            clock.advanceMs(k - 1 < pausesMs.size() ? pausesMs[k - 1] : 0);
            encoder.continueInNewFile(clock.localTime());
            files.push_back(encoder.filePath());
        }
        for (int i = 0; i < pictures[k]; ++i, ++made) {
            encoder.encodeFrame(
                VideoHeader{source.render(made, uint32_t(made) * 50), kVhdrDone, 0});
            clock.advanceMs(50);
        }
    }
    state.recording = 0;
    encoder.setRecordingFile(false);
    return files;
}

// A real recording of the synthetic camera, made by the recorder's encoder.
inline std::filesystem::path synthRecording(const std::filesystem::path& folder, int pictures,
                                            int width = 320, int height = 240) {
    return synthSegments(folder, {pictures}, {}, width, height).front();
}

// The records' times of the files, one after another; a file that does not open
// adds none.
inline std::vector<RecordTime> recordTimes(const std::vector<std::filesystem::path>& files) {
    std::vector<RecordTime> times;
    for (const std::filesystem::path& file : files) {
        RecordScanner scanner;
        if (!scanner.open(file))
            continue;
        while (const auto r = scanner.next())
            times.push_back(r->header.time);
    }
    return times;
}

// True when no pixel of `s` has colour: nothing was drawn on a cleared surface.
inline bool allBlack(const Surface& s) {
    auto lock = s.lock();
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if ((s.pixel(x, y) & 0xFFFFFF) != 0)
                return false;
    return true;
}

// Text drawing needs a QGuiApplication for the whole run.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!QGuiApplication::instance())
            app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace vq::testing_support
