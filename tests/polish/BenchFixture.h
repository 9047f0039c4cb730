#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cloud/CloudFixture.h"
#include "polish/PolishBench.h"
#include "support/FakeSystemLanguageModel.h"

namespace tolvane::testing {

// Each reading moves the clock by `step`: the bench reads it once before and once after every
// call, so every call measures exactly one step.
class SteppingClock final : public ContinuousClockSource {
public:
    explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
    ContinuousInstant now() const override { return now_ += step_; }

private:
    std::chrono::milliseconds step_;
    mutable ContinuousInstant now_{};
};

inline std::string readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing " + path.toStdString() + ">";
    return file.readAll().toStdString();
}

// The expected outputs live beside the tests; TOLVANE_UPDATE_GOLDEN=1 rewrites them from the
// actual ones, to be read over before they are committed.
inline std::string golden(const std::string& name, const std::string& actual) {
    const QString path = QStringLiteral(TOLVANE_BENCH_GOLDEN_DIR "/") + QString::fromStdString(name);
    if (std::getenv("TOLVANE_UPDATE_GOLDEN")) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::fromStdString(actual));
    }
    return readText(path);
}

// Both cloud fakes, a system model, and a bench environment whose pacing waits only for the
// test and whose calls each take 1840 ms of its clock.
class BenchFixture : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        environment.broker = brokerClient;
        environment.systemModel = systemModel;
        environment.sleeps = pacingSleeps;
        environment.clock = std::make_shared<SteppingClock>(std::chrono::milliseconds(1840));
        environment.reportPath = (folder.path() + QStringLiteral("/tolvane-polish-bench.md")).toStdString();
    }

    // Runs a bench task, ending each pacing wait as soon as it begins; the network fakes run on
    // the same loop, in real time.
    template <class T> T drive(QCoro::Task<T> task) {
        struct Outcome {
            std::optional<T> value;
            std::exception_ptr error;
            bool done = false;
        };
        auto outcome = std::make_shared<Outcome>();
        auto wrapper = [](QCoro::Task<T> t, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
            try {
                o->value.emplace(co_await std::move(t));
            } catch (...) {
                o->error = std::current_exception();
            }
            o->done = true;
        };
        auto running = wrapper(std::move(task), outcome);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!outcome->done) {
            if (std::chrono::steady_clock::now() > giveUp)
                throw std::runtime_error("the bench did not finish");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (pacingSleeps->pendingSleeps() > 0)
                pacingSleeps->advance(PolishBench::pacing);
        }
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    std::size_t cleanupRequests() const {
        std::size_t count = 0;
        for (const auto& request : broker.requests)
            count += request.path.endsWith(QStringLiteral("/cleanup")) ? 1 : 0;
        return count;
    }

    QTemporaryDir folder;
    std::shared_ptr<FakeSystemLanguageModel> systemModel = std::make_shared<FakeSystemLanguageModel>();
    std::shared_ptr<ManualSleepSource> pacingSleeps = std::make_shared<ManualSleepSource>();
    PolishBench::Environment environment;
};

} // namespace tolvane::testing
