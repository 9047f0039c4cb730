// The onboarding's practice steps: the shortcut step's four looks, typing with its message, the
// three speaking phases, results with a long comparison and without one, and the tour.

#include <QTest>

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "dictation/DictationController.h"
#include "screens/ScreenCatalog.h"
#include "screens/ScreenModel.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;
using Stage = OnboardingStage;

// The step inside the real onboarding screen (header, chapter rail, notice strip, rounded panel),
// which the catalogue places in the dashboard window's onboarding slot. The stage is set before
// the screen is built, so entering it resets nothing the case prepares afterwards.
ScreenCase step(std::string name, Stage stage,
                std::function<void(AppModel&, OnboardingSession&)> prepare = {}) {
    return ScreenCase{std::move(name),
                      [stage, prepare](ScreenHost& host) -> std::unique_ptr<QWidget> {
                          AppModel& model = host.model();
                          model.onboarding().setStage(stage);
                          auto screen = std::make_unique<OnboardingScreen>(model);
                          if (prepare)
                              prepare(model, screen->session());
                          host.settle();
                          return screen;
                      },
                      false,
                      {}};
}

void drive(AppModel& model, std::initializer_list<DictationState> states) {
    for (const auto& state : states)
        model.dictation().showStateForTests(state);
}

// A finished trial: the practice text typed in 41 seconds, a long dictation spoken back.
void compare(AppModel& model, bool measuredRelease) {
    OnboardingCoordinator& coordinator = model.onboarding();
    const Date start = model.services().wallClock->now();
    coordinator.setStage(Stage::typing);
    coordinator.updateTypedText(OnboardingCoordinator::practiceText, start);
    coordinator.finishTyping(std::nullopt, start + std::chrono::seconds(41));
    DictationResult result;
    result.id = Uuid::random();
    result.createdAt = start + std::chrono::seconds(45);
    result.rawText =
        "please send the revised project outline to nadia before the afternoon meeting i'll review "
        "the budget notes and follow up tomorrow morning";
    result.finalText =
        "Please send the revised project outline to Nadia before the afternoon meeting. I’ll "
        "review the budget notes and follow up tomorrow morning, and copy the whole design team on "
        "the thread so everyone sees the revised dates before Thursday’s review.";
    result.audioDurationSeconds = 14.6;
    result.speechModelID = std::string(whisperModelID);
    result.cleanupModelID = "deterministic.local";
    if (measuredRelease)
        result.timings.releaseToInsertionMilliseconds = 412;
    coordinator.makeComparison(result);
}

std::vector<ScreenCase> practiceScreens() {
    std::vector<ScreenCase> cases;
    cases.push_back(step("onboarding-shortcut-fresh", Stage::shortcutPractice));
    cases.push_back(
        step("onboarding-shortcut-held", Stage::shortcutPractice, [](AppModel& m, OnboardingSession& s) {
            drive(m, {DictationState::arming(), DictationState::listening()});
            s.setShortcutPressObserved(true);
        }));
    // The success note fades in: photographed once it is in.
    ScreenCase success =
        step("onboarding-shortcut-success", Stage::shortcutPractice, [](AppModel& m, OnboardingSession& s) {
            m.onboarding().setShortcutPracticeText("This is my Tolvane shortcut.");
            s.setShortcutPressObserved(true);
            s.setShortcutReleaseObserved(true);
        });
    success.prepare = [](QWidget& built, ScreenHost&) {
        const auto* note = built.findChild<QWidget*>(QStringLiteral("shortcutSuccessNote"));
        if (!QTest::qWaitFor([note] { return !note || !note->graphicsEffect(); }, 5000))
            qWarning("the success note was still fading in");
    };
    cases.push_back(std::move(success));
    // The troubleshooting panel slides in once the screen shows: photographed when it is in.
    ScreenCase stuck = step("onboarding-shortcut-stuck", Stage::shortcutPractice);
    stuck.prepare = [](QWidget& built, ScreenHost&) {
        if (auto* screen = qobject_cast<OnboardingScreen*>(&built))
            screen->session().setShortcutStuck(true);
        QTest::qWait(1500);
    };
    cases.push_back(std::move(stuck));
    cases.push_back(step("onboarding-typing-message", Stage::typing, [](AppModel& m, OnboardingSession& s) {
        m.onboarding().updateTypedText("Please send the", m.services().wallClock->now());
        s.setPracticeMessage(
            QStringLiteral("Type at least the first six words of the practice text before continuing."));
    }));
    cases.push_back(step("onboarding-speaking-ready", Stage::speaking, [](AppModel&, OnboardingSession& s) {
        s.setPracticeMessage(QStringLiteral("No speech was recognized. Keep the key held while speaking "
                                            "clearly, then release once at the end."));
    }));
    cases.push_back(step("onboarding-speaking-live", Stage::speaking, [](AppModel& m, OnboardingSession&) {
        drive(m, {DictationState::arming(), DictationState::listening()});
    }));
    cases.push_back(
        step("onboarding-speaking-finishing", Stage::speaking, [](AppModel& m, OnboardingSession&) {
            drive(m, {DictationState::arming(), DictationState::listening(), DictationState::finalizing(),
                      DictationState::cleaning()});
            m.onboarding().setSpokenText("Please send the revised project outline");
        }));
    // The take is in the field and the step names the engine that wrote it.
    cases.push_back(step("onboarding-speaking-written", Stage::speaking, [](AppModel& m, OnboardingSession&) {
        compare(m, true);
        m.onboarding().setStage(Stage::speaking);
    }));
    cases.push_back(step("onboarding-results-long", Stage::results, [](AppModel& m, OnboardingSession&) {
        compare(m, false);
        m.onboarding().showResults();
    }));
    cases.push_back(step("onboarding-results-measured", Stage::results, [](AppModel& m, OnboardingSession&) {
        compare(m, true);
        m.onboarding().showResults();
    }));
    cases.push_back(step("onboarding-results-missing", Stage::results));
    cases.push_back(step("onboarding-tour", Stage::dashboard));
    return cases;
}

static const bool onboardingPracticeScreensRegistered = registerScreens("onboarding-practice", practiceScreens);

} // namespace
} // namespace tolvane::screens
