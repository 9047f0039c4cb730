#include "dictation/DictationController.h"

#include <utility>

#include "model/ModelCatalog.h"
#include "model/WendralError.h"

namespace tolvane {

QCoro::Task<void> DictationController::failLiveSession(std::exception_ptr error, Uuid sessionID) {
    if (currentSessionID() != sessionID)
        co_return;
    if (activeSession() && activeSession()->terminating())
        co_return;
    // A take past failing (its text landed, or its recording kept for recovery) ends as it is.
    if (liveTake_ && !liveTake_->fail())
        co_return;
    QPointer<DictationController> self(this);
    std::shared_ptr<AudioCaptureService> capture = services_.audioCapture;
    std::optional<CapturedAudioSession> audio = co_await capture->stopCapture();
    if (!self)
        co_return;
    // Released while its engine was still on its way: the release took the recording already.
    if ((!audio || audio->frames.empty()) && self->activeSession())
        if (std::optional<CapturedAudioSession> taken = self->activeSession()->ends().takeRecordingBack())
            audio = std::move(taken);
    const std::string text = errorText(error);
    const bool hasFrames = audio && !audio->frames.empty();

    if (!hasFrames || isPrivacyRefusal(error)) {
        // Nothing worth keeping, or a recording the user did not mean to make of a private field.
        TakeOnDisk::decided(sessionID);
        co_await capture->discardCapture();
        if (!self)
            co_return;
        setLastNotice(text);
        if (std::shared_ptr<Take> session = activeSession(); session && !hasFrames)
            co_await session->ends().cancelEngine();
    } else if (std::shared_ptr<Take> session = activeSession()) {
        // The failure path secures the recording first and then lets the engine go.
        co_await session->ends().failLive(takeHost_, error, std::move(audio));
        co_return;
    } else {
        const auto* selected = catalog::speechModel(services_.preferences->speechModelID());
        const std::string modelID = selected ? selected->id : catalog::productionSpeechModels().front().id;
        const bool saved = saveRecoveryAudio(*audio, modelID);
        setLastNotice(text + (saved ? " Encrypted recovery audio was saved on this computer and expires in 24 hours."
                                    : " The audio is still held in memory and encrypted saving will retry "
                                      "automatically."));
        co_await capture->discardCapture();
        if (std::shared_ptr<Take> session = self ? self->activeSession() : nullptr)
            co_await session->ends().cancelEngine();
    }
    if (self)
        co_await self->showFailureThenTearDown(text, sessionID);
}

QCoro::Task<void> DictationController::showFailureThenTearDown(std::string message, Uuid sessionID) {
    if (currentSessionID() != sessionID)
        co_return;
    tell(DictationState::failed(message));
    // A press made while the take was let go begins now: the display gives way to it at once.
    if (pressAwaitingStop_) {
        tearDownNow(sessionID);
        co_return;
    }
    QPointer<DictationController> self(this);
    std::shared_ptr<SleepSource> sleeps = services_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(900), std::stop_token());
    } catch (const std::exception&) {
        // A cut-short display still ends in the teardown.
    }
    if (self)
        co_await self->tearDownSession(sessionID);
}

QCoro::Task<void> DictationController::handleSessionFailure(std::shared_ptr<Take> session,
                                                            std::exception_ptr error) {
    if (session)
        co_await session->ends().failLive(takeHost_, std::move(error));
}

} // namespace tolvane
