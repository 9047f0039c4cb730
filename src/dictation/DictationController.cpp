#include "dictation/DictationController.h"

#include <utility>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "model/CleanupLevel.h"
#include "model/WendralError.h"
#include "polish/PersonalizationEngine.h"
#include "storage/LocalStore.h"
#include "storage/StoreWorkers.h"

namespace tolvane {

namespace {

const Logger& logger() {
    static const Logger log("dictation");
    return log;
}

struct LibraryRead {
    std::vector<DictionaryRule> dictionaryRules;
    std::vector<SnippetRule> snippets;
    std::vector<LearnedCorrectionRule> learnedRules;
    bool failed = false;
};

// The store blocks (SQLite, maybe a keyring prompt), so the read runs off the main thread.
QFuture<LibraryRead> readLibrary(std::shared_ptr<LocalStore> store) {
    return QtConcurrent::run(storeWorkers(), [store]() {
        LibraryRead result;
        try {
            result.dictionaryRules = store->library().dictionaryRules();
            result.snippets = store->library().snippets();
            result.learnedRules = store->library().personalizationRules(5000);
        } catch (const std::exception& error) {
            logger().error(std::string("rule cache load failed: ") + error.what());
            result.failed = true;
        }
        return result;
    });
}

} // namespace

DictationController::DictationController(DictationControllerServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    takeHost_ = makeTakeHost(*this);
    // The last finishing take lets the local engine go: a recovery a take held back may run.
    finishingTakes_.onEmptied = [self = QPointer<DictationController>(this)] {
        if (self)
            self->resumeRecoveryAfterDictation();
    };
    if (services_.insertion)
        // A finishing take's paste waits for the release of a key held for the next take.
        services_.insertion->setKeystrokeGate([self = QPointer<DictationController>(this)] { return keysFree(self); });
    if (services_.insertion)
        services_.insertion->setOnLatePaste([self = QPointer<DictationController>(this)](Uuid sessionID, InsertionOutcome outcome) {
            if (self)
                self->noteLatePaste(sessionID, outcome);
        });
}

DictationController::~DictationController() {
    // No take's step reaches a controller on its way out.
    takeHost_.reset();
    // Tasks hold the controller weakly; stopping them here means none resumes into a
    // half-destroyed controller's work, and none keeps a provider or capture going.
    for (auto* task : {&ultraOfferExpiryTask_, &keyDownTask_, &recoveryRetryTask_})
        if (*task)
            (*task)->cancel();
    if (liveTake_)
        liveTake_->stopTasks();
    finishingTakes_.stopAll();
    letKeyGo();
    for (auto& [id, task] : postprocessingTasks_)
        task.cancel();
    for (auto& [id, task] : correctionObservationTasks_)
        task.cancel();
    for (auto& [id, task] : detachedTasks_)
        task.cancel();
}

bool DictationController::isLive() const {
    return showsTakeAtWork(pillShows(pillFacts()).kind());
}

bool DictationController::isPrivacyRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WendralError& e) {
        return e.kind() == WendralError::Case::dictationExcluded || e.kind() == WendralError::Case::secureInput ||
               e.kind() == WendralError::Case::secureField;
    } catch (...) {
        return false;
    }
}

void DictationController::showInsertionOutcomeNotice(InsertionOutcome outcome, bool besideLiveTake,
                                                     ClipboardAdvice advice) {
    const auto note = [this, besideLiveTake](const std::string& sentence, bool textInField,
                                             const std::string& inPill = {}) {
        if (besideLiveTake)
            noteFinishingTakeEnding(sentence, textInField, inPill);
        else
            noteTakeEnding(sentence, textInField, inPill);
    };
    // Where the words went, whenever the field does not simply show them. The clipboard
    // sentence comes only with the outcome that says the clipboard holds the text.
    switch (outcome) {
    case InsertionOutcome::copiedForManualInsertion:
        // The pill, seen as the take ends, says what to do with it, with the key that pastes
        // where it was left, and never to paste a text that may be there already.
        switch (advice) {
        case ClipboardAdvice::pasteWithControlV:
            note("Couldn’t type here. The text is on your clipboard.", false,
                 "Press Ctrl+V to paste. Your text is also in History.");
            break;
        case ClipboardAdvice::pasteWithControlShiftV:
            note("Couldn’t type here. The text is on your clipboard.", false,
                 "Press Ctrl+Shift+V to paste. Your text is also in History.");
            break;
        case ClipboardAdvice::noPasteKey:
        case ClipboardAdvice::copyNotSetAside:
            // The clipboard is no help there: both places send the user to History alike.
            note(std::string(noPasteHereAdvice), false);
            break;
        case ClipboardAdvice::mayHaveLanded:
            note("Couldn’t type here. The text is on your clipboard.", false,
                 "Your text may already be there. It is also in History.");
            break;
        }
        break;
    case InsertionOutcome::pasteboardPasteUnverified:
        note("Pasted. Your text is also in History.", true);
        break;
    case InsertionOutcome::focusChanged:
        note("Focus changed. Your text is saved in History.", false);
        break;
    case InsertionOutcome::secureField:
        // The field turned secure while the user spoke: it was refused, the row was kept.
        note(WendralError::secureField().userMessage() + " Your text is saved in History.", false);
        break;
    case InsertionOutcome::failed:
        // Pasting would have cost the user's copy, which stays theirs: the reason is worth a word.
        note(advice == ClipboardAdvice::copyNotSetAside ? std::string(copyNotSetAsideNotice)
                                                        : WendralError::insertionFailed().userMessage(),
             false);
        break;
    default:
        break;
    }
}

void DictationController::noteFinishingTakeEnding(const std::string& sentence, bool textInField,
                                                  const std::string& inPill) {
    if (!isLive() && !currentSessionID())
        noteTakeEnding(sentence, textInField, inPill);
    else
        setLastNotice(sentence);
}

void DictationController::noteTakeEnding(const std::string& sentence, bool textInField, const std::string& inPill) {
    setLastNotice(sentence);
    std::string said = inPill.empty() ? sentence : inPill;
    // Which engine wrote the words goes with whatever else the pill says of the take.
    if (const std::shared_ptr<Take> session = activeSession()) {
        if (const std::string fallback = session->ends().fallbackToTell(said); !fallback.empty())
            said += " " + fallback;
    }
    const QString message = QString::fromStdString(said);
    if (textInField)
        emit insertionNoted(message);
    else
        emit takeNotInserted(message);
}

void DictationController::noteWhereTakesWait(const TakeWait& wait) {
    if (std::optional<std::string> standing = wait.standing())
        assign(Field::takesNotSafe, takesNotSafe_, std::move(standing));
    if (takeWaitsTold_.insert(wait.kind).second)
        emit takesNotSafeNoted(QString::fromStdString(wait.told()));
}

void DictationController::noteHistoryDamaged(const std::string& refusal, bool textInField) {
    static constexpr std::string_view damagedRowNotice =
        "History could not keep this dictation: the local database is damaged.";
    if (std::exchange(damageTold_, true)) {
        noteTakeEnding(std::string(damagedRowNotice), textInField);
        return;
    }
    noteTakeEnding(refusal + " To keep History again, quit Tolvane and move “" +
                       services_.store->databasePath().string() +
                       "” out of its folder; Tolvane starts a new one at its next start. Until then, "
                       "new dictations are held in memory, and quitting asks before they are dropped.",
                   textInField, std::string(damagedRowNotice));
}

void DictationController::setOnHistoryChanged(Callback callback) {
    assignAlways(Field::onHistoryChanged, onHistoryChanged_, std::move(callback));
}

void DictationController::setOnPersonalizationChanged(Callback callback) {
    assignAlways(Field::onPersonalizationChanged, onPersonalizationChanged_, std::move(callback));
}

void DictationController::setOnShortcutAcknowledged(Callback callback) {
    assignAlways(Field::onShortcutAcknowledged, onShortcutAcknowledged_, std::move(callback));
}

bool DictationController::isCurrentSession(const Take& session) const {
    return liveTake_ && liveTake_->identified() && liveTake_->armed() &&
           liveTake_->sessionID() == session.sessionID();
}

std::shared_ptr<Take> DictationController::activeSession() const {
    return liveTake_ && liveTake_->armed() ? liveTake_ : nullptr;
}

std::optional<Uuid> DictationController::currentSessionID() const {
    if (liveTake_ && liveTake_->identified())
        return liveTake_->sessionID();
    return std::nullopt;
}

const std::string& DictationController::partialText() const {
    static const std::string none;
    return liveTake_ ? liveTake_->display().partialText : none;
}

const std::optional<CleanupLevel>& DictationController::activeCleanupLevel() const {
    static const std::optional<CleanupLevel> none;
    return liveTake_ ? liveTake_->display().activeCleanupLevel : none;
}

const CapturePrivacyState& DictationController::capturePrivacy() const {
    static const CapturePrivacyState none;
    return liveTake_ ? liveTake_->privacy() : none;
}

void DictationController::setCapturePrivacy(CapturePrivacyState::Disposition disposition) {
    if (!liveTake_)
        return;
    liveTake_->recording().notePrivacy(disposition);
    emit changed(Field::capturePrivacy);
}

const std::optional<std::string>& DictationController::activeSpeechModelID() const {
    static const std::optional<std::string> none;
    return liveTake_ ? liveTake_->display().activeSpeechModelID : none;
}

void DictationController::setLiveTake(std::shared_ptr<Take> take) {
    const bool wasArmed = activeSession() != nullptr;
    const std::optional<Uuid> wasID = currentSessionID();
    const std::string wasPartial = partialText();
    const double wasElapsed = elapsedSeconds();
    const double wasLevel = audioLevel();
    const std::optional<CleanupLevel> wasLevelChoice = activeCleanupLevel();
    const std::optional<std::string> wasModel = activeSpeechModelID();
    const bool hadTake = liveTake_ != nullptr;
    liveTake_ = std::move(take);
    if (hadTake || liveTake_)
        emit changed(Field::capturePrivacy);
    if (wasArmed || activeSession())
        emit changed(Field::activeSession);
    if (wasID != currentSessionID())
        emit changed(Field::currentSessionID);
    if (wasPartial != partialText())
        emit changed(Field::partialText);
    if (wasElapsed != elapsedSeconds())
        emit changed(Field::elapsedSeconds);
    if (wasLevel != audioLevel())
        emit changed(Field::audioLevel);
    if (wasLevelChoice != activeCleanupLevel())
        emit changed(Field::activeCleanupLevel);
    if (wasModel != activeSpeechModelID())
        emit changed(Field::activeSpeechModelID);
}

void DictationController::setPartialText(std::string value) {
    if (liveTake_ && liveTake_->show(&TakeDisplay::partialText, std::move(value)))
        emit changed(Field::partialText);
}

void DictationController::setActiveSpeechModelID(std::optional<std::string> value) {
    if (liveTake_ && liveTake_->show(&TakeDisplay::activeSpeechModelID, std::move(value)))
        emit changed(Field::activeSpeechModelID);
}

void DictationController::setActiveCleanupLevel(std::optional<CleanupLevel> value) {
    if (liveTake_ && liveTake_->show(&TakeDisplay::activeCleanupLevel, value))
        emit changed(Field::activeCleanupLevel);
}

void DictationController::setElapsedSeconds(double value) {
    if (liveTake_ && liveTake_->show(&TakeDisplay::elapsedSeconds, value))
        emit changed(Field::elapsedSeconds);
}

void DictationController::setAudioLevel(double value) {
    if (liveTake_ && liveTake_->show(&TakeDisplay::audioLevel, value))
        emit changed(Field::audioLevel);
}

PillFacts DictationController::pillFacts() const {
    PillFacts facts;
    facts.told = told_;
    // A take handed over finishes beside the next one: the pill is no longer its.
    if (liveTake_ && !liveTake_->handedOver() && liveTake_->activity() != TakeActivity::pressed) {
        facts.activity = liveTake_->activity();
        facts.fallbackEngineName = liveTake_->fallbackEngineName();
    }
    return facts;
}

void DictationController::showPill() {
    const DictationState shown = pillShows(pillFacts());
    if (shown == state_)
        return;
    // Tried on a copy, so a refused move leaves the machine where the pill is.
    DictationStateMachine moved = stateMachine_;
    try {
        for (const DictationState& move : pillMoves(state_, shown))
            moved.transition(move);
    } catch (const StateTransitionError& refused) {
        ++pillRefusals_;
        Logger("dictation").error(std::string("The pill did not follow the live take: ") + refused.what());
        return;
    }
    stateMachine_ = moved;
    assign(Field::state, state_, shown);
    if (state_.kind() == DictationState::Case::idle)
        resumeRecoveryAfterDictation();
}

void DictationController::tell(std::optional<DictationState> told, bool refusal) {
    told_ = std::move(told);
    toldRefusal_ = told_ && refusal;
    showPill();
}

void DictationController::resetPillForHandOver() {
    told_.reset();
    stateMachine_.reset();
    assign(Field::state, state_, DictationState::idle());
    resumeRecoveryAfterDictation();
}

void DictationController::showStateForTests(DictationState value) {
    assign(Field::state, state_, std::move(value));
}

bool DictationController::followTake(const Take& take) {
    // The pill is the live take's: one finishing beside it shows nothing there.
    if (liveTake_.get() == &take)
        showPill();
    if (take.activity() != TakeActivity::finishing)
        return true;
    // A take the pill no longer shows at work (it was cancelled or failed meanwhile) is not
    // finished again.
    return !isCurrentSession(take) || take.handedOver() ||
           state_.kind() == DictationState::Case::finalizing;
}

std::string DictationController::errorText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return {};
    } catch (const std::exception& e) {
        return userMessageOf(e);
    } catch (...) {
        return WendralError::providerUnavailable().userMessage();
    }
}

std::string takeErrorText(const std::exception_ptr& error) {
    return DictationController::errorText(error);
}

void DictationController::startDetached(std::string name, TaskHandle::Body body) {
    auto handle = TaskHandle::start(std::move(body), std::move(name));
    if (handle.isFinished())
        return;
    // Finished tasks are dropped the next time one starts, so the map stays small.
    std::erase_if(detachedTasks_, [](const auto& entry) { return entry.second.isFinished(); });
    detachedTasks_.emplace(handle.id(), handle);
}

void DictationController::clearNotice() {
    setLastNotice(std::nullopt);
}

void DictationController::noteUserInput(std::int32_t processIdentifier) {
    if (!lastVoiceEditReceipt_ || !lastVoiceEditReceipt_->target ||
        lastVoiceEditReceipt_->target->processIdentifier != processIdentifier)
        return;
    assignAlways(Field::lastVoiceEditReceipt, lastVoiceEditReceipt_, std::nullopt);
    setCanUndoVoiceEdit(false);
}

void DictationController::dismissUltraPolishOffer() {
    if (ultraOfferExpiryTask_) {
        ultraOfferExpiryTask_->cancel();
        assign(Field::ultraOfferExpiryTask, ultraOfferExpiryTask_, std::nullopt);
    }
    if (!pendingUltraPolishOffer_)
        return;
    const Uuid sessionID = pendingUltraPolishOffer_->sessionID;
    setPendingUltraPolishOffer(std::nullopt);
    releaseInsertionReceipt(sessionID);
}

// ---- Rule cache ----

void DictationController::invalidateRuleCache(std::vector<DictionaryRule> dictionaryRules,
                                              std::vector<SnippetRule> snippets,
                                              std::vector<LearnedCorrectionRule> learnedRules) {
    assignAlways(Field::ruleCacheGeneration, ruleCacheGeneration_, ruleCacheGeneration_ + 1);
    assignAlways(Field::ruleCache, ruleCache_,
                 DictationRuleCache{std::move(dictionaryRules), std::move(snippets), std::move(learnedRules)});
}

void DictationController::updateLibraryRules(std::vector<DictionaryRule> dictionaryRules,
                                             std::vector<SnippetRule> snippets) {
    if (!ruleCache_)
        return;
    assignAlways(Field::ruleCacheGeneration, ruleCacheGeneration_, ruleCacheGeneration_ + 1);
    auto cache = *ruleCache_;
    cache.dictionaryRules = std::move(dictionaryRules);
    cache.snippets = std::move(snippets);
    assignAlways(Field::ruleCache, ruleCache_, std::move(cache));
}

void DictationController::updateLearnedRules(std::vector<LearnedCorrectionRule> learnedRules) {
    if (!ruleCache_)
        return;
    assignAlways(Field::ruleCacheGeneration, ruleCacheGeneration_, ruleCacheGeneration_ + 1);
    auto cache = *ruleCache_;
    cache.personalizationRules = std::move(learnedRules);
    assignAlways(Field::ruleCache, ruleCache_, std::move(cache));
}

void DictationController::upsertCachedLearnedRule(LearnedCorrectionRule rule) {
    assignAlways(Field::ruleCacheGeneration, ruleCacheGeneration_, ruleCacheGeneration_ + 1);
    if (!ruleCache_)
        return;
    auto cache = *ruleCache_;
    std::erase_if(cache.personalizationRules, [&](const auto& existing) { return existing.id == rule.id; });
    cache.personalizationRules.push_back(std::move(rule));
    assignAlways(Field::ruleCache, ruleCache_, std::move(cache));
}

QCoro::Task<bool> DictationController::ensureRuleCache() {
    if (ruleCache_)
        co_return true;
    QPointer<DictationController> self(this);
    std::shared_ptr<LocalStore> store = services_.store;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::int64_t generation = ruleCacheGeneration_;
        QFuture<LibraryRead> reading = readLibrary(store);
        LibraryRead read = co_await reading;
        if (!self || read.failed)
            co_return false;
        if (ruleCache_)
            co_return true;
        if (ruleCacheGeneration_ == generation) {
            DictationRuleCache loaded;
            loaded.dictionaryRules = std::move(read.dictionaryRules);
            loaded.snippets = std::move(read.snippets);
            loaded.personalizationRules = std::move(read.learnedRules);
            assignAlways(Field::ruleCache, ruleCache_, std::move(loaded));
            co_return true;
        }
    }
    co_return false;
}

// ---- Held-back notice ----

QCoro::Task<void> DictationController::showPolishHeldBack(CleanupLevel level) {
    if (state_.kind() != DictationState::Case::idle)
        co_return;
    tell(DictationState::polishHeldBack(std::string(displayName(level))));
    if (state_.kind() != DictationState::Case::polishHeldBack)
        co_return;
    QPointer<DictationController> self(this);
    const std::uint64_t press = pressGeneration_;
    std::shared_ptr<SleepSource> sleeps = services_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(2200), std::stop_token());
    } catch (const std::exception&) {
        // An interrupted wait ends the display just the same.
    }
    // A press during the display has ended it; a later display is its own.
    if (!self || self->state_.kind() != DictationState::Case::polishHeldBack ||
        self->pressGeneration_ != press)
        co_return;
    self->tell(std::nullopt);
}

// ---- Recovery retry loop ----

void DictationController::startRecoveryRetryLoop(bool immediately) {
    if (!hasPendingRecoveryAudio())
        return;
    if (recoveryRetryTask_) {
        if (!immediately)
            return;
        clearRecoveryRetry();
    }
    const Uuid generation = Uuid::random();
    assign(Field::recoveryRetryGeneration, recoveryRetryGeneration_, generation);
    QPointer<DictationController> self(this);
    auto task = TaskHandle::start(
        [self, generation, immediately](std::stop_token token) {
            return runRecoveryRetryLoop(self, generation, immediately, token);
        },
        "recovery retry");
    if (!task.isFinished())
        assign(Field::recoveryRetryTask, recoveryRetryTask_, task);
}

} // namespace tolvane
