/*
 * Turns the compiled-in build macros into a fingerprint, stamps new timing records with it and a
 * per-process identifier, and derives word counts and a latency sum. The macros pass through
 * currentBuildInfo to buildFingerprint once, and forThisProcess copies the cached result into each
 * record it makes. The last two methods work just on the record they are called on.
 */
#include "model/StageTimings.h"

#include "base/Text.h"
#include "base/Uuid.h"

#ifndef TOLVANE_ENGINE_FINGERPRINT
#define TOLVANE_ENGINE_FINGERPRINT ""
#endif
#ifndef TOLVANE_SHORT_VERSION
#define TOLVANE_SHORT_VERSION ""
#endif
#ifndef TOLVANE_BUILD_NUMBER
#define TOLVANE_BUILD_NUMBER ""
#endif

namespace tolvane {

namespace {

std::optional<std::string> nonEmpty(std::string_view value) {
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

std::size_t wordCount(std::string_view text) {
    return text::splitOnWhitespace(text).size();
}

} // namespace

BuildInfo currentBuildInfo() {
    return BuildInfo{
        .engineFingerprint = nonEmpty(TOLVANE_ENGINE_FINGERPRINT),
        .shortVersion = nonEmpty(TOLVANE_SHORT_VERSION),
        .buildNumber = nonEmpty(TOLVANE_BUILD_NUMBER),
    };
}

std::string buildFingerprint(const BuildInfo& info) {
    if (info.engineFingerprint) {
        std::string declared = text::trimmed(*info.engineFingerprint);
        // "$(" means a build variable was never substituted: that text names no build.
        if (!declared.empty() && declared.find("$(") == std::string::npos)
            return declared;
    }
    // Version "1.2" with build "45" gives "1.2-45-unspecified"; with neither present the result is
    // "development-0-unspecified".
    return info.shortVersion.value_or("development") + "-" + info.buildNumber.value_or("0") + "-unspecified";
}

const std::string& currentBuildFingerprint() {
    // A function-local static is initialized once even when threads race here, so callers can keep
    // the reference.
    static const std::string fingerprint = buildFingerprint(currentBuildInfo());
    return fingerprint;
}

const std::string& currentProcessInstanceID() {
    static const std::string identifier = Uuid::random().toString();
    return identifier;
}

StageTimings StageTimings::forThisProcess() {
    StageTimings timings;
    timings.engineBuildFingerprint = currentBuildFingerprint();
    timings.processInstanceID = currentProcessInstanceID();
    return timings;
}

void StageTimings::recordWordCounts(std::string_view rawText, std::string_view finalText) {
    // A final text of nothing but white space gives false here, and 0 words below.
    transcriptWasReady = !text::trimmed(finalText).empty();
    rawWordCount = static_cast<int>(wordCount(rawText));
    finalWordCount = static_cast<int>(wordCount(finalText));
}

double StageTimings::estimatedReleaseToInsertionMilliseconds() const {
    double total = 0;
    // Absent stages are skipped: audioStopMilliseconds 120 and asrFinalizeMilliseconds 300, with
    // the rest absent, give 420.
    for (const auto& stage :
         {releaseWaitForConnectionMilliseconds, audioStopMilliseconds, asrFinalizeMilliseconds,
          cleanupMilliseconds, validationMilliseconds, insertionMilliseconds})
        if (stage)
            total += *stage;
    return total;
}

} // namespace tolvane
