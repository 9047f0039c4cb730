#include "dictation/DictationController.h"

#include "base/async/Cancellation.h"
#include "model/WendralError.h"
#include "polish/PersonalizationEngine.h"

namespace tolvane {

namespace {

constexpr const char* libraryUnavailableNotice =
    "Your library was temporarily unavailable. Dictation continued without custom words or learned corrections.";

QCoro::Task<void> loadRuleCache(QPointer<DictationController> self) {
    if (self)
        co_await self->ensureRuleCache();
}

} // namespace

QCoro::Task<void> DictationController::armSession(QPointer<DictationController> self, ArmingInput input,
                                                  std::stop_token token) {
    const Uuid sessionID = input.sessionID;
    // Loads the rules in parallel with the target capture; every way out cancels it.
    TaskHandle ruleTask = TaskHandle::start([self](std::stop_token) { return loadRuleCache(self); }, "rule cache");
    const auto check = [&self, &token, &sessionID](bool currentToo) {
        if (!self || token.stop_requested())
            throw CancellationError();
        if (currentToo && self->currentSessionID() != sessionID)
            throw CancellationError();
    };
    std::exception_ptr failure;
    try {
        check(true);
        std::shared_ptr<StreamingProviderSession> pipeline = input.pipeline;
        std::shared_ptr<AsyncStream<SpeechPartial>> partials = pipeline->makePartialStream();
        std::shared_ptr<AccessibilityContextReader> reader = self->services_.contextReader;
        std::shared_ptr<ContinuousClockSource> clock = self->services_.clock;

        const ContinuousInstant targetStart = clock->now();
        FocusedTargetRef target = co_await reader->captureFocusedTarget(input.application);
        check(false);
        const double targetMilliseconds = millisecondsBetween(targetStart, clock->now());

        const ContinuousInstant contextStart = clock->now();
        std::vector<AppExclusion> exclusions = self->services_.preferences->exclusions();
        DictationContext context = co_await reader->readFocusedContext(target, exclusions);
        check(false);
        const double contextMilliseconds = millisecondsBetween(contextStart, clock->now());

        std::optional<SelectedTextSnapshot> selection;
        if (input.operation == DictationOperation::voiceEdit)
            selection = co_await reader->captureSelectedText(target, context);
        check(true);

        auto& c = *self;
        DictationContext requestContext = context;
        if (!c.services_.preferences->includeFocusedContext()) {
            requestContext = DictationContext();
            requestContext.targetBundleIdentifier = context.targetBundleIdentifier;
        }
        DictationRequest request;
        request.sessionID = sessionID;
        request.startedAt = input.startedAt;
        request.speechModelID = input.speechModelID;
        request.cleanupModelID = input.cleanupModelID;
        if (input.keyDownTimings.audioRouteName) {
            request.audioRoute = *input.keyDownTimings.audioRouteName;
        } else {
            std::optional<std::string> name;
            if (c.services_.audioInput)
                name = c.services_.audioInput->defaultInputName();
            request.audioRoute = name.value_or("Default microphone");
        }
        request.style = c.services_.preferences->writingStyle();
        request.writingProfile = c.services_.preferences->activeWritingProfile();
        request.cleanupLevel = input.level;
        request.dictionaryRevision = 0;
        request.context = requestContext;

        try {
            co_await ruleTask.wait(token);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // A failed load is not arming's failure: the notice below tells the user.
        }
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
        if (c.polish_.ruleCache()) {
            record.hasRules = true;
            record.dictionaryRules = c.polish_.ruleCache()->dictionaryRules;
            record.snippets = c.polish_.ruleCache()->snippets;
            record.learnedRules = PersonalizationEngine::learnedRulesForTarget(
                c.polish_.ruleCache()->personalizationRules, requestContext.targetBundleIdentifier);
        }
        session->recording().arm(std::move(record));
        emit c.changed(Field::activeSession);
        c.setActiveSpeechModelID(request.speechModelID);
        c.setPartialText({});
        c.setLastNotice(c.polish_.ruleCache() ? std::nullopt : std::optional<std::string>(libraryUnavailableNotice));

        co_await c.stopRecoveryForDictation();
        check(true);

        auto partialTask = TaskHandle::start(
            [self, partials, sessionID](std::stop_token t) {
                return consumePartialTranscripts(self, partials, sessionID, t);
            },
            "partial transcripts");
        session->recording().attachPartials(partialTask);
        std::weak_ptr<TakeHost> host = self->takeHost_;
        auto connection = TaskHandle::start(
            [session, host](std::stop_token t) { return session->recording().connectSpeech(host, t); }, "speech connection");
        if (!self)
            co_return;
        session->armingDone(connection, self->takeHost_);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    ruleTask.cancel();
    if (isCancellation(failure) || !self || token.stop_requested())
        co_return;
    if (self->currentSessionID() == sessionID && DictationController::isPrivacyRefusal(failure)) {
        self->setCapturePrivacy(CapturePrivacyState::Disposition::discard);
        TakeOnDisk::decided(sessionID);
    }
    co_await self->failLiveSession(failure, sessionID);
}

} // namespace tolvane
