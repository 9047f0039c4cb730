// The onboarding's practice steps: the shortcut step's four looks, typing with its message, the
// three speaking phases, results with a long comparison and without one, and the tour.

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "dictation/DictationController.h"
#include "screens/ScreenCatalog.h"
#include "ui/components/Palette.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PracticeSteps.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;
using Stage = OnboardingStage;

// The step in a scrolling panel padded as the onboarding screen pads it. The session lives as
// long as the photograph and goes after the step that reads it.
class StepHolder final : public QWidget {
public:
    StepHolder(AppModel& model, Stage stage, const std::function<void(OnboardingSession&)>& prepare)
        : session_(std::make_unique<OnboardingSession>(model)) {
        model.onboarding().setStage(stage);
        if (prepare)
            prepare(*session_);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Palette::canvas().current());
        setPalette(colours);
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        scroll_ = new QScrollArea;
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        auto* inner = new QWidget;
        auto* padding = new QVBoxLayout(inner);
        padding->setContentsMargins(48, 42, 48, 42);
        // Centred at up to its own maximum width, as the onboarding screen centres it.
        auto* centred = new QHBoxLayout;
        centred->addStretch(1);
        centred->addWidget(makePracticeStep(stage, *session_).release(), 100);
        centred->addStretch(1);
        padding->addLayout(centred);
        padding->addStretch(1);
        scroll_->setWidget(inner);
        layout->addWidget(scroll_);
    }
    ~StepHolder() override { delete scroll_; }

private:
    std::unique_ptr<OnboardingSession> session_;
    QScrollArea* scroll_;
};

ScreenCase step(std::string name, Stage stage,
                std::function<void(AppModel&, OnboardingSession&)> prepare = {}) {
    return ScreenCase{std::move(name),
                      [stage, prepare](ScreenHost& host) -> std::unique_ptr<QWidget> {
                          AppModel& model = host.model();
                          auto holder = std::make_unique<StepHolder>(model, stage, [&](OnboardingSession& s) {
                              if (prepare)
                                  prepare(model, s);
                          });
                          host.settle();
                          return holder;
                      },
                      false,
                      {}};
}

void drive(AppModel& model, std::initializer_list<DictationState> states) {
    for (const auto& state : states)
        model.dictation().transition(state);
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
        "please send the revised project outline to maren before the afternoon meeting i'll review "
        "the budget notes and follow up tomorrow morning";
    result.finalText =
        "Please send the revised project outline to Maren before the afternoon meeting. I’ll "
        "review the budget notes and follow up tomorrow morning, and copy the whole design team on "
        "the thread so everyone sees the revised dates before Thursday’s review.";
    result.audioDurationSeconds = 14.6;
    result.speechModelID = "pocketsphinx.en-us";
    result.cleanupModelID = "deterministic.local";
    result.estimatedCostUSD = *Decimal::parse("0.0032");
    if (measuredRelease)
        result.timings.releaseToInsertionMilliseconds = 412;
    coordinator.makeComparison(result);
    coordinator.setStage(Stage::results);
}

std::vector<ScreenCase> practiceScreens() {
    std::vector<ScreenCase> cases;
    cases.push_back(step("onboarding-shortcut-fresh", Stage::shortcutPractice));
    cases.push_back(
        step("onboarding-shortcut-held", Stage::shortcutPractice, [](AppModel& m, OnboardingSession& s) {
            drive(m, {DictationState::arming(), DictationState::listening()});
            s.setShortcutPressObserved(true);
        }));
    cases.push_back(
        step("onboarding-shortcut-success", Stage::shortcutPractice, [](AppModel& m, OnboardingSession& s) {
            m.onboarding().setShortcutPracticeText("This is my Tolvane shortcut.");
            s.setShortcutPressObserved(true);
            s.setShortcutReleaseObserved(true);
        }));
    cases.push_back(step("onboarding-shortcut-stuck", Stage::shortcutPractice,
                         [](AppModel&, OnboardingSession& s) { s.setShortcutStuck(true); }));
    cases.push_back(step("onboarding-typing-message", Stage::typing, [](AppModel& m, OnboardingSession& s) {
        m.onboarding().updateTypedText("Please send the", m.services().wallClock->now());
        s.setPracticeMessage(
            QStringLiteral("Type at least the beginning of the practice text before continuing."));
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
    cases.push_back(step("onboarding-results-long", Stage::results,
                         [](AppModel& m, OnboardingSession&) { compare(m, false); }));
    cases.push_back(step("onboarding-results-measured", Stage::results,
                         [](AppModel& m, OnboardingSession&) { compare(m, true); }));
    cases.push_back(step("onboarding-results-missing", Stage::results));
    cases.push_back(step("onboarding-tour", Stage::dashboard));
    return cases;
}

static const bool onboardingPracticeScreensRegistered = registerScreens("onboarding-practice", practiceScreens);

} // namespace
} // namespace tolvane::screens
