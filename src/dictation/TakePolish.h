#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "context/InsertionRecords.h"
#include "context/SelectedTextSnapshot.h"
#include "dictation/TakeReach.h"
#include "model/CapturedAudio.h"
#include "model/CleanupLevel.h"
#include "model/CleanupProvider.h"
#include "model/CleanupRequest.h"
#include "model/DictationRequest.h"
#include "model/DictationResult.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"

namespace tolvane {

class Take;
struct PendingCleanupRepair;

// A take's polish road: its cleanup pass and the checks on what the cleanup engine wrote (for the
// polish its landing puts into the field before the row, TakeLanding.h), the compact repair of a
// rejected first pass, and the background polish that follows a text written first by the rules.
// The take owns it, and its steps start it; it reads the take's record and notes on it what
// happened.
// Each step holds the take while it runs and reaches the program through the ports it is handed,
// weakly (gone, the step stops); what outlives one take (the refusal and the Ultra
// offer on display, the running background polishes, the watch on the user's corrections) is the
// program's, through TakePolishPort. Main thread only.
class TakePolish {
public:
    // What the road reaches: History, notices, the field, the pill, its own port and the tools.
    using Reach = TakeReach<TakeHistoryPort, TakeNoticePort, TakeInsertionPort, TakeLivePort, TakePolishPort,
                            TakeToolsPort>;

    TakePolish() = default;
    // A copy of a take has a polish of its own, bound to it as that take hands it out.
    TakePolish(const TakePolish&) {}
    // Copies nothing, so a self-assignment has nothing to spoil.
    TakePolish& operator=(const TakePolish&) { return *this; } // NOLINT(bugprone-unhandled-self-assignment)

    // The text to insert: the engine's polish of `source` when it passed validation, else `source`.
    QCoro::Task<std::string>
    runCleanupPass(TakeReach<TakeNoticePort, TakeLivePort, TakePolishPort, TakeToolsPort> host,
                   std::string source, DictationRequest request, std::vector<DictionaryRule> dictionaryRules,
                   std::vector<LearnedCorrectionRule> learnedRules, std::stop_token token);
    // Starts the compact repair of a first pass (`pending`) of the text `insertedText` (heard as
    // `rawText`, its row `record`) in the background, its faithful text standing in the field.
    void startRepair(Reach host, PendingCleanupRepair pending, std::string insertedText, std::string rawText,
                     DictationResult record);

    // What a text written first by the rules hands to its background polish.
    struct BackgroundJob {
        std::string faithfulText;
        std::string finalTranscript;
        DictationResult record;
        std::vector<DictionaryRule> dictionaryRules;
        std::vector<LearnedCorrectionRule> appliedLearnedRules;
        std::vector<Uuid> appliedRuleIDs;
    };
    // Starts `job` in the background, in place of any polish the take had running.
    void startBackgroundPolish(Reach host, BackgroundJob job);

    // Offers `text` as the take's Ultra polish, keeping its insertion receipt for the swap.
    void offerUltraPolish(TakePolishPort& polishes, std::string text);

private:
    QCoro::Task<std::string>
    validateCleanupResult(TakeReach<TakeNoticePort, TakeLivePort, TakePolishPort, TakeToolsPort> host,
                          CleanupResult firstResult, std::shared_ptr<CleanupProvider> provider,
                          std::string faithfulText, DictationRequest request,
                          std::vector<LearnedCorrectionRule> protectedRules, double firstPassMilliseconds,
                          double firstPassProviderMilliseconds, std::stop_token token);
    QCoro::Task<std::string>
    repairInForeground(TakeReach<TakeNoticePort, TakeLivePort, TakePolishPort, TakeToolsPort> host,
                       CleanupResult firstResult, std::shared_ptr<CleanupProvider> provider,
                       std::string faithfulText, DictationRequest request,
                       std::vector<LearnedCorrectionRule> protectedRules, std::string failedLock,
                       std::optional<std::string> firstReason, double firstPassMilliseconds);
    QCoro::Task<void> repairInBackground(
        TakeReach<TakeHistoryPort, TakeNoticePort, TakeInsertionPort, TakePolishPort, TakeToolsPort> host,
        PendingCleanupRepair pending, std::string insertedText, std::string rawText, DictationResult record,
        std::stop_token token);
    // A refusal of the live take waits for its end; a background one shows at once.
    void recordPolishRefusal(const HeldPorts<TakeLivePort, TakePolishPort>& told, CleanupLevel level,
                             std::string reason);
    QCoro::Task<void> runBackgroundPolish(Reach host, BackgroundJob job, std::stop_token token);
    QCoro::Task<std::pair<std::string, std::optional<DeferredSwapResult>>> postprocess(
        TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakePolishPort, TakeToolsPort> host,
        BackgroundJob job, std::stop_token token);
    QCoro::Task<std::optional<DeferredSwapResult>> faithfulSwapAfterDelay(TakeReach<TakeToolsPort> host,
                                                                          std::string faithfulText,
                                                                          std::chrono::milliseconds delay,
                                                                          std::stop_token token);
    // Its background polish has ended: the take's receipt is no longer kept for it.
    void endBackgroundPolish(TakePolishPort& polishes);

    friend class Take;
    // The take that owns it; set each time the take hands it out.
    Take* take_ = nullptr;
};

} // namespace tolvane
