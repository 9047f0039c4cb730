// The engine run and the text checks of recovering one saved dictation.
#include "dictation/PersistedRecoveryCoordinator.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include <QCoreApplication>
#include <QTimer>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "model/ModelCatalog.h"
#include "polish/PersonalizationEngine.h"

namespace tolvane {

namespace {

constexpr std::string_view onDeviceTranscriberID = "apple.speech-transcriber";

// Case, width and diacritics folded under the root locale, so the same word spoken and typed
// compares equal however its letters were composed.
std::string folded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkcCasefold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    std::string widthAndCase = text::caseFolded(text);
    if (U_SUCCESS(status)) {
        icu::UnicodeString normalized = nfkcCasefold->normalize(text::toUnicode(text), status);
        if (U_SUCCESS(status))
            widthAndCase = text::toUtf8(normalized);
    }
    return text::diacriticFolded(widthAndCase);
}

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// (seconds + attoseconds ÷ 10^18) × 1000 of a continuous-clock duration.
double millisecondsSince(const ContinuousClockSource& clock, ContinuousInstant start) {
    return millisecondsBetween(start, clock.now());
}

QCoro::Task<void> cancelEngine(std::shared_ptr<SpeechProvider> provider) {
    co_await provider->cancel();
}

} // namespace

std::vector<std::string> PersistedRecoveryCoordinator::comparisonWords(std::string_view text) {
    const icu::UnicodeString unicode = text::toUnicode(folded(text));
    std::vector<std::string> words;
    icu::UnicodeString current;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        const UChar32 c = unicode.char32At(i);
        if (isLetterOrNumber(c)) {
            current.append(c);
        } else if (!current.isEmpty()) {
            words.push_back(text::toUtf8(current));
            current.remove();
        }
    }
    if (!current.isEmpty())
        words.push_back(text::toUtf8(current));
    return words;
}

std::size_t PersistedRecoveryCoordinator::orderedMatchCount(const std::vector<std::string>& reference,
                                                            const std::vector<std::string>& recovered) {
    std::unordered_map<std::string, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < recovered.size(); ++i)
        positions[recovered[i]].push_back(i);
    std::size_t next = 0;
    std::size_t matches = 0;
    for (const auto& word : reference) {
        auto found = positions.find(word);
        if (found == positions.end())
            continue;
        auto at = std::lower_bound(found->second.begin(), found->second.end(), next);
        if (at == found->second.end())
            continue;
        ++matches;
        next = *at + 1;
    }
    return matches;
}

bool PersistedRecoveryCoordinator::isTruncated(std::string_view trimmedTranscript,
                                               const std::optional<DictationResult>& saved) {
    if (!saved)
        return false;
    auto rawWords = comparisonWords(saved->rawText);
    auto finalWords = comparisonWords(saved->finalText);
    if (rawWords.empty() && finalWords.empty())
        return false;
    const auto& reference = finalWords.size() > rawWords.size() ? finalWords : rawWords;
    const auto words = comparisonWords(trimmedTranscript);
    if (words.size() < reference.size())
        return true;

    std::map<std::string, int> available;
    for (const auto& word : words)
        ++available[word];
    std::size_t bagOverlap = 0;
    for (const auto& word : reference) {
        auto found = available.find(word);
        if (found != available.end() && found->second > 0) {
            --found->second;
            ++bagOverlap;
        }
    }
    const double length = static_cast<double>(reference.size());
    const double ordered = static_cast<double>(orderedMatchCount(reference, words));
    return static_cast<double>(bagOverlap) / length < 0.6 || ordered / length < 0.5;
}

std::vector<std::string>
PersistedRecoveryCoordinator::recoveryKeyterms(const std::vector<DictionaryRule>& dictionaryRules,
                                               const std::vector<LearnedCorrectionRule>& learnedRules) {
    auto candidates = PersonalizationEngine::rulesForApplication(learnedRules, std::nullopt);
    for (const auto& rule : dictionaryRules)
        candidates.push_back(rule.replacement);
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (auto& candidate : candidates) {
        if (seen.insert(text::diacriticFolded(text::caseFolded(candidate))).second)
            kept.push_back(std::move(candidate));
    }
    return kept;
}

std::vector<std::string>
PersistedRecoveryCoordinator::candidateModelIDs(const std::string& recordingModelID) const {
    const bool localOnly = services_.localOnly && services_.localOnly();
    std::vector<std::string> listed{recordingModelID};
    if (services_.fallbackModelIDs) {
        auto fallbacks = services_.fallbackModelIDs();
        listed.insert(listed.end(), fallbacks.begin(), fallbacks.end());
    }
    listed.emplace_back(onDeviceTranscriberID);

    std::set<std::string> considered;
    std::vector<std::string> candidates;
    for (const auto& id : listed) {
        if (!considered.insert(id).second)
            continue;
        const auto* model = catalog::speechModel(id);
        if (!model || model->isBenchmarkOnly)
            continue;
        if (localOnly && model->locality == Locality::cloud)
            continue;
        candidates.push_back(id);
    }
    return candidates;
}

QCoro::Task<PersistedRecoveryCoordinator::TranscriptionAttempt> PersistedRecoveryCoordinator::transcribe(
    std::shared_ptr<SpeechProvider> provider, CapturedAudioSession audio, DictationRequest request,
    std::vector<std::string> hints, std::shared_ptr<ContinuousClockSource> clock, std::stop_token token) {
    // Engine calls take no token, so a stop cancels the engine itself, which ends whichever
    // call is blocked. Posted, so the engine is never re-entered from inside the stopper.
    std::stop_callback cancelOnStop(token, [provider] {
        QTimer::singleShot(0, QCoreApplication::instance(), [provider] {
            TaskHandle::start([provider](std::stop_token) { return cancelEngine(provider); },
                              "recovery-engine-cancel");
        });
    });

    TranscriptionAttempt attempt;
    std::exception_ptr failure;
    try {
        throwIfCancelled(token);
        auto started = clock->now();
        co_await provider->start(std::move(request), std::move(hints));
        attempt.connectMilliseconds = millisecondsSince(*clock, started);

        started = clock->now();
        for (const auto& frame : audio.frames) {
            throwIfCancelled(token);
            co_await provider->send(frame);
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
    TranscriptionAttempt result = attempt;
    co_return result;
}

} // namespace tolvane
