#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "dictation/RecoveryTranscriber.h"
#include "model/CapturedAudio.h"
#include "model/DictationRequest.h"
#include "model/DictationResult.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"
#include "model/ModelDescriptors.h"
#include "model/ProviderTrace.h"
#include "model/SnippetRule.h"
#include "storage/RecoveryAudioItem.h"

namespace tolvane {

class LocalStore;

// A saved recording as its recovery reads it once and reuses for every engine it tries, what
// those tries cost and said, and the rows it may end as. Recovered text is polished by rules
// only: it is never sent to a language model.
struct SavedRecording {
    RecoveryAudioItem item;
    std::optional<DictationResult> saved;
    CapturedAudioSession audio;
    std::vector<DictionaryRule> dictionary;
    std::vector<SnippetRule> snippets;
    std::vector<LearnedCorrectionRule> learned;
    CleanupLevel level = CleanupLevel::light;
    std::vector<std::string> hints;
    std::vector<ProviderTrace> traces;
    std::size_t earlierTraceCount = 0; // the traces of earlier passes, at the front of `traces`
    Decimal attemptsCost{0};
    double spokenSeconds = 0;

    // The validation outcome of a row whose decode is doubted.
    static constexpr std::string_view doubtedOutcome = "persistedRecoveryDoubted";

    // Its row and the rules read, its audio opened and rebuilt, and how much of it is voiced: a
    // store worker's job. No recording when it is gone since the pass listed it; `failure` is
    // the notice when it cannot be read or rebuilt.
    struct Read;
    static Read read(LocalStore& store, const RecoveryAudioItem& item,
                     std::shared_ptr<ContinuousClockSource> clock);

    Date startedAt() const { return saved ? saved->createdAt : item.createdAt; }
    DictationRequest request(const SpeechModelDescriptor& model) const;
    ProviderTrace trace(const std::string& provider, const std::string& modelID, Date started, Date finished,
                        std::optional<std::string> message) const;

    struct Polished {
        std::string text;
        std::vector<Uuid> appliedRuleIDs;
        double milliseconds = 0;
    };
    Polished polish(const std::string& transcript, const ContinuousClockSource& clock) const;

    // Its text in History, not inserted; the audio goes with it.
    DictationResult recoveredRow(const std::string& transcript, const Polished& polished,
                                 const std::string& modelID,
                                 const RecoveryTranscriber::Attempt& attempt) const;
    // The row while its decode is doubted: the best text is there to read and copy, and the audio
    // stays for a better one, so the row still waits for recovery.
    DictationResult doubtedRow(const std::string& transcript, const Polished& polished,
                               const std::string& modelID, const RecoveryTranscriber::Attempt& attempt) const;
    // The saved row once an engine found no words in a recording that our own test hears no
    // speech in either: nothing is left to recover, and the row says why it holds no text.
    DictationResult unspokenRow() const;
};

struct SavedRecording::Read {
    std::optional<SavedRecording> recording;
    std::optional<std::string_view> failure;
};

} // namespace tolvane
