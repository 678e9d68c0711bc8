// A QApplication for the whole run of a window test (offscreen by default).
#pragma once

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace vq::testing_support {

class WidgetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        previous_ = qInstallMessageHandler(quietHandler);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // The offscreen platform says so each time a window is shaped or raised.
    static void quietHandler(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
        if (!message.startsWith(QLatin1String("This plugin does not support")))
            previous_(type, context, message);
    }

    static inline QtMessageHandler previous_ = nullptr;
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Polls `pred` every millisecond, handling the GUI's events meanwhile.
template <typename Pred>
bool waitWithEvents(Pred pred, int timeoutMs = 10'000) {
    for (int waited = 0; waited < timeoutMs; ++waited) {
        QCoreApplication::processEvents();
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

}  // namespace vq::testing_support
