#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/enum.hpp>
#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "base/async/TaskHandle.h"
#include "dictation/SavedDictationRecovery.h"
#include "storage/RecoveryAudioItem.h"

namespace tolvane {

// Turns saved recovery audio into finished history rows when something happened that might
// let a retry succeed (launch, wake, the network coming back, new engine availability, the
// hourly maintenance). One pass at a time; a live dictation always wins: triggers sent while
// one is live are held and a running pass is cancelled, leaving its recording untouched, and
// once no take is live or finishing the pass runs again, so what a take cut short is
// recovered in the same run, not at the next start. A pass never holds the event loop for long:
// a recording is read, opened and weighed for speech on a store worker, and sent to its engine
// a few milliseconds at a time, so a key down and its privacy precheck are heard at once.
// This class decides when passes run and what a pass came to; each recording's turn in a pass is
// `SavedDictationRecovery`'s, and each engine's run over it `RecoveryTranscriber`'s.
//
// Main thread only. Made once by the dictation controller and shared, so a pass task and an
// awaited trigger keep it alive while they run.
class PersistedRecoveryCoordinator : public std::enable_shared_from_this<PersistedRecoveryCoordinator> {
public:
    // Why a pass is wanted. The kind never changes what a pass does; each kind is queued once.
    enum class Trigger { startup, wake, networkRestored, providerAvailabilityChanged, maintenance };
    BOOST_DESCRIBE_NESTED_ENUM(Trigger, startup, wake, networkRestored, providerAvailabilityChanged,
                               maintenance)

    // What a pass needs: the store, the engines and the user's choices (see SavedDictationRecovery).
    using Services = SavedDictationRecovery::Services;

    static std::shared_ptr<PersistedRecoveryCoordinator> make(Services services);
    ~PersistedRecoveryCoordinator();
    PersistedRecoveryCoordinator(const PersistedRecoveryCoordinator&) = delete;
    PersistedRecoveryCoordinator& operator=(const PersistedRecoveryCoordinator&) = delete;

    // Set by the controller after construction.
    std::function<void()> onHistoryChanged;
    std::function<void(const std::string& notice)> onNotice;

    // Asks for a pass; returns once the pass that serves it has ended, or at once while a
    // dictation is live. Never throws.
    QCoro::Task<void> trigger(Trigger trigger);
    // Drops pending triggers, cancels the running pass and returns once it has ended. What a
    // dictation held back stays held: a take's arming stops the pass this way too.
    QCoro::Task<void> stop();
    // A dictation begins: drops pending triggers and cancels the running pass without waiting;
    // what it cut short or kept from starting runs once the dictation is over.
    void yieldToDictation();
    // No take is live or finishing any more: a pass a dictation cut short or kept from starting
    // begins, on a later turn of the event loop. Nothing happens when none was.
    void dictationEnded();

    bool isPassRunning() const { return activePass_.has_value(); }
    const std::vector<Trigger>& pendingTriggers() const { return pendingTriggers_; }

    // A recording whose text was never accepted is announced once when a pass finds it this
    // close to its expiry; the hourly maintenance pass makes sure one does.
    static constexpr std::chrono::hours expiryWarning{3};
    static constexpr std::string_view expiryNotice =
        "A saved dictation whose text was never accepted expires within 3 hours; its audio is then deleted.";

    // One recording's turn, as a pass gives it; never throws. Public for the tests of one recording.
    QCoro::Task<SavedDictationRecovery::Outcome> recoverItem(RecoveryAudioItem item, std::stop_token token);
    // The engines a recording's turn tries, in order (SavedDictationRecovery::candidateModelIDs).
    std::vector<std::string> candidateModelIDs(const std::string& recordingModelID) const;

private:
    explicit PersistedRecoveryCoordinator(Services services);

    struct ActivePass {
        // A constructor rather than braces: GCC 12 has miscompiled aggregate initialisers in
        // coroutine bodies.
        ActivePass(Uuid passID, TaskHandle passTask) : id(passID), task(std::move(passTask)) {}
        Uuid id;
        TaskHandle task;
    };

    QCoro::Task<void> drainPendingTriggers();
    static QCoro::Task<void> resume(std::weak_ptr<PersistedRecoveryCoordinator> weak, Trigger trigger);
    static QCoro::Task<void> runPassTask(std::weak_ptr<PersistedRecoveryCoordinator> weak,
                                         std::stop_token token);
    // `triggers`: what asked for this pass, named in its log line (a start asks more than once).
    QCoro::Task<void> runPass(std::vector<Trigger> triggers, std::stop_token token);
    bool liveDictation() const;
    void notice(const std::string& text) const;
    void historyChanged() const;
    void warnBeforeExpiry(const RecoveryAudioItem& item, SavedDictationRecovery::Outcome outcome);

    SavedDictationRecovery recovery_;
    std::optional<ActivePass> activePass_;
    std::vector<Trigger> pendingTriggers_;
    // The trigger a dictation cut short or held back, to be served once it is over.
    std::optional<Trigger> resumeAfterDictation_;
    Trigger lastTrigger_ = Trigger::startup;
    std::set<Uuid> warnedBeforeExpiry_;
};

} // namespace tolvane
