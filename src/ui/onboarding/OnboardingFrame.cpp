#include "ui/onboarding/OnboardingFrame.h"

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "app/PermissionCenter.h"
#include "base/async/Cancellation.h"
#include "dictation/DictationController.h"
#include "storage/CryptoVault.h"
#include "storage/KeyCache.h"
#include "ui/onboarding/OnboardingSession.h"

#include <QPointer>

namespace tolvane::ui {

namespace {

std::optional<PracticeField> practiceFieldOf(OnboardingStage stage) {
    switch (stage) {
    case OnboardingStage::shortcutPractice:
        return PracticeField::shortcut;
    case OnboardingStage::typing:
        return PracticeField::typing;
    case OnboardingStage::speaking:
        return PracticeField::speaking;
    default:
        return std::nullopt;
    }
}

// A cancelled focus wait still applies its focus (a newer stage's timer replaces it anyway);
// the frame is gone only when the whole screen is, and then nothing is applied.
QCoro::Task<void> focusAfterDelay(QPointer<OnboardingFrame> frame, OnboardingSession* session,
                                  std::shared_ptr<SleepSource> sleeps, OnboardingStage stage, std::stop_token token) {
    try {
        co_await sleeps->sleepFor(OnboardingFrame::focusDelay, token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (frame)
        session->setFocusedField(practiceFieldOf(stage));
}

QCoro::Task<void> raiseStuckAfterDelay(QPointer<OnboardingFrame> frame, OnboardingSession* session,
                                       std::shared_ptr<SleepSource> sleeps, std::stop_token token) {
    try {
        co_await sleeps->sleepFor(OnboardingFrame::stuckDelay, token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (!frame)
        co_return;
    if (session->model().onboarding().stage() == OnboardingStage::shortcutPractice &&
        !session->shortcutReleaseObserved())
        session->setShortcutStuck(true);
}

} // namespace

OnboardingFrame::OnboardingFrame(OnboardingSession& session, std::shared_ptr<SleepSource> sleeps, QObject* parent)
    : QObject(parent), session_(session), sleeps_(std::move(sleeps)) {
    AppModel& model = session_.model();
    connect(&model.onboarding(), &OnboardingCoordinator::stageChanged, this, &OnboardingFrame::stageChanged);
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::startupIssue)
            emit noticeMayHaveChanged();
    });
    connect(&model.dictation(), &DictationController::changed, this, [this](DictationController::Field field) {
        if (field == DictationController::Field::lastNotice)
            emit noticeMayHaveChanged();
    });
    PermissionCenter* permissions = &model.permissions();
    for (auto signal : {&PermissionCenter::microphoneChanged, &PermissionCenter::accessibilityChanged,
                        &PermissionCenter::inputMonitoringChanged})
        connect(permissions, signal, this, &OnboardingFrame::noticeMayHaveChanged);
}

// The timers are members, so they are cancelled and joined before the session they write to
// goes (the session outlives the frame in the screen).
OnboardingFrame::~OnboardingFrame() = default;

void OnboardingFrame::shown() {
    session_.model().start();
    const OnboardingStage stage = session_.model().onboarding().stage();
    startFocusTimer(stage);
    if (stage == OnboardingStage::shortcutPractice)
        startStuckTimer();
}

void OnboardingFrame::stageChanged() {
    const OnboardingStage stage = session_.model().onboarding().stage();
    session_.setPracticeMessage(std::nullopt);
    if (stage == OnboardingStage::shortcutPractice) {
        session_.setShortcutPressObserved(false);
        session_.setShortcutReleaseObserved(false);
        session_.setShortcutStuck(false);
        startStuckTimer();
    } else {
        // A return within the 12 seconds must wait a full 12 seconds again, not the rest of an
        // earlier entry's wait.
        stuckTimer_ = OwnedTask();
    }
    startFocusTimer(stage);
}

void OnboardingFrame::startFocusTimer(OnboardingStage stage) {
    QPointer<OnboardingFrame> self(this);
    OnboardingSession* session = &session_;
    std::shared_ptr<SleepSource> sleeps = sleeps_;
    focusTimer_ = OwnedTask::start(
        [self, session, sleeps, stage](std::stop_token token) {
            return focusAfterDelay(self, session, sleeps, stage, token);
        },
        "onboarding focus");
}

void OnboardingFrame::startStuckTimer() {
    QPointer<OnboardingFrame> self(this);
    OnboardingSession* session = &session_;
    std::shared_ptr<SleepSource> sleeps = sleeps_;
    stuckTimer_ = OwnedTask::start(
        [self, session, sleeps](std::stop_token token) { return raiseStuckAfterDelay(self, session, sleeps, token); },
        "onboarding shortcut timer");
}

std::optional<onboarding::FrameNotice> OnboardingFrame::notice() const {
    AppModel& model = session_.model();
    return onboarding::chooseNotice(model.startupIssue(), model.permissions().requiredPermissionsGranted(),
                                    model.dictation().lastNotice());
}

void OnboardingFrame::dismiss(onboarding::FrameNotice::Source source) {
    switch (source) {
    case onboarding::FrameNotice::Source::startupIssue:
        session_.model().dismissStartupIssue();
        return;
    case onboarding::FrameNotice::Source::dictationNotice:
        session_.model().dictation().clearNotice();
        return;
    }
}

void OnboardingFrame::retryLocalHistory() {
    AppModel& model = session_.model();
    const CryptoVault& vault = model.store().vault();
    // Keys held only in memory were never read from the secret store: no failure to forget.
    if (!vault.isInMemory())
        vault.keyCache().clearFailures();
    model.dismissStartupIssue();
    model.localData().refreshLocalData(0, false);
    model.localData().refreshHistory(0);
}

} // namespace tolvane::ui
