#pragma once

#include <exception>
#include <string>

#include <boost/describe/enum.hpp>

#include "base/Error.h"

namespace tolvane {

// The program's error enumeration: one case, and for seven cases one text, from which the
// sentence the user reads is built. Two errors are equal when case and text are.
class WendralError : public Error {
public:
    enum class Case {
        permissionDenied,
        dictationExcluded,
        providerUnavailable,
        providerTimeout,
        invalidConfiguration,
        invalidCleanup,
        audioCaptureFailed,
        secureInput,
        secureField,
        noFocusedElement,
        focusChanged,
        emptyTranscript,
        insertionFailed,
        sessionTooLong,
        canceled,
    };
    BOOST_DESCRIBE_NESTED_ENUM(Case, permissionDenied, dictationExcluded, providerUnavailable,
                               providerTimeout, invalidConfiguration, invalidCleanup, audioCaptureFailed,
                               secureInput, secureField, noFocusedElement, focusChanged, emptyTranscript,
                               insertionFailed, sessionTooLong, canceled)

    // `permission` as the user sees it: "Accessibility", "Input Monitoring".
    static WendralError permissionDenied(std::string permission) {
        return WendralError(Case::permissionDenied, std::move(permission));
    }
    static WendralError dictationExcluded(std::string applicationName) {
        return WendralError(Case::dictationExcluded, std::move(applicationName));
    }
    // An empty `name` gives the generic sentence about the selected model.
    static WendralError providerUnavailable(std::string name = {}) {
        return WendralError(Case::providerUnavailable, std::move(name));
    }
    static WendralError providerTimeout(std::string name = {}) {
        return WendralError(Case::providerTimeout, std::move(name));
    }
    // `message` is the whole sentence shown.
    static WendralError invalidConfiguration(std::string message) {
        return WendralError(Case::invalidConfiguration, std::move(message));
    }
    static WendralError invalidCleanup(std::string reason) {
        return WendralError(Case::invalidCleanup, std::move(reason));
    }
    static WendralError audioCaptureFailed(std::string reason) {
        return WendralError(Case::audioCaptureFailed, std::move(reason));
    }
    static WendralError secureInput() { return WendralError(Case::secureInput); }
    static WendralError secureField() { return WendralError(Case::secureField); }
    static WendralError noFocusedElement() { return WendralError(Case::noFocusedElement); }
    static WendralError focusChanged() { return WendralError(Case::focusChanged); }
    static WendralError emptyTranscript() { return WendralError(Case::emptyTranscript); }
    static WendralError insertionFailed() { return WendralError(Case::insertionFailed); }
    static WendralError sessionTooLong() { return WendralError(Case::sessionTooLong); }
    static WendralError canceled() { return WendralError(Case::canceled); }

    Case kind() const { return kind_; }
    // The case's text; empty for the eight cases that carry none.
    const std::string& payload() const { return payload_; }

    bool operator==(const WendralError& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

protected:
    // The case and payload as usual, read by the user as `message` instead of the case's text.
    WendralError(Case kind, std::string payload, const std::string& message);

private:
    explicit WendralError(Case kind, std::string payload = {});

    Case kind_;
    std::string payload_;
};

// A finish that ended by its deadline before the engine gave its final word. It reads as the
// engine's timeout, so whoever does not look further treats it as the failure it is and keeps
// the audio; `partialText` is what the engine had recognised by then, which may be shown but
// is never the dictation's final transcript.
class TranscriptCutShortError : public WendralError {
public:
    TranscriptCutShortError(std::string engineName, std::string partialText)
        : WendralError(WendralError::providerTimeout(std::move(engineName))), partialText_(std::move(partialText)) {}

    const std::string& partialText() const { return partialText_; }

private:
    std::string partialText_;
};

// The engine itself said it failed. Handled as the engine being unavailable (the take goes to
// the fallback engine or is kept for recovery), but the user reads the engine's name and, when it
// gave one, its own words, which come from outside: control characters become spaces and a long
// message is cut.
class EngineReportedError : public WendralError {
public:
    static constexpr int longestDetail = 200;

    EngineReportedError(std::string engineName, const std::string& detail);
};

// Whether a failure is the engine hearing no words, which a take and a recovery treat apart.
bool isEmptyTranscript(const std::exception_ptr& error);

} // namespace tolvane
