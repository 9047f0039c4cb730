#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "base/async/AsyncStream.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "context/AccessibilityContextReader.h"
#include "dictation/DictationPreferences.h"
#include "dictation/Take.h"
#include "model/DictationState.h"
#include "model/SpeechPartial.h"
#include "platform/AudioInputPort.h"
#include "platform/SecureInputProbe.h"
#include "speech/AudioCaptureService.h"

namespace tolvane {

class DetachedTasks;
class LocalStore;
class PolishKeeper;
class RecoveryKeeper;
class TakeHost;
class TakeNotices;

// What starting a take reaches of the controller itself: the live-take slot and what it
// shows, and how a press is refused. The pill stays the controller's to write.
class TakeStarterOwner {
public:
    virtual ~TakeStarterOwner() = default;
    virtual const DictationState& pillState() const = 0;
    virtual std::shared_ptr<Take> liveTake() const = 0;
    virtual std::optional<Uuid> currentSessionID() const = 0;
    virtual std::shared_ptr<Take> activeSession() const = 0;
    virtual bool isLive() const = 0;
    virtual std::shared_ptr<TakeHost> takeHost() const = 0;
    // The live take now has its id (its privacy check let it record), then its record.
    virtual void liveTakeIdentified() = 0;
    virtual void liveTakeArmed() = 0;
    virtual void setCapturePrivacy(CapturePrivacyState::Disposition disposition) = 0;
    virtual void setActiveCleanupLevel(std::optional<CleanupLevel> value) = 0;
    virtual void setActiveSpeechModelID(std::optional<std::string> value) = 0;
    virtual void setPartialText(std::string value) = 0;
    virtual void setElapsedSeconds(double value) = 0;
    virtual void setAudioLevel(double value) = 0;
    // The press is seen (the pill and its cue), or held back until it is confirmed.
    virtual void acknowledgeShortcut() = 0;
    // Refuses now, or holds the refusal until the press is confirmed.
    virtual void refuseOrDefer(const std::exception_ptr& error) = 0;
    // The privacy check refused the take before it recorded: held, the take let go, while the
    // press is unconfirmed; refused now otherwise.
    virtual void refusePrivacyCheck(const std::exception_ptr& refusal) = 0;
    // The microphone did not open: the take is let go and the press refused.
    virtual void refuseCapture(const std::exception_ptr& refusal) = 0;
    virtual void finishCapture() = 0;
    virtual QCoro::Task<void> failLiveTake(std::exception_ptr error, Uuid sessionID) = 0;
};

// Starts a take once the controller has let its press through: the wait for secure input and
// the privacy check, the microphone and the take's journal, then arming (the target, its
// context, the rules) and the speech connection; meanwhile the frames, the level, the elapsed
// time and the partial transcripts of the take it started. Main thread only. Its tasks hold it
// through a QPointer; after each wait they re-check that their take is still the live one.
class TakeStarter final : public QObject {
public:
    struct Parts {
        std::shared_ptr<DictationPreferences> preferences;
        std::shared_ptr<SecureInputProbe> secureInput;
        std::shared_ptr<AudioCaptureService> audioCapture;
        std::shared_ptr<AudioInputPort> audioInput;
        std::shared_ptr<AccessibilityContextReader> contextReader;
        std::shared_ptr<LocalStore> store;
        std::shared_ptr<ContinuousClockSource> clock;
        std::shared_ptr<SleepSource> sleeps;
        std::shared_ptr<WallClockSource> wallClock;
    };

    TakeStarter(Parts parts, TakeStarterOwner& owner, PolishKeeper& polish, TakeNotices& notices,
                RecoveryKeeper& recovery, DetachedTasks& detached);

    // The key-down work of `take`, just made the live take, after the press's own checks.
    void start(std::shared_ptr<Take> take, DictationOperation operation, std::optional<CleanupLevel> levelOverride,
               std::optional<std::string> cleanupModelOverride, ContinuousInstant shortcutInstant,
               ContinuousInstant entryInstant);
    bool running() const { return keyDownTask_ && !keyDownTask_->isFinished(); }
    void stop() {
        if (keyDownTask_)
            keyDownTask_->cancel();
    }

    // Level of one frame, 0 to 1, from at most 511 samples.
    static double measureAudioLevel(const CapturedAudioFrame& frame);
    // An exclusion, secure input or a secure field: the recording must be discarded, never kept.
    static bool isPrivacyRefusal(const std::exception_ptr& error);

    // The capture's callbacks for one take, bound to its session; each does nothing once
    // that session is no longer the current one.
    static void handleCapturedFrameStep(std::shared_ptr<StreamingProviderSession> pipeline, QPointer<TakeStarter> self,
                                        Uuid sessionID, ContinuousInstant shortcutInstant, CapturedAudioFrame frame);
    void handleCaptureFailureStep(const Uuid& sessionID, const std::exception_ptr& error);

private:
    static QCoro::Task<void> runKeyDown(QPointer<TakeStarter> self, std::shared_ptr<Take> take,
                                        DictationOperation operation, std::optional<CleanupLevel> levelOverride,
                                        std::optional<std::string> cleanupModelOverride,
                                        ContinuousInstant shortcutInstant, ContinuousInstant entryInstant,
                                        std::stop_token token);
    void recordFirstAudio(ContinuousInstant capturedAt, const Uuid& sessionID, ContinuousInstant shortcutInstant);
    static QCoro::Task<void> runElapsedTimer(QPointer<TakeStarter> self, Uuid sessionID,
                                             ContinuousInstant shortcutInstant, std::stop_token token);
    static QCoro::Task<void> failLiveSessionOf(QPointer<TakeStarter> self, std::exception_ptr error, Uuid sessionID);

    // ---- Arming (TakeStarterArming.cpp) ----
    struct ArmingInput {
        std::shared_ptr<Take> take;
        Uuid sessionID;
        std::shared_ptr<StreamingProviderSession> pipeline;
        CaptureApplication application;
        DictationOperation operation = DictationOperation::dictation;
        Date startedAt{};
        std::string speechModelID;
        std::string cleanupModelID;
        StageTimings keyDownTimings;
        CleanupLevel level = CleanupLevel::none;
        ContinuousInstant keyDownInstant{};
        std::shared_ptr<TakeOnDisk> onDisk;
    };
    static QCoro::Task<void> armSession(QPointer<TakeStarter> self, ArmingInput input, std::stop_token token);
    static QCoro::Task<void> loadRuleCache(QPointer<TakeStarter> self);
    static QCoro::Task<void> consumePartialTranscripts(QPointer<TakeStarter> self,
                                                       std::shared_ptr<AsyncStream<SpeechPartial>> stream,
                                                       Uuid sessionID, std::stop_token token);

    const Parts parts_;
    TakeStarterOwner& owner_;
    PolishKeeper& polish_;
    TakeNotices& notices_;
    RecoveryKeeper& recovery_;
    DetachedTasks& detached_;
    // The key-down work after its synchronous checks.
    std::optional<TaskHandle> keyDownTask_;
};

} // namespace tolvane
