/*
 * Keeps a state and a reason for each permission in readings_, and lets a request move a
 * permission to an answer prepared beforehand. Changes of state go through set(), whether they
 * come from the test, from answer() or from noteSpeechRecognitionUsed(). When wording is set, that
 * probe supplies reasons and instructions and can be asked the speech question, but it never
 * decides a state here. mutex_ guards readings_, answers_ and hasAnswer_ and is not recursive, so
 * no method calls another locking one while holding it.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/PermissionProbe.h"

namespace tolvane::testing {

// Permissions the test sets, as the user would in the desktop's settings. Reads may come from
// the polling loop's worker thread, so the states sit behind a lock.
class FakePermissionProbe final : public PermissionProbe {
public:
    void set(PermissionKind kind, PermissionState state) {
        // The reason is worked out before locking because wordedReason() calls into the other
        // probe. A granted state stores an empty reason; without wording, a missing microphone
        // gets "Allow Microphone."
        std::string reason;
        if (state != PermissionState::granted)
            reason = wordedReason(kind).value_or("Allow " + std::string(name(kind)) + ".");
        std::lock_guard lock(mutex_);
        PermissionReading& reading = slot(kind);
        reading.state = state;
        reading.reason = std::move(reason);
    }
    // Where set, the words of a real probe: its reason for a kind it also finds missing, and
    // its instructions (so a photograph shows what the program says, not the fake's stand-ins).
    std::shared_ptr<PermissionProbe> wording;
    // Locks once per kind, so a concurrent reader can see some kinds changed and others not yet.
    void setAll(PermissionState state) {
        for (auto kind : {PermissionKind::microphone, PermissionKind::accessibility,
                          PermissionKind::inputMonitoring, PermissionKind::speechRecognition})
            set(kind, state);
    }
    // What a request turns the state into; unset requests change nothing.
    void answerRequestWith(PermissionKind kind, PermissionState state) {
        std::lock_guard lock(mutex_);
        answers_[static_cast<int>(kind)] = state;
        // The flag is needed because a zeroed entry in answers_ is itself a PermissionState and
        // cannot mean unset.
        hasAnswer_[static_cast<int>(kind)] = true;
    }
    // Kinds whose settings page opens; the others report that none could be opened.
    std::set<PermissionKind> openablePages;
    std::vector<PermissionKind> openedPages;
    std::atomic<int> reads{0};

    PermissionReadings currentStates() override {
        ++reads;
        PermissionReadings readings;
        {
            // The copy is made under the lock and reworded after it, so the wrapped probe is not
            // called with mutex_ held and readings_ keeps the reasons set() stored.
            std::lock_guard lock(mutex_);
            readings = readings_;
        }
        // The real probe's words follow what it was asked since (a question left open).
        if (wording)
            for (auto kind : {PermissionKind::microphone, PermissionKind::accessibility,
                              PermissionKind::inputMonitoring, PermissionKind::speechRecognition}) {
                PermissionReading& reading = in(readings, kind);
                // Each kind not granted makes wordedReason() read the wrapped probe again, up to
                // four times per call. Where it has no words, the stored reason stays.
                if (reading.state != PermissionState::granted)
                    if (std::optional<std::string> words = wordedReason(kind))
                        reading.reason = std::move(*words);
            }
        return readings;
    }
    QCoro::Task<void> requestMicrophone() override {
        answer(PermissionKind::microphone);
        co_return;
    }
    void requestAccessibility() override { answer(PermissionKind::accessibility); }
    void requestInputMonitoring() override { answer(PermissionKind::inputMonitoring); }
    QCoro::Task<void> requestSpeechRecognition() override {
        // Without an answer set, a real probe's words ask the real probe's question.
        if (wording && !hasAnswer(PermissionKind::speechRecognition)) {
            // The local pointer keeps the probe alive across the suspension even if the test
            // replaces wording meanwhile. This fake's own state is left as it was.
            const std::shared_ptr<PermissionProbe> words = wording;
            co_await words->requestSpeechRecognition();
            co_return;
        }
        answer(PermissionKind::speechRecognition);
    }
    // Grants the permission whatever state or answer was set before.
    bool noteSpeechRecognitionUsed() override {
        set(PermissionKind::speechRecognition, PermissionState::granted);
        return true;
    }
    bool openSettings(PermissionKind kind) override {
        if (!openablePages.contains(kind))
            return false;
        // A page that could not be opened is not recorded.
        openedPages.push_back(kind);
        return true;
    }
    std::string manualInstructions(PermissionKind kind) const override {
        if (wording)
            return wording->manualInstructions(kind);
        return "By hand: allow " + std::string(name(kind)) + ".";
    }

    static const char* name(PermissionKind kind) {
        switch (kind) {
        case PermissionKind::microphone:
            return "Microphone";
        case PermissionKind::accessibility:
            return "Accessibility";
        case PermissionKind::inputMonitoring:
            return "Input Monitoring";
        case PermissionKind::speechRecognition:
            break;
        }
        return "Speech Recognition";
    }

private:
    std::optional<std::string> wordedReason(PermissionKind kind) const {
        if (!wording)
            return std::nullopt;
        PermissionReadings readings = wording->currentStates();
        const PermissionReading& reading = kind == PermissionKind::microphone        ? readings.microphone
                                           : kind == PermissionKind::accessibility   ? readings.accessibility
                                           : kind == PermissionKind::inputMonitoring ? readings.inputMonitoring
                                                                                     : readings.speechRecognition;
        // Nothing to quote when the other probe finds the kind granted or gives no reason; set()
        // then falls back to its own sentence.
        if (reading.state == PermissionState::granted || reading.reason.empty())
            return std::nullopt;
        return reading.reason;
    }
    // Refers into readings_, so the caller must hold mutex_ for as long as it uses the result.
    PermissionReading& slot(PermissionKind kind) {
        switch (kind) {
        case PermissionKind::microphone:
            return readings_.microphone;
        case PermissionKind::accessibility:
            return readings_.accessibility;
        case PermissionKind::inputMonitoring:
            return readings_.inputMonitoring;
        case PermissionKind::speechRecognition:
            break;
        }
        return readings_.speechRecognition;
    }
    static PermissionReading& in(PermissionReadings& readings, PermissionKind kind) {
        switch (kind) {
        case PermissionKind::microphone:
            return readings.microphone;
        case PermissionKind::accessibility:
            return readings.accessibility;
        case PermissionKind::inputMonitoring:
            return readings.inputMonitoring;
        case PermissionKind::speechRecognition:
            break;
        }
        return readings.speechRecognition;
    }
    bool hasAnswer(PermissionKind kind) {
        std::lock_guard lock(mutex_);
        return hasAnswer_[static_cast<int>(kind)];
    }
    void answer(PermissionKind kind) {
        PermissionState state;
        {
            // The lock ends with this block because set() takes the same mutex and would deadlock
            // if it were still held.
            std::lock_guard lock(mutex_);
            if (!hasAnswer_[static_cast<int>(kind)])
                return;
            state = answers_[static_cast<int>(kind)];
        }
        set(kind, state);
    }

    std::mutex mutex_;
    PermissionReadings readings_;
    // Both arrays are indexed by the enumerator's integer value, so the kinds must be numbered 0
    // to 3. A fifth kind needs larger arrays and its own case in slot() and in().
    PermissionState answers_[4] = {};
    bool hasAnswer_[4] = {};
};

} // namespace tolvane::testing
