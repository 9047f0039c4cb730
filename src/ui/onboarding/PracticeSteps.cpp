/*
 * Assembles the pages of the practice half of onboarding. makePracticeStep() looks up the heading
 * for a stage, has that stage's own function build the content and aside, and wraps them in a
 * StepPage. The remaining functions are building blocks for those steps, and the session passed
 * through them carries the shared state.
 */
#include "ui/onboarding/PracticeSteps.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/Buttons.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/PracticeStepViews.h"
#include "ui/onboarding/PracticeTexts.h"
#include "ui/onboarding/PracticeWidgets.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"

namespace tolvane::ui {

// The buttons are created without a parent; adding them to the row's layout hands them to this
// widget. Both callbacks are called unchecked, so neither may be empty.
StepActionRow::StepActionRow(const QString& backTitle, std::function<void()> back,
                             const QString& primaryTitle, std::function<void()> primary, QWidget* parent)
    : QWidget(parent), back_(new StyledButton(ButtonKind::quiet, backTitle)),
      primary_(new StyledButton(ButtonKind::signal, primaryTitle)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(back_);
    row->addStretch(1);
    row->addWidget(primary_);
    connect(back_, &QPushButton::clicked, this, [back] { back(); });
    connect(primary_, &QPushButton::clicked, this, [primary] { primary(); });
}

QWidget* practiceSentenceCard() {
    auto* card = new PracticeCard({Palette::fill(), 1, {}, 0, 0, 11});
    card->setObjectName(QStringLiteral("practiceSentenceCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 14);
    column->addWidget(new PracticeSentenceBlock);
    return card;
}

QWidget* practiceActionsBlock(OnboardingSession& session, QWidget* actions) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new PracticeMessageLabel(session));
    column->addWidget(actions);
    // The whole block is marked, not just the buttons, so the message stays in view together with
    // them.
    markAsStepActions(block);
    return block;
}

void restartPracticeRound(OnboardingSession& session) {
    // The attempts are cleared before the stage moves, so the typing step does not open on old
    // results.
    session.model().onboarding().resetPractice();
    session.moveTo(OnboardingStage::typing);
}

std::unique_ptr<QWidget> makePracticeStep(OnboardingStage stage, OnboardingSession& session) {
    AppModel& model = session.model();
    const auto heading =
        practice::stepHeading(stage, model.preferences().shortcut(), model.onboarding().comparison());
    // Leaving here, before any widget is built, means a stage without a practice heading creates
    // nothing that would need cleaning up.
    if (!heading)
        return nullptr;
    PracticeStepParts parts;
    switch (stage) {
    case OnboardingStage::shortcutPractice:
        parts = shortcutPracticeStep(session);
        break;
    case OnboardingStage::typing:
        parts = typingStep(session);
        break;
    case OnboardingStage::speaking:
        parts = speakingStep(session);
        break;
    case OnboardingStage::results:
        parts = resultsStep(session);
        break;
    case OnboardingStage::dashboard:
        parts = tourStep(session);
        break;
    // Reached only if a stage has a heading but no builder, so a new practice stage needs an entry
    // in both places.
    default:
        return nullptr;
    }
    auto page = std::make_unique<StepPage>(heading->heading, heading->subtitle, parts.content, parts.aside);
    // Banner, text and message stand above the field the take lands in: a little closer, so a
    // laptop shows the field's first lines with the step unscrolled. The shortcut's help opens
    // under its field: as close, so the least window shows it whole with the heading and the field.
    if (stage == OnboardingStage::speaking || stage == OnboardingStage::shortcutPractice)
        page->setBlockSpacing(18);
    return page;
}

} // namespace tolvane::ui
