// Doubles for the recorder's tests: a dialog link that remembers what was posted,
// a camera that forwards to a test's ScriptedCamera (and can hold its connection
// open), a private folder, and the Qt application text drawing needs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "recorder/dialog_link.h"
#include "tests/support/scripted_camera.h"

namespace vq::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Posted {
    uint32_t message = 0;
    int32_t wParam = 0;
    int32_t lParam = 0;
    bool operator==(const Posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Posted& p) {
    return out << "{" << p.message << ", " << p.wParam << ", " << p.lParam << "}";
}

class FakeDialogLink final : public DialogLink {
public:
    void postMessage(uint32_t message, int32_t wParam, int32_t lParam) override {
        const Posted p{message, wParam, lParam};
        if (onPost)
            onPost(p);  // on the posting thread, before anyone can see the message
        std::scoped_lock hold(mutex_);
        posted_.push_back(p);
        changed_.notify_all();
    }
    Surface& display() override { return display_; }
    void displayChanged() override { displayChanges.fetch_add(1); }
    void report(std::string_view line) override {
        std::scoped_lock hold(mutex_);
        reported_.emplace_back(line);
    }
    std::vector<std::string> reported() const {
        std::scoped_lock hold(mutex_);
        return reported_;
    }

    std::vector<Posted> posted() const {
        std::scoped_lock hold(mutex_);
        return posted_;
    }
    bool waitFor(uint32_t message, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, timeout, [&] {
            for (const Posted& p : posted_)
                if (p.message == message)
                    return true;
            return false;
        });
    }

    std::function<void(const Posted&)> onPost;  // set before any thread posts
    std::atomic<int> displayChanges{0};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Posted> posted_;
    std::vector<std::string> reported_;
    Surface display_{kDisplayWidth, kDisplayHeight};
};

// Hands every request to a ScriptedCamera the test keeps. Its connect can be held
// until the test opens the gate, to act while the camera is still connecting.
class ForwardingCamera final : public CameraDriver {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = true;
        void waitEntered() {
            std::unique_lock hold(mutex);
            changed.wait(hold, [&] { return entered; });
        }
        void release() {
            std::scoped_lock hold(mutex);
            open = true;
            changed.notify_all();
        }
    };

    // `grabs`, when given, counts the grabs done, for a test thread to wait on.
    ForwardingCamera(ScriptedCamera& to, Gate* gate = nullptr,
                     std::atomic<uint64_t>* grabs = nullptr)
        : to_(to), gate_(gate), grabs_(grabs) {}

    bool connect(int driverIndex) override {
        if (gate_) {
            std::unique_lock hold(gate_->mutex);
            gate_->entered = true;
            gate_->changed.notify_all();
            gate_->changed.wait(hold, [&] { return gate_->open; });
        }
        return to_.connect(driverIndex);
    }
    bool disconnect() override { return to_.disconnect(); }
    bool getCaps(CaptureDriverCaps& caps) override { return to_.getCaps(caps); }
    bool getSequenceSetup(CaptureParms& p) override { return to_.getSequenceSetup(p); }
    bool setSequenceSetup(const CaptureParms& p) override { return to_.setSequenceSetup(p); }
    bool getVideoFormat(CaptureFormat& f) override { return to_.getVideoFormat(f); }
    bool setVideoFormat(CaptureFormat& f) override { return to_.setVideoFormat(f); }
    bool setPreview(bool on) override { return to_.setPreview(on); }
    bool setPreviewRate(uint32_t ms) override { return to_.setPreviewRate(ms); }
    bool setOverlay(bool on) override { return to_.setOverlay(on); }
    bool setFrameCallback(FrameCallback c) override { return to_.setFrameCallback(std::move(c)); }
    std::vector<FrameSize> frameSizes() override { return to_.frameSizes(); }
    bool grabFrame() override {
        const bool ok = to_.grabFrame();
        if (grabs_)
            grabs_->fetch_add(1, std::memory_order_release);
        return ok;
    }
    GrabFault grabFault() const override { return to_.grabFault(); }
    int grabError() const override { return to_.grabError(); }
    bool stop() override { return to_.stop(); }

private:
    ScriptedCamera& to_;
    Gate* gate_;
    std::atomic<uint64_t>* grabs_;
};

// A fresh folder per test, removed afterwards.
inline fs::path makeTestFolder(const std::string& area) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const fs::path folder =
        fs::temp_directory_path() / ("vq-" + area + "-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline std::vector<fs::path> recordingsIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".vqx")
            out.push_back(entry.path());
    return out;
}

// Polls `done` until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One Qt application of type App for the whole run, on the offscreen platform;
// the encoder keeps its statistics to itself.
template <typename App>
class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        av_log_set_level(AV_LOG_ERROR);
        if (!QCoreApplication::instance())
            app_ = std::make_unique<App>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<App> app_;
};

}  // namespace vq::testing_support
