#include "dictation/RecoveryTranscriber.h"

#include <chrono>
#include <exception>

#include <QCoreApplication>
#include <QTimer>

#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "base/async/TaskHandle.h"

namespace tolvane {

namespace {

// The longest the frames of a recording are sent back to back before the loop turns.
constexpr auto sendingSlice = std::chrono::milliseconds(4);

// (seconds + attoseconds ÷ 10^18) × 1000 of a continuous-clock duration.
double millisecondsSince(const ContinuousClockSource& clock, ContinuousInstant start) {
    return millisecondsBetween(start, clock.now());
}

QCoro::Task<void> cancelEngine(std::shared_ptr<SpeechProvider> provider) {
    co_await provider->cancel();
}

} // namespace

QCoro::Task<void> RecoveryTranscriber::letTheLoopTurn() {
    Resolution<void> turned;
    QTimer::singleShot(0, QCoreApplication::instance(), [turned]() mutable { turned.resolve(); });
    try {
        co_await turned.value();
    } catch (...) {
        // The loop ended before it turned: whoever waits goes on and finds its stop.
    }
}

QCoro::Task<RecoveryTranscriber::Attempt>
RecoveryTranscriber::transcribe(std::shared_ptr<SpeechProvider> provider, CapturedAudioSession audio,
                                DictationRequest request, std::vector<std::string> hints,
                                std::shared_ptr<ContinuousClockSource> clock, std::stop_token token) {
    // Engine calls take no token, so a stop cancels the engine itself, which ends whichever
    // call is blocked. Posted, so the engine is never re-entered from inside the stopper.
    std::stop_callback cancelOnStop(token, [provider] {
        QTimer::singleShot(0, QCoreApplication::instance(), [provider] {
            TaskHandle::start([provider](std::stop_token) { return cancelEngine(provider); },
                              "recovery-engine-cancel");
        });
    });

    Attempt attempt;
    std::exception_ptr failure;
    try {
        throwIfCancelled(token);
        auto started = clock->now();
        co_await provider->start(std::move(request), std::move(hints));
        attempt.connectMilliseconds = millisecondsSince(*clock, started);

        started = clock->now();
        // An engine that takes frames at once would have a minute's sent in one turn of the
        // loop: it turns every few milliseconds, so a key down meanwhile is heard at once.
        auto slice = std::chrono::steady_clock::now();
        for (const auto& frame : audio.frames) {
            throwIfCancelled(token);
            co_await provider->send(frame);
            if (std::chrono::steady_clock::now() - slice > sendingSlice) {
                co_await letTheLoopTurn();
                slice = std::chrono::steady_clock::now();
            }
        }
        attempt.frameSendMilliseconds = millisecondsSince(*clock, started);

        throwIfCancelled(token);
        started = clock->now();
        attempt.text = co_await provider->finish();
        attempt.finalizeMilliseconds = millisecondsSince(*clock, started);

        throwIfCancelled(token);
        attempt.measuredCostUSD = co_await provider->reportedCostUSD();
        co_await provider->close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await provider->cancel();
        std::rethrow_exception(failure);
    }
    Attempt result = attempt;
    co_return result;
}

} // namespace tolvane
