/*
 * Joins the parts of dictation into one observable object: it owns the live take, the finishing
 * takes and the helpers that start, end, interrupt, polish and recover them. Helpers reach back
 * through owner interfaces or through `Ties`, sets of callbacks that turn their changes into this
 * object's signals. What the pill shows is derived from the live take and an optional told state,
 * then walked through a state machine by showPill(). A take that is handed over leaves the pill to
 * the next one but stays owned through the finishing takes. Shutdown first drops the host, then
 * stops the work.
 */
#include "dictation/DictationController.h"

#include <utility>

#include "base/Log.h"
#include "dictation/RecoveryAudioQueue.h"
#include "model/CleanupLevel.h"
#include "storage/LocalStore.h"

namespace tolvane {

// The three ties functions run while members are still being built. They only fill in lambdas that
// capture `this` and read no member, and they must stay that way. Several helpers likewise receive
// references to members that may not be constructed yet, such as `recovery_`, which is fine to
// bind but not to use during construction.
DictationController::DictationController(DictationControllerServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), usage_(services_.preferences, services_.broker),
      polish_({services_.store, services_.insertion, services_.wallClock, services_.sleeps}, polishTies()),
      notices_(noticeTies()),
      starter_({services_.preferences, services_.secureInput, services_.audioCapture, services_.audioInput,
                services_.contextReader, services_.store, services_.clock, services_.sleeps, services_.wallClock},
               static_cast<TakeStarterOwner&>(*this), polish_, notices_, recovery_, detachedTasks_),
      ender_({services_.preferences, services_.audioCapture, services_.insertion, services_.clock, services_.sleeps},
             static_cast<TakeEnderOwner&>(*this), starter_, notices_, recovery_, polish_, finishingTakes_,
             detachedTasks_),
      presses_({services_.preferences, services_.permissions, services_.audioCapture, services_.clock},
               static_cast<TakePressOwner&>(*this), ender_, starter_, notices_, recovery_, polish_, detachedTasks_),
      interruptions_({services_.audioCapture, services_.sleeps, services_.store,
                      static_cast<InterruptedTakeOwner&>(*this), notices_, recovery_, polish_, finishingTakes_,
                      [this] { notifyHistoryChanged(); }}),
      recovery_({services_.store, services_.preferences, services_.speechFactory, services_.clock, services_.sleeps},
                recoveryTies()) {
    // The values are matched to the fields of `Parts` by position, so this list has to follow the
    // order of that struct: capture, insertion, clock, sleeps, wall clock, preferences, speech,
    // cleanup, store, latency.
    ControllerTakeHost::Parts parts{services_.audioCapture, services_.insertion,    services_.clock,
                                    services_.sleeps,       services_.wallClock,    services_.preferences,
                                    services_.speechFactory, services_.cleanupFactory, services_.store,
                                    services_.latency};
    takeHost_ = std::make_shared<ControllerTakeHost>(parts, static_cast<TakeHostOwner&>(*this), notices_, recovery_, polish_, finishingTakes_);
    // The last finishing take lets the local engine go: a recovery a take held back may run.
    finishingTakes_.onEmptied = [self = QPointer<DictationController>(this)] {
        if (self)
            self->recovery_.resumeAfterDictation();
    };
    // The insertion service is shared and can outlive the controller, so both callbacks hold
    // guarded pointers. This one passes the pointer on even when it has become null, leaving
    // keysFree() to answer for a key handler that is gone.
    if (services_.insertion)
        // A finishing take's paste waits for the release of a key held for the next take.
        services_.insertion->setKeystrokeGate([self = QPointer<TakePresses>(&presses_)] { return TakePresses::keysFree(self); });
    // Reports a paste that landed after the take's outcome was already recorded; noteLatePaste()
    // decides whether it still concerns the last result.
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
    starter_.stop();
    // Polish work is kept by the keeper and outlives the take that began it, so stopping the live
    // and finishing takes below would not reach it.
    polish_.stopTasks();
    if (liveTake_)
        liveTake_->stopTasks();
    finishingTakes_.stopAll();
    presses_.letKeyGo();
    // The member's own destructor cancels as well, but that runs when members are already being
    // destroyed. Here the tasks are cancelled while the parts they use still exist.
    detachedTasks_.cancelAll();
}

bool DictationController::isLive() const {
    // Worked out from the present facts rather than from `state_`, so the answer is right even
    // when the take has moved on and showPill() has not yet run.
    return showsTakeAtWork(pillShows(pillFacts()).kind());
}

void DictationController::setOnHistoryChanged(Callback callback) {
    assign<Notify::always>(Field::onHistoryChanged, onHistoryChanged_, std::move(callback));
}

void DictationController::setOnPersonalizationChanged(Callback callback) {
    assign<Notify::always>(Field::onPersonalizationChanged, onPersonalizationChanged_, std::move(callback));
}

void DictationController::setOnShortcutAcknowledged(Callback callback) {
    assign<Notify::always>(Field::onShortcutAcknowledged, onShortcutAcknowledged_, std::move(callback));
}

// A take changes owner when handed over: from then on it counts as owned only while the finishing
// takes list its ID. Before that it must be the current live session.
bool DictationController::ownsTake(const Take& session) const {
    if (session.handedOver())
        return finishingTakes_.find(session.sessionID()) != nullptr;
    return isCurrentSession(session);
}

bool DictationController::isCurrentSession(const Take& session) const {
    // Compares by session ID, not by address, and tests identified() before reading the ID. An
    // identified take that is not yet armed is not current, although currentSessionID() already
    // reports it.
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
    // An empty string that lives as long as the program lets the getter return a reference with no
    // live take. With one, the reference points into that take, so copy the text before the take
    // can be replaced.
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
    // Signalled on each call with a live take, with no comparison to the earlier disposition.
    emit changed(Field::capturePrivacy);
}

const std::optional<std::string>& DictationController::activeSpeechModelID() const {
    static const std::optional<std::string> none;
    return liveTake_ ? liveTake_->display().activeSpeechModelID : none;
}

// Replaces the live take, or clears it with null, and signals the fields whose visible value
// differs. The old values are copied first because the getters return references into the take
// about to be released. For example, going from a take with partial text "abc" to null turns the
// text from "abc" to empty and signals partialText; going from null to null signals nothing.
void DictationController::setLiveTake(std::shared_ptr<Take> take) {
    const bool wasArmed = activeSession() != nullptr;
    const std::optional<Uuid> wasID = currentSessionID();
    const std::string wasPartial = partialText();
    const double wasElapsed = elapsedSeconds();
    const double wasLevel = audioLevel();
    const std::optional<CleanupLevel> wasLevelChoice = activeCleanupLevel();
    const std::optional<std::string> wasModel = activeSpeechModelID();
    const bool hadTake = liveTake_ != nullptr;
    // The swap comes before the first signal, so a listener that reads several fields at once
    // finds them all from the new take.
    liveTake_ = std::move(take);
    // Privacy and the active session are signalled without comparing: two different takes can look
    // alike there, yet the object behind the field is another one.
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
    // With no live take the value is dropped. Otherwise show() stores it in the take's display and
    // its answer decides whether observers hear of it. The other setters below work the same way.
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
        // A take that is only pressed, or already handed over, adds no activity, so the pill then
        // depends on `told_` alone.
        facts.activity = liveTake_->activity();
        facts.fallbackEngineName = liveTake_->fallbackEngineName();
    }
    return facts;
}

// Brings the pill to what the facts call for. The target can be several steps away, so pillMoves()
// lists the steps and the state machine checks each one. If the second of three is refused,
// neither `stateMachine_` nor `state_` has changed: the pill stays where it was and the refusal is
// counted and logged.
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
    // The machine is updated before `state_`, so whoever reacts to the state change finds the two
    // in agreement.
    stateMachine_ = moved;
    assign(Field::state, state_, shown);
    // Reaching idle is one of the moments when held-back recovery may go on;
    // resetPillForHandOver() and the emptying of the finishing takes are the others.
    if (state_.kind() == DictationState::Case::idle)
        recovery_.resumeAfterDictation();
}

void DictationController::tell(std::optional<DictationState> told, bool refusal) {
    told_ = std::move(told);
    // A refusal needs something told: tell(none, true) leaves this false. It is set before
    // showPill(), so anyone reacting to the pill's change reads the matching value.
    toldRefusal_ = told_ && refusal;
    showPill();
}

// Goes straight to idle without pillMoves(), since the take has not ended and there is no ordinary
// path to walk. The take behind the pill may still be finishing when recovery is asked to resume;
// the dictationActive tie lets the keeper find that out.
void DictationController::resetPillForHandOver() {
    told_.reset();
    stateMachine_.reset();
    assign(Field::state, state_, DictationState::idle());
    recovery_.resumeAfterDictation();
}

// Writes `state_` alone: neither the state machine nor the facts follow, so the next showPill()
// moves on to whatever the facts call for.
void DictationController::showStateForTests(DictationState value) {
    assign(Field::state, state_, std::move(value));
}

// Tells a take whether it may go on after its activity changed. The pill is refreshed first
// because the last test reads `state_`. For the current take entering finishing, the answer is
// true only if the pill reached finalizing; if a told state took its place, the answer is false.
// Finishing takes beside it and other activities get true.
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

void DictationController::reportUsage(const DictationResult& record, UsageReporter::CleanupUsage cleanupUsage) {
    // Only missing usage is filled in. Usage the caller supplies is kept even if the counts inside
    // it are none.
    if (!cleanupUsage && activeSession())
        cleanupUsage = activeSession()->cleanupTokens();
    usage_.report(record, std::move(cleanupUsage));
}

void DictationController::clearNotice() {
    setLastNotice(std::nullopt);
}

// Session and error are taken by value because a coroutine can suspend: its frame then keeps both
// alive until failLive() ends. A null session completes at once with nothing done.
QCoro::Task<void> DictationController::handleSessionFailure(std::shared_ptr<Take> session, std::exception_ptr error) {
    if (session)
        co_await session->ends().failLive(takeHost_, std::move(error));
}

// The user was sent to the clipboard for a text that its target has now pasted: the row and
// the sentence say where it went, so that nobody pastes it a second time.
void DictationController::noteLatePaste(Uuid sessionID, InsertionOutcome outcome) {
    // Only the last result can be revised, and only while it still says the text was left for the
    // user to paste. A report for an older take, or for a row already revised to another outcome,
    // stops here.
    if (!lastResult_ || lastResult_->id != sessionID ||
        lastResult_->insertionOutcome != InsertionOutcome::copiedForManualInsertion)
        return;
    DictationResult revised = *lastResult_;
    revised.insertionOutcome = outcome;
    // The row's own final text is the expected text, so a stored row whose text has changed since,
    // by a polish for instance, is not overwritten by this older copy.
    polish_.replaceRecordIfUnchanged(revised, revised.finalText);
    setLastResult(revised);
    notifyHistoryChanged();
    // A newer sentence (a take since, a dismissal) is left alone.
    if (notices_.lastNotice() == std::optional<std::string>(TakeNotices::onClipboardNotice))
        notices_.showInsertionOutcomeNotice(InsertionOutcome::pasteboardPasteUnverified);
}

TakeNotices::Ties DictationController::noticeTies() {
    TakeNotices::Ties ties;
    ties.changed = [this](TakeNotices::Change change) {
        emit changed(change == TakeNotices::Change::lastNotice ? Field::lastNotice : Field::takesNotSafe);
    };
    ties.say = [this](TakeNotices::Said said, const QString& message) {
        switch (said) {
        case TakeNotices::Said::insertionNoted:
            emit insertionNoted(message);
            break;
        case TakeNotices::Said::takeNotInserted:
            emit takeNotInserted(message);
            break;
        case TakeNotices::Said::takesNotSafeNoted:
            emit takesNotSafeNoted(message);
            break;
        }
    };
    ties.liveTakeFallback = [this](const std::string& said) {
        const std::shared_ptr<Take> session = activeSession();
        // With no armed take there is no fallback to tell, and the notices get an empty string.
        return session ? session->ends().fallbackToTell(said) : std::string();
    };
    // The ID counts as well as the pill: a take that is still only pressed does not show there,
    // yet it may already have its session ID.
    ties.takeLive = [this] { return isLive() || currentSessionID().has_value(); };
    ties.databasePath = [this] { return services_.store->databasePath(); };
    return ties;
}

PolishKeeper::Ties DictationController::polishTies() {
    PolishKeeper::Ties ties;
    ties.changed = [this](PolishKeeper::Change change) {
        // The keeper's changes are the controller's observed fields of the same names.
        static constexpr Field fields[] = {
            Field::pendingUltraPolishOffer, Field::canUndoVoiceEdit,     Field::lastPolishRefusal,
            Field::pendingRefusalNotice,    Field::ultraOfferExpiryTask, Field::postprocessingTasks,
            Field::correctionObservationTasks, Field::lastVoiceEditReceipt, Field::ruleCache,
            Field::ruleCacheGeneration};
        // The enum value is the index, so the array must keep the order of PolishKeeper::Change:
        // value 0 signals pendingUltraPolishOffer and value 7 lastVoiceEditReceipt. A change added
        // in the middle of the enum needs its field at the same place here.
        emit changed(fields[static_cast<std::size_t>(change)]);
    };
    ties.setLastNotice = [this](std::optional<std::string> notice) { setLastNotice(std::move(notice)); };
    ties.notifyHistoryChanged = [this] { notifyHistoryChanged(); };
    ties.notifyPersonalizationChanged = [this] { notifyPersonalizationChanged(); };
    ties.showPolishHeldBack = [this](CleanupLevel level) { ender_.startPolishHeldBack(level); };
    // A row may still be waiting in the recovery queue when its polish arrives, so the keeper
    // needs this way to revise the held copy, again against the text it expects.
    ties.reviseHeldRow = [this](const DictationResult& record, const std::string& expectedFinalText) {
        return recovery_.recoveryAudioQueue().reviseHeldRow(record, expectedFinalText);
    };
    return ties;
}

RecoveryKeeper::Ties DictationController::recoveryTies() {
    RecoveryKeeper::Ties ties;
    ties.changed = [this](RecoveryKeeper::Change change) {
        switch (change) {
        case RecoveryKeeper::Change::retryTask:
            emit changed(Field::recoveryRetryTask);
            break;
        case RecoveryKeeper::Change::retryGeneration:
            emit changed(Field::recoveryRetryGeneration);
            break;
        case RecoveryKeeper::Change::sessionIDsAwaitingReset:
            emit changed(Field::recoverySessionIDsAwaitingReset);
            break;
        }
    };
    // Takes a plain string, unlike the polish tie: recovery can put up a sentence through it but
    // cannot clear one with none.
    ties.setLastNotice = [this](std::string notice) { setLastNotice(std::move(notice)); };
    ties.notifyHistoryChanged = [this] { notifyHistoryChanged(); };
    ties.setHistoryPaused = [this](bool paused) { setHistoryPaused(paused); };
    // Wider than the takeLive tie of the notices: takes finishing beside the live one count too.
    // With one still finishing and the pill idle this stays true, and `onEmptied` wakes recovery
    // once the last has gone.
    ties.dictationActive = [this] { return isLive() || currentSessionID() || !finishingTakes_.empty(); };
    ties.liveSessionID = [this] { return currentSessionID(); };
    ties.tearDownLiveTake = [this](Uuid sessionID) { ender_.tearDownNow(sessionID); };
    return ties;
}

} // namespace tolvane
