/*
 * Completes a take whose microphone is already open. armSession finds the focused target, reads
 * its context and, for a voice edit, its selection, joins these with the rules loaded in parallel
 * and stores the result as the take's armed record. It then waits for recovery to stop, starts the
 * reader of partial transcripts and the speech connection, and passes the connection to the take.
 * A check after each of these waits throws CancellationError when the take has ended, so a single
 * handler separates ended takes from failed ones.
 */
#include "dictation/TakeStarter.h"

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/PolishKeeper.h"
#include "dictation/RecoveryKeeper.h"
#include "dictation/TakeHost.h"
#include "dictation/TakeNotices.h"
#include "model/WendralError.h"
#include "polish/PersonalizationEngine.h"

namespace tolvane {

namespace {

// Shown when there is still no rule cache once the load has been waited for.
constexpr const char* libraryUnavailableNotice = "Your library was temporarily unavailable. Dictation "
                                                 "continued without custom words or learned corrections.";

} // namespace

// Returns nothing: the rules are left in the polish keeper, where armSession looks for them after
// its wait.
QCoro::Task<void> TakeStarter::loadRuleCache(QPointer<TakeStarter> self) {
    if (self)
        co_await self->polish_.ensureRuleCache();
}

QCoro::Task<void> TakeStarter::armSession(QPointer<TakeStarter> self, ArmingInput input,
                                          std::stop_token token) {
    const Uuid sessionID = input.sessionID;
    // Loads the rules in parallel with the target capture; every way out cancels it.
    TaskHandle ruleTask =
        TaskHandle::start([self](std::stop_token) { return loadRuleCache(self); }, "rule cache");
    // Throwing from one place lets every step leave through the same handler. With false only the
    // starter and the token are checked; with true the session must also still be the current one.
    const auto check = [&self, &token, &sessionID](bool currentToo) {
        if (!self || token.stop_requested())
            throw CancellationError();
        if (currentToo && self->owner_.currentSessionID() != sessionID)
            throw CancellationError();
    };
    std::exception_ptr failure;
    try {
        check(true);
        std::shared_ptr<StreamingProviderSession> pipeline = input.pipeline;
        std::shared_ptr<AsyncStream<SpeechPartial>> partials = pipeline->makePartialStream();
        // Local pointers keep the reader and the clock usable across the waits, whatever happens
        // to the starter.
        std::shared_ptr<AccessibilityContextReader> reader = self->parts_.contextReader;
        std::shared_ptr<ContinuousClockSource> clock = self->parts_.clock;

        const ContinuousInstant targetStart = clock->now();
        FocusedTargetRef target = co_await reader->captureFocusedTarget(input.application);
        check(false);
        const double targetMilliseconds = millisecondsBetween(targetStart, clock->now());

        const ContinuousInstant contextStart = clock->now();
        // Read again instead of being carried over from the key down, so an exclusion added since
        // then applies to this read.
        std::vector<AppExclusion> exclusions = self->parts_.preferences->exclusions();
        DictationContext context = co_await reader->readFocusedContext(target, exclusions);
        check(false);
        const double contextMilliseconds = millisecondsBetween(contextStart, clock->now());

        std::optional<SelectedTextSnapshot> selection;
        // Uses the full context, before the preference below may strip it. For plain dictation the
        // selection stays empty.
        if (input.operation == DictationOperation::voiceEdit)
            selection = co_await reader->captureSelectedText(target, context);
        check(true);

        auto& c = *self;
        DictationContext requestContext = context;
        // With context turned off, only the target's bundle identifier is kept, because the
        // learned rules are chosen by it further down.
        if (!c.parts_.preferences->includeFocusedContext()) {
            requestContext = DictationContext();
            requestContext.targetBundleIdentifier = context.targetBundleIdentifier;
        }
        DictationRequest request;
        request.sessionID = sessionID;
        request.startedAt = input.startedAt;
        request.speechModelID = input.speechModelID;
        request.cleanupModelID = input.cleanupModelID;
        // The name noted at key down wins, so a change of input device since then does not alter
        // what the request says.
        if (input.keyDownTimings.audioRouteName) {
            request.audioRoute = *input.keyDownTimings.audioRouteName;
        } else {
            std::optional<std::string> name;
            if (c.parts_.audioInput)
                name = c.parts_.audioInput->defaultInputName();
            request.audioRoute = name.value_or("Default microphone");
        }
        request.style = c.parts_.preferences->writingStyle();
        request.writingProfile = c.parts_.preferences->activeWritingProfile();
        request.cleanupLevel = input.level;
        request.dictionaryRevision = 0;
        request.context = requestContext;

        try {
            // Cancellation is caught first and passed on, so that a stop is not taken for a failed
            // load. After any other error arming continues, and the missing cache is noticed
            // below.
            co_await ruleTask.wait(token);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // A failed load is not arming's failure: the notice below tells the user.
        }
        // Nothing is awaited between here and the recovery wait, so the record is built and armed
        // while this session is known to be current.
        check(true);

        std::shared_ptr<Take> session = input.take;
        Take::ArmedRecord record;
        record.request = request;
        record.target = target;
        record.pipeline = pipeline;
        record.keyDownInstant = input.keyDownInstant;
        record.onDisk = input.onDisk;
        if (input.operation == DictationOperation::voiceEdit)
            record.voiceEditSelection = selection;
        record.keyDownTimings = input.keyDownTimings;
        record.targetMilliseconds = targetMilliseconds;
        record.contextMilliseconds = contextMilliseconds;
        // hasRules tells a loaded cache with no entries from no cache at all.
        if (c.polish_.ruleCache()) {
            record.hasRules = true;
            record.dictionaryRules = c.polish_.ruleCache()->dictionaryRules;
            record.snippets = c.polish_.ruleCache()->snippets;
            record.learnedRules = PersonalizationEngine::learnedRulesForTarget(
                c.polish_.ruleCache()->personalizationRules, requestContext.targetBundleIdentifier);
        }
        // The record goes in before the owner is told, so whatever reacts to liveTakeArmed finds
        // it there.
        session->recording().arm(std::move(record));
        c.owner_.liveTakeArmed();
        c.owner_.setActiveSpeechModelID(request.speechModelID);
        // Clears words left on display by an earlier take.
        c.owner_.setPartialText({});
        // With a cache this sets no notice, which also removes an older one.
        c.notices_.setLastNotice(
            c.polish_.ruleCache() ? std::nullopt : std::optional<std::string>(libraryUnavailableNotice));

        // The take is armed first and only the speech connection is held back; frames keep
        // reaching the pipeline meanwhile.
        co_await c.recovery_.stopForDictation();
        check(true);

        // Started ahead of the connection, so a reader is in place before the first partial can
        // come.
        auto partialTask = TaskHandle::start(
            [self, partials, sessionID](std::stop_token t) {
                return consumePartialTranscripts(self, partials, sessionID, t);
            },
            "partial transcripts");
        session->recording().attachPartials(partialTask);
        // The connection task holds the take strongly but the host weakly, so a slow connection
        // does not keep the host alive.
        std::weak_ptr<TakeHost> host = self->owner_.takeHost();
        auto connection = TaskHandle::start(
            [session, host](std::stop_token t) { return session->recording().connectSpeech(host, t); },
            "speech connection");
        // Starting a task may already run part of it, so the starter is checked again before use.
        if (!self)
            co_return;
        session->armingDone(connection, self->owner_.takeHost());
        co_return;
    } catch (...) {
        // Only stored here, because co_await is not allowed inside a catch handler and failing the
        // take has to be awaited.
        failure = std::current_exception();
    }
    ruleTask.cancel();
    // An ended take leaves silently: whoever ended it has dealt with it, and failing it here would
    // show an error for a deliberate stop.
    if (isCancellation(failure) || !self || token.stop_requested())
        co_return;
    // The disposition is set before the take is failed, so a recording made against a privacy
    // refusal is already marked for discarding when the failure is handled. It is left alone if
    // another session is current.
    if (self->owner_.currentSessionID() == sessionID && isPrivacyRefusal(failure)) {
        self->owner_.setCapturePrivacy(CapturePrivacyState::Disposition::discard);
        TakeOnDisk::decided(sessionID);
    }
    co_await self->owner_.failLiveTake(failure, sessionID);
}

QCoro::Task<void> TakeStarter::consumePartialTranscripts(QPointer<TakeStarter> self,
                                                         std::shared_ptr<AsyncStream<SpeechPartial>> stream,
                                                         Uuid sessionID, std::stop_token token) {
    while (true) {
        std::optional<SpeechPartial> partial;
        try {
            partial = co_await stream->next(token);
        } catch (const std::exception&) {
            co_return; // a failed or cancelled stream just ends the display
        }
        // An empty partial marks the end of the stream. The session check keeps late words out of
        // a newer take's display.
        if (!partial || !self || self->owner_.currentSessionID() != sessionID)
            co_return;
        const auto& session = self->owner_.activeSession();
        // Repaired once, before both uses, so the recording and the display get the same text.
        partial->text = text::repairedUtf8(partial->text);
        if (session && session->sessionID() == sessionID)
            session->recording().notePartial(*partial);
        self->owner_.setPartialText(partial->text);
    }
}

} // namespace tolvane
