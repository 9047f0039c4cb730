// A take's speech engine, from arming on: its chosen engine is attached to its recording, and when
// that engine does not serve (or fails later, at the finish), the fallback engines are tried in the
// user's order. Each step holds the take and reaches the controller through the ports it uses,
// never across a wait, and re-checks after each one that the take is still the controller's.
#include "dictation/TakeRecording.h"

#include "dictation/Take.h"

#include "base/async/Cancellation.h"
#include "dictation/DictationPreferences.h"
#include "dictation/ProviderSources.h"
#include "dictation/TakeOrder.h"
#include "dictation/TakeReach.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/SpeechOperationDeadline.h"

namespace tolvane {

namespace {

// The time one attach may take for a model. A model without a connection policy in the catalog
// gets 1500 ms. The chosen engine and each fallback look it up separately, so a slow first attempt
// does not shorten the next one's allowance.
std::chrono::milliseconds connectTimeout(const std::string& modelID) {
    const auto* policy = catalog::connectionPolicy(modelID);
    return std::chrono::milliseconds(policy ? policy->connectTimeoutMilliseconds : 1500);
}

// Both connect paths pass no message once an engine is attached and a text when it failed, so an
// empty message marks a successful attempt.
ProviderTrace makeTrace(std::string provider, std::string modelID, Date startedAt, Date finishedAt,
                        bool usedFallback, std::optional<std::string> message) {
    ProviderTrace trace;
    trace.provider = std::move(provider);
    trace.modelID = std::move(modelID);
    trace.startedAt = startedAt;
    trace.finishedAt = finishedAt;
    trace.usedFallback = usedFallback;
    trace.message = std::move(message);
    return trace;
}

// What a trace says about an error; a cancellation says what it is rather than nothing.
std::string traceMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessageOf(e);
    } catch (...) {
        // Reached for a thrown object that is not a std::exception and so carries no text to show.
        return WendralError::providerUnavailable().userMessage();
    }
}

// Built outside the coroutines: GCC 12 destroys a lambda's captures twice when the lambda
// is a temporary inside a co_await expression.
SpeechOperationDeadline::Operation<void> attachOperation(std::shared_ptr<StreamingProviderSession> pipeline,
                                                         std::shared_ptr<SpeechProvider> provider,
                                                         DictationRequest request, std::vector<std::string> keyterms,
                                                         bool replacing) {
    // Everything is captured by value, so the operation owns the session, engine, request and key
    // terms for as long as the deadline keeps it. `replacing` is false for the take's first engine
    // and true for a fallback.
    return [pipeline, provider, request, keyterms, replacing](std::stop_token t) {
        return replacing ? pipeline->replaceProvider(provider, request, keyterms, t)
                         : pipeline->attachProvider(provider, request, keyterms, t);
    };
}

// The controller still holds the take (live or finishing beside the next one), and its end has
// not begun: its engine is still wanted.
template <class Held> bool stillWanted(const std::optional<Held>& told, const Take& take) {
    // An empty `told` means the controller has gone and is tested first, so it is never
    // dereferenced. Passing `host.lock()` directly as the argument lets the lock go at the end of
    // that statement, before any later wait.
    return told && told->live().ownsTake(take) && !take.terminating();
}

} // namespace

// Gives a clause without a full stop, because the caller builds the rest of the notice around it.
// A timeout of an engine called "Alpha" reads "Alpha was too slow"; an empty transcript reads
// "Alpha heard no words".
std::string takeFallbackCause(const std::string& engineName, const std::exception_ptr& failure,
                              bool connecting) {
    try {
        std::rethrow_exception(failure);
    } catch (const WendralError& error) {
        if (error.kind() == WendralError::Case::providerTimeout)
            return engineName + " was too slow";
        if (error.kind() == WendralError::Case::emptyTranscript)
            return engineName + " heard no words";
    } catch (...) {
    }
    // Errors of another kind, WendralError or not, fall through to here, where `connecting` picks
    // the wording: "Alpha could not start" when true, "Alpha stopped" when false.
    return engineName + (connecting ? " could not start" : " stopped");
}

// Tries the chosen engine, then hands over to `connectFallback`, and fails the take only when that
// throws something other than a cancellation. A take that is no longer wanted makes it return
// without telling anyone. Failures are handled here rather than thrown to the caller.
QCoro::Task<void>
TakeRecording::connectSpeech(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                             std::stop_token token) const {
    // Keeps the take alive across the waits below; `noted` refers into it and stays valid only as
    // long as it does.
    std::shared_ptr<Take> session = take_.shared_from_this();
    TakeRecord& noted = session->record({});
    const std::string modelID = noted.request.speechModelID;
    TakeTools tools;
    {
        const auto told = host.lock();
        if (!stillWanted(told, *session))
            co_return;
        // The tools are copied out so that the clocks, the engine factory and the sleep source can
        // be used after the port is let go at the end of this block.
        tools = told->tools();
    }
    // Taken before the wait for earlier takes, so the connect time includes that wait. It also
    // covers a failed first attempt: 1500 ms lost to a timeout and 400 ms for a fallback are
    // recorded as about 1900 ms.
    const ContinuousInstant t0 = tools.clock->now();
    std::exception_ptr failure;
    std::shared_ptr<SpeechProvider> provider;
    try {
        throwIfCancelled(token);
        // A local engine serves one take at a time: the takes finishing beside this one first.
        // A cloud engine serves this take at once, on a connection of its own.
        if (TakeOrder::servesOneTakeAtATime(modelID)) {
            // The waiting task is created while the port is locked but awaited after the lock has
            // ended, so the controller is not held during the wait. It stays empty when the
            // controller has gone, and the check after it then returns.
            std::optional<QCoro::Task<void>> earlierEnded;
            if (const auto told = host.lock())
                earlierEnded = told->insertion().earlierFinalizationsEnded(*session, token);
            if (earlierEnded)
                co_await std::move(*earlierEnded);
            if (!stillWanted(host.lock(), *session))
                co_return;
        }
        // If this throws, `provider` stays null, and the availability question further down is
        // skipped.
        provider = tools.speechEngines->makeProvider(modelID);
        std::vector<std::string> keyterms = noted.speechKeyterms();
        std::shared_ptr<StreamingProviderSession> pipeline = noted.pipeline;
        DictationRequest request = noted.request;
        const SpeechModelDescriptor model = provider->model();
        SpeechOperationDeadline::Operation<void> attach = attachOperation(pipeline, provider, request, keyterms, false);
        const auto timeout = connectTimeout(model.id);
        std::shared_ptr<SleepSource> sleeps = tools.sleeps;
        co_await SpeechOperationDeadline::run<void>(attach, timeout, model.displayName, sleeps);
        throwIfCancelled(token);
        // No wait follows from here to the return, so the port may be held while the result is
        // recorded and shown.
        const auto told = host.lock();
        if (!stillWanted(told, *session))
            co_return;
        noted.actualSpeechModelID = model.id;
        noted.attachedProvider = provider;
        told->notice().showSpeechModel(model.id);
        noted.timings.connectMilliseconds = millisecondsBetween(t0, tools.clock->now());
        // The trace starts at the request's own start, not at `t0`; a fallback's trace starts at
        // its own attempt.
        noted.traces.push_back(makeTrace(model.provider, model.id, noted.request.startedAt,
                                         tools.wallClock->now(), false, std::nullopt));
        // Once the key is released the take has moved past listening, so a late connection is
        // recorded but not reported as a new activity.
        if (!noted.releaseInstant.has_value())
            session->report(*told, TakeActivity::connected);
        co_return;
    } catch (...) {
        // A handler may not contain co_await, so the failure is stored here and the fallback work
        // happens after the block.
        failure = std::current_exception();
    }
    // A cancellation is not an engine failure: it leaves no trace and starts no fallback.
    if (isCancellation(failure) || !stillWanted(host.lock(), *session))
        co_return;
    const auto* selected = catalog::speechModel(modelID);
    noted.traces.push_back(makeTrace(selected ? selected->provider : "Unknown", modelID,
                                     noted.request.startedAt, tools.wallClock->now(), false,
                                     traceMessage(failure)));
    std::exception_ptr fallbackFailure;
    try {
        throwIfCancelled(token);
        // An engine that is not there says why in its own check; any other refusal is told
        // by what went wrong.
        std::optional<ProviderAvailability> availability;
        if (provider) {
            try {
                availability = co_await provider->availability();
            } catch (const std::exception&) {
                // A failing check must not hide the original failure, so the cause is then worded
                // from `failure` instead.
                availability.reset();
            }
        }
        if (!stillWanted(host.lock(), *session))
            co_return;
        const std::string name = selected ? selected->displayName : modelID;
        // The engine's own reason wins only if it reports itself unavailable and the reason is not
        // empty; otherwise the sentence comes from the kind of error.
        std::string cause = availability && availability->kind() == ProviderAvailability::Case::unavailable &&
                                    !availability->reason().empty()
                                ? availability->reason()
                                : takeFallbackCause(name, failure, true);
        std::set<std::string> excluded;
        excluded.insert(modelID);
        // The view is asked for anew from `session`, which is held here, rather than relying on
        // `this` after the waits above.
        co_await session->recording().connectFallback(host, failure, std::move(cause), excluded, token);
        throwIfCancelled(token);
        const auto told = host.lock();
        if (!stillWanted(told, *session))
            co_return;
        noted.timings.connectMilliseconds = millisecondsBetween(t0, tools.clock->now());
        if (!noted.releaseInstant.has_value())
            session->report(*told, TakeActivity::connected);
        co_return;
    } catch (...) {
        fallbackFailure = std::current_exception();
    }
    if (isCancellation(fallbackFailure))
        co_return;
    // Same pattern as above: the task is made under the lock and awaited without it.
    std::optional<QCoro::Task<void>> failing;
    if (const auto told = host.lock())
        failing = told->live().failLiveTake(fallbackFailure, session->sessionID());
    if (failing)
        co_await std::move(*failing);
}

// Returns once one candidate is attached. It throws `error` when there is no candidate, the last
// candidate's failure when all have failed, and CancellationError when the take is no longer
// wanted, so the caller has to tell these apart.
QCoro::Task<void>
TakeRecording::connectFallback(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                               std::exception_ptr error, std::string cause, std::set<std::string> excluded,
                               std::stop_token token) const {
    std::shared_ptr<Take> session = take_.shared_from_this();
    TakeRecord& noted = session->record({});
    // The captured references point to this coroutine's own parameters and local, which live in
    // its frame across the waits.
    const auto ensureCurrent = [&host, &session, &token] {
        if (token.stop_requested() || !stillWanted(host.lock(), *session))
            throw CancellationError();
    };
    ensureCurrent();
    const TakeTools tools = host.lockOrStop()->tools();
    std::vector<SpeechModelDescriptor> candidates;
    // Read once, together with the order: a preference changed during an attempt does not alter
    // the list being worked through.
    const bool localOnly = tools.preferences->localOnly();
    for (const auto& id : tools.preferences->fallbackOrder()) {
        // Unknown, benchmark-only and already tried models are passed over. With the order A, B,
        // C, where A has failed and B is not on the device, local-only leaves just C.
        const auto* model = catalog::speechModel(id);
        if (!model || model->isBenchmarkOnly || excluded.contains(model->id))
            continue;
        if (localOnly && model->locality != Locality::onDevice)
            continue;
        candidates.push_back(*model);
    }
    // With nothing to try, the first engine's own error is the one passed on.
    if (candidates.empty())
        std::rethrow_exception(error);
    const std::vector<std::string> keyterms = noted.speechKeyterms();

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const SpeechModelDescriptor candidate = candidates[i];
        // Outside the try block on purpose: a cancellation here leaves the loop at once and is not
        // counted as a failed attempt.
        ensureCurrent();
        if (TakeOrder::servesOneTakeAtATime(candidate.id)) {
            QCoro::Task<void> earlierEnded =
                host.lockOrStop()->insertion().earlierFinalizationsEnded(*session, token);
            co_await std::move(earlierEnded);
            ensureCurrent();
        }
        noted.fallbackEngineName_ = candidate.displayName;
        session->report(*host.lockOrStop(), TakeActivity::fallback);
        const Date attemptStart = tools.wallClock->now();
        std::exception_ptr attemptFailure;
        std::optional<std::string> message;
        try {
            std::shared_ptr<SpeechProvider> provider = tools.speechEngines->makeProvider(candidate.id);
            const ProviderAvailability availability = co_await provider->availability();
            // The error names the engine, as its message reads ("… is unavailable."); the reason
            // goes to the trace.
            if (availability.kind() == ProviderAvailability::Case::requiresConfiguration) {
                message = "Needs setup";
                throw WendralError::providerUnavailable(candidate.displayName);
            }
            if (availability.kind() == ProviderAvailability::Case::unavailable) {
                message = availability.reason();
                throw WendralError::providerUnavailable(candidate.displayName);
            }
            std::shared_ptr<StreamingProviderSession> pipeline = noted.pipeline;
            DictationRequest request = noted.request;
            const SpeechModelDescriptor model = provider->model();
            SpeechOperationDeadline::Operation<void> replace =
                attachOperation(pipeline, provider, request, keyterms, true);
            const auto timeout = connectTimeout(model.id);
            std::shared_ptr<SleepSource> sleeps = tools.sleeps;
            co_await SpeechOperationDeadline::run<void>(replace, timeout, model.displayName, sleeps);
            // Inside the try block, so a cancellation here is caught like a failed attempt. The
            // next round's check then ends the loop, or, on the last candidate, it is rethrown
            // below.
            ensureCurrent();
            const auto told = host.lockOrStop();
            noted.actualSpeechModelID = candidate.id;
            noted.attachedProvider = provider;
            // A handed-over take has another one beside it, so it leaves the displayed model
            // alone.
            if (!session->handedOver())
                told->notice().showSpeechModel(candidate.id);
            noted.traces.push_back(makeTrace(candidate.provider, candidate.id, attemptStart,
                                             tools.wallClock->now(), true, std::nullopt));
            // Said while the take goes on, and again by the pill once its text is written.
            noted.fallbackCause = cause;
            // With the cause "Alpha was too slow" and the candidate "Beta" this reads "Alpha was
            // too slow. Using Beta for this dictation."
            told->notice().setLastNotice(cause + ". Using " + candidate.displayName + " for this dictation.");
            co_return;
        } catch (...) {
            attemptFailure = std::current_exception();
        }
        // With the controller gone, trying further engines is pointless, so this stops before a
        // trace is added.
        if (host.expired())
            throw CancellationError();
        noted.traces.push_back(
            makeTrace(candidate.provider, candidate.id, attemptStart, tools.wallClock->now(), true,
                      message ? message : std::optional<std::string>(traceMessage(attemptFailure))));
        // Only the last candidate's failure leaves the loop: with two candidates, the one at index
        // 0 is just traced and index 1 is rethrown.
        if (i + 1 == candidates.size())
            std::rethrow_exception(attemptFailure);
    }
}

// The delay to the first partial is set once and the latest partial is replaced each time.
// Partials at 400 ms and 900 ms after the key press leave 400 as the delay and the second one as
// the latest.
void TakeRecording::notePartial(const SpeechPartial& partial) const {
    TakeRecord& noted = take_.record({});
    if (!noted.timings.firstPartialMilliseconds)
        noted.timings.firstPartialMilliseconds =
            millisecondsBetween(noted.keyDownInstant, partial.receivedAt);
    noted.latestPartial = partial;
}

} // namespace tolvane
