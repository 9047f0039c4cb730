#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "context/InsertionRecords.h"
#include "context/SelectedTextSnapshot.h"
#include "dictation/TakeKeeping.h"
#include "dictation/TakeOnDisk.h"
#include "dictation/TakeReach.h"
#include "model/CapturedAudio.h"
#include "model/CleanupLevel.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"
#include "model/SnippetRule.h"

namespace tolvane {

class Take;

// A take's text on its way from the engine's final transcript to the field and its row: the rules
// run over it, it is written in its turn after the takes said before it (or polished first, or
// kept in History only when another key ended the take), its row is stored before anything may
// end the take, and the take finishes. A small value: the ports it uses (all but the polish's),
// the polish road's and its row's, which it hands on. Each wait holds its own copy and the take,
// never the program. Main thread only.
class TakeLanding {
public:
    using Reach = TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort,
                            TakeLivePort, TakeToolsPort>;
    // What the polish road reaches: History, notices, the field, the pill, its own port, the tools.
    using PolishReach = TakeReach<TakeHistoryPort, TakeNoticePort, TakeInsertionPort, TakeLivePort,
                                  TakePolishPort, TakeToolsPort>;

    // The program that runs the take: implicit, as the controller hands its host.
    template <class Host>
    TakeLanding(const std::shared_ptr<Host>& host) : reach_(host), polishing_(host), keeping_(host) {}

    // The rule pre-pass: (text, identifiers of the learned rules applied).
    static std::pair<std::string, std::vector<Uuid>>
    rulePrePass(std::string_view text, CleanupLevel level, const std::vector<DictionaryRule>& dictionaryRules,
                const std::vector<SnippetRule>& snippets,
                const std::vector<LearnedCorrectionRule>& learnedRules,
                const std::optional<std::string>& targetBundleIdentifier);

    // The engine's final `transcript` has come: the rules run over it, and it goes into the field
    // (polished first at the model levels), or into History only when another key ended the take.
    QCoro::Task<void> continueWithTranscript(std::shared_ptr<Take> take, std::string transcript,
                                             std::stop_token token) const {
        return landTranscript(*this, std::move(take), std::move(transcript), token);
    }
    // The take was a voice edit of `selection`: the engine rewrites it as `transcript` asks.
    QCoro::Task<void> voiceEdit(std::shared_ptr<Take> take, std::string transcript,
                                SelectedTextSnapshot selection, std::vector<DictionaryRule> dictionaryRules,
                                std::stop_token token) const;
    // The partial heard by the release holds the whole take: `text` is written, after the takes
    // said before it, to stand until the final replaces it; standing, it is kept in History.
    QCoro::Task<void> insertEarlyText(std::shared_ptr<Take> take, std::string text) const {
        return writeEarly(reach_, std::move(take), std::move(text));
    }
    // Ended by another key or a click with nothing said: it goes without a trace.
    QCoro::Task<void> endUnspokenTake(std::shared_ptr<Take> take) const {
        return endUnspoken(reach_, std::move(take));
    }

    // Its turn come, `text` (the final `heard`, polished or not) is written where the caret stood
    // at the release, its journal told by `road`, expecting a repair's swap when `expectsSwap`:
    // what the field said is noted on `take` and answered, and its turn passes.
    static QCoro::Task<InsertionResult> writeAtRelease(std::shared_ptr<Take> take,
                                                       std::shared_ptr<TakeField> insertion,
                                                       std::shared_ptr<ContinuousClockSource> clock,
                                                       std::string heard, std::string text,
                                                       TakeJournal::Road road, bool expectsSwap);

private:
    static QCoro::Task<void> landTranscript(TakeLanding self, std::shared_ptr<Take> take,
                                            std::string transcript, std::stop_token token);
    // At the model levels with no early text standing: the polish runs first, then its text goes
    // into the field after the takes said before it, the row is stored and the take finishes.
    static QCoro::Task<void> polishThenInsert(TakeLanding self, std::shared_ptr<Take> take,
                                              std::string finalTranscript, std::string faithfulText,
                                              std::optional<CapturedAudioSession> audio,
                                              std::vector<DictionaryRule> dictionaryRules,
                                              std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                              std::vector<Uuid> appliedRuleIDs, std::stop_token token);
    // Its text is in the field, or only here: its row is stored, the user told, the take finished
    // and its background polish started.
    static QCoro::Task<void> recordInsertedDictation(TakeLanding self, std::shared_ptr<Take> take,
                                                     std::string transcript, std::string faithfulText,
                                                     std::vector<DictionaryRule> dictionaryRules,
                                                     std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                                     std::vector<Uuid> appliedRuleIDs, std::stop_token token);
    // Ended by another key or a click: its text goes to History only, never into the field.
    static QCoro::Task<void> keepTakeInHistory(Reach host, std::shared_ptr<Take> take, std::string transcript,
                                               std::string faithfulText, std::stop_token token);
    static QCoro::Task<void> endUnspoken(TakeReach<TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                                         std::shared_ptr<Take> take);
    static QCoro::Task<void> writeEarly(TakeReach<TakeHistoryPort, TakeInsertionPort, TakeToolsPort> host,
                                        std::shared_ptr<Take> take, std::string text);
    // The final came without an early text standing: `text` is written, after the takes said
    // before it, where the caret stood at the release.
    static QCoro::Task<void> insertLate(TakeReach<TakeInsertionPort, TakeToolsPort> host,
                                        std::shared_ptr<Take> take, std::string text);

    Reach reach_;
    PolishReach polishing_;
    TakeKeeping keeping_;
};

} // namespace tolvane
