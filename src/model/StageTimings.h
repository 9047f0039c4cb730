#pragma once

#include <charconv>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

namespace tolvane {

// Where a dictation failed, kept in `StageTimings::failureStage`.
enum class DictationFailureStage {
    preflight,
    minimalTarget,
    audioStart,
    richContext,
    providerConnect,
    audioCapture,
    speechFinalization,
    cleanup,
    validation,
    insertion,
    noSpeech,
    canceled,
};
BOOST_DESCRIBE_ENUM(DictationFailureStage, preflight, minimalTarget, audioStart, richContext, providerConnect,
                    audioCapture, speechFinalization, cleanup, validation, insertion, noSpeech, canceled)

// The `failureReason` of a take whose recording reached History cut short (its journal stopped
// short on a full disk, or was damaged): what was said after the part kept is not in it.
inline constexpr std::string_view recordingCutShortReason = "recordingCutShort";
// The `failureReason` of a take none of whose recording could be kept (the disk had no room for
// its first second, or what kept it was damaged): its row says so, with no text.
inline constexpr std::string_view recordingLostReason = "recordingLost";
// The `failureReason` of a take whose journal ended before its end was sealed, with no more
// than a kill leaves cut: the program stopped during the take (a crash, a kill, the power) or
// its file was cut there. What was said after that point was never kept.
inline constexpr std::string_view recordingEndedEarlyReason = "recordingEndedEarly";
// The `failureReason` of a take whose journal waited on disk (the database could not open)
// longer than a recording is kept for recovery: its recording follows that rule and was not
// kept, so it was never transcribed again; the row keeps whatever text the journal held.
inline constexpr std::string_view recordingExpiredReason = "recordingExpired";
// The `failureReason` of a take whose journal was damaged inside its recording: what opened on
// either side of the damage is kept, what the damage held is not. Written with where and how
// much (`RecordingDamage`): "recordingDamaged 2.70 0.45 1".
inline constexpr std::string_view recordingDamagedReason = "recordingDamaged";

struct RecordingDamage {
    // Seconds kept before the first damaged part.
    double afterSeconds = 0;
    // About how many seconds the damaged parts held, together.
    double lostSeconds = 0;
    int parts = 1;
};

inline std::string recordingDamagedFailure(const RecordingDamage& damage) {
    // Never through the user's locale: the row is read back by any build anywhere.
    const auto number = [](double value) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value < 0 ? 0.0 : value,
                                       std::chars_format::fixed, 2);
        return std::string(text, end.ptr);
    };
    return std::string(recordingDamagedReason) + " " + number(damage.afterSeconds) + " " +
           number(damage.lostSeconds) + " " + std::to_string(damage.parts);
}

inline std::optional<RecordingDamage> recordingDamageOf(std::string_view reason) {
    if (!reason.starts_with(recordingDamagedReason))
        return std::nullopt;
    reason.remove_prefix(recordingDamagedReason.size());
    RecordingDamage damage;
    const char* at = reason.data();
    const char* const end = reason.data() + reason.size();
    const auto field = [&](auto& value) {
        if (at == end || *at != ' ')
            return false;
        const auto read = std::from_chars(at + 1, end, value);
        at = read.ptr;
        return read.ec == std::errc();
    };
    if (!field(damage.afterSeconds) || !field(damage.lostSeconds) || !field(damage.parts) || at != end ||
        damage.parts < 1)
        return std::nullopt;
    return damage;
}

// Whether a row's `failureReason` tells that its recording was lost, in whole or in part, before
// it could be heard: History lists such a row even when it holds no text.
inline bool tellsRecordingLoss(std::string_view reason) {
    return reason == recordingLostReason || reason == recordingEndedEarlyReason ||
           reason == recordingExpiredReason || recordingDamageOf(reason).has_value();
}

// What became of the polish started on a partial transcript before the key was released.
enum class SpeculationOutcome { notStarted, hit, missDiscarded, failed, aborted };
BOOST_DESCRIBE_ENUM(SpeculationOutcome, notStarted, hit, missDiscarded, failed, aborted)

// The result of replacing already inserted text with a later, better one.
enum class DeferredSwapOutcome {
    applied,
    notNeeded,
    deadlineMissed,
    targetChanged,
    textModified,
    cursorMoved,
    userTyped,
    secureField,
    validationRejected,
    strategyIneligible,
    levelIneligible,
    requiresApproval,
    disabled,
    writeFailed,
    receiptMissing,
    receiptUnverifiable,
};
BOOST_DESCRIBE_ENUM(DeferredSwapOutcome, applied, notNeeded, deadlineMissed, targetChanged, textModified,
                    cursorMoved, userTyped, secureField, validationRejected, strategyIneligible,
                    levelIneligible, requiresApproval, disabled, writeFailed, receiptMissing,
                    receiptUnverifiable)

// What a build says about itself. On a Mac this came from the bundle's property list;
// here the build system compiles it in (see currentBuildInfo).
struct BuildInfo {
    std::optional<std::string> engineFingerprint; // an explicit fingerprint, when the build was given one
    std::optional<std::string> shortVersion;      // "1.2"
    std::optional<std::string> buildNumber;       // "45"
};

// The values compiled into this program: TOLVANE_ENGINE_FINGERPRINT and TOLVANE_BUILD_NUMBER
// from the CMake cache, the project version as the short version. An empty value counts as missing.
BuildInfo currentBuildInfo();

// The explicit fingerprint trimmed, unless it is blank or still holds an unexpanded "$("
// build variable; otherwise "<version>-<build>-unspecified".
std::string buildFingerprint(const BuildInfo& info);

// Made once per process, on first use, from any thread; never change afterwards.
const std::string& currentBuildFingerprint();
// A fresh random UUID in upper-case text, so timings from one run can be told apart.
const std::string& currentProcessInstanceID();

// Measured durations (milliseconds on the monotonic clock), counters, flags and outcome
// codes of one dictation. Every field is optional because history rows outlive program
// versions: absent means not measured, never zero. A default-constructed value has every
// field absent, which is also what an empty JSON object reads as; a dictation starts from
// forThisProcess() instead, which stamps the build and process.
struct StageTimings {
    std::optional<std::string> engineBuildFingerprint{};
    std::optional<std::string> processInstanceID{};
    std::optional<std::string> audioRouteName{};
    std::optional<DictationFailureStage> failureStage{};
    std::optional<std::string> failureReason{};
    std::optional<double> shortcutEventToControllerMilliseconds{};
    std::optional<double> shortcutEventToPillMilliseconds{};
    std::optional<double> controllerToAudioStartMilliseconds{};
    std::optional<double> privacyBoundaryMilliseconds{};
    std::optional<double> targetResolutionMilliseconds{};
    std::optional<double> keyDownToFirstAudioMilliseconds{};
    std::optional<double> audioEngineStartMilliseconds{};
    std::optional<double> audioStartReturnToFirstCallbackMilliseconds{};
    std::optional<double> minimalTargetCaptureMilliseconds{};
    std::optional<double> richContextCaptureMilliseconds{};
    std::optional<double> contextCaptureMilliseconds{};
    std::optional<double> captureMilliseconds{};
    std::optional<double> releaseWaitForConnectionMilliseconds{};
    std::optional<double> connectMilliseconds{};
    std::optional<double> firstPartialMilliseconds{};
    std::optional<double> audioStopMilliseconds{};
    std::optional<double> frameDrainMilliseconds{};
    std::optional<double> providerFinalizeMilliseconds{};
    std::optional<double> asrFinalizeMilliseconds{};
    std::optional<double> releaseToSpeechFinalMeasuredMilliseconds{};
    std::optional<double> cleanupMilliseconds{};
    std::optional<double> cleanupServerEdgeMilliseconds{};
    std::optional<double> cleanupServerUpstreamMilliseconds{};
    std::optional<double> cleanupFirstPassMilliseconds{};
    std::optional<double> cleanupFirstPassProviderMilliseconds{};
    std::optional<double> cleanupSecondPassMilliseconds{};
    std::optional<int> cleanupPassCount{};
    std::optional<std::string> secondPassOutcome{};
    std::optional<int> cleanupInputTokens{};
    std::optional<int> cleanupOutputTokens{};
    std::optional<bool> cleanupTokensIncludeUnreportedEstimate{};
    std::optional<bool> cleanupCostIncludesUnreportedEstimate{};
    std::optional<bool> cleanupCostIncludesTimedOutEstimate{};
    std::optional<SpeculationOutcome> speculationOutcome{};
    std::optional<double> validationMilliseconds{};
    std::optional<std::string> validationOutcome{};
    std::optional<double> insertionMilliseconds{};
    std::optional<double> releaseToInsertionMilliseconds{};
    // From the release to the text that stays in the field: the early text when the final kept
    // it, else the final's (or its swap's) arrival.
    std::optional<double> releaseToStayingTextMilliseconds{};
    std::optional<bool> usedVolatileInsert{};
    std::optional<bool> finalTranscriptDifferedFromInitial{};
    std::optional<double> deferredSwapMilliseconds{};
    std::optional<DeferredSwapOutcome> deferredSwapOutcome{};
    std::optional<bool> transcriptWasReady{};
    std::optional<int> rawWordCount{};
    std::optional<int> finalWordCount{};

    // Every field absent except the build fingerprint and the process instance identifier.
    static StageTimings forThisProcess();

    // Sets transcriptWasReady, rawWordCount and finalWordCount; a word is a maximal run of
    // characters none of which is Unicode white space.
    void recordWordCounts(std::string_view rawText, std::string_view finalText);

    // The release to the text that stays, for rows stored before it was kept: their insertion.
    std::optional<double> releaseToStayingText() const {
        return releaseToStayingTextMilliseconds ? releaseToStayingTextMilliseconds : releaseToInsertionMilliseconds;
    }

    // The stages after the key release that were measured, summed; 0 when none was.
    double estimatedReleaseToInsertionMilliseconds() const;

    bool operator==(const StageTimings&) const = default;
};
BOOST_DESCRIBE_STRUCT(
    StageTimings, (),
    (engineBuildFingerprint, processInstanceID, audioRouteName, failureStage, failureReason,
     shortcutEventToControllerMilliseconds, shortcutEventToPillMilliseconds,
     controllerToAudioStartMilliseconds, privacyBoundaryMilliseconds, targetResolutionMilliseconds,
     keyDownToFirstAudioMilliseconds, audioEngineStartMilliseconds,
     audioStartReturnToFirstCallbackMilliseconds, minimalTargetCaptureMilliseconds,
     richContextCaptureMilliseconds, contextCaptureMilliseconds, captureMilliseconds,
     releaseWaitForConnectionMilliseconds, connectMilliseconds, firstPartialMilliseconds,
     audioStopMilliseconds, frameDrainMilliseconds, providerFinalizeMilliseconds, asrFinalizeMilliseconds,
     releaseToSpeechFinalMeasuredMilliseconds, cleanupMilliseconds, cleanupServerEdgeMilliseconds,
     cleanupServerUpstreamMilliseconds, cleanupFirstPassMilliseconds, cleanupFirstPassProviderMilliseconds,
     cleanupSecondPassMilliseconds, cleanupPassCount, secondPassOutcome, cleanupInputTokens,
     cleanupOutputTokens, cleanupTokensIncludeUnreportedEstimate, cleanupCostIncludesUnreportedEstimate,
     cleanupCostIncludesTimedOutEstimate, speculationOutcome, validationMilliseconds, validationOutcome,
     insertionMilliseconds, releaseToInsertionMilliseconds, releaseToStayingTextMilliseconds, usedVolatileInsert,
     finalTranscriptDifferedFromInitial, deferredSwapMilliseconds, deferredSwapOutcome, transcriptWasReady,
     rawWordCount, finalWordCount))

} // namespace tolvane
