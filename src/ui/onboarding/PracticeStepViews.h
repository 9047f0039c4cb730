#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

#include "ui/onboarding/OnboardingSession.h"

class QBoxLayout;
class QPushButton;

namespace tolvane::ui {

class PracticeEditor;

// What one practice step puts on its page: the views of the content column, top to bottom,
// and the aside column when it has one. The page's heading and subtitle come from the texts.
struct PracticeStepParts {
    std::vector<QWidget*> content;
    QWidget* aside = nullptr;
};

PracticeStepParts shortcutPracticeStep(OnboardingSession& session);
PracticeStepParts typingStep(OnboardingSession& session);
PracticeStepParts speakingStep(OnboardingSession& session);
PracticeStepParts resultsStep(OnboardingSession& session);
PracticeStepParts tourStep(OnboardingSession& session);

// ---- Pieces several steps share ----

// The practice sentence on a filled card ("Practice text" above it).
QWidget* practiceSentenceCard();
// A quiet action, flexible space, and a signal-style action, with no keyboard default: the row
// of the results step, where Return must not restart or leave the comparison.
class StepActionRow final : public QWidget {
    Q_OBJECT

public:
    StepActionRow(const QString& backTitle, std::function<void()> back, const QString& primaryTitle,
                  std::function<void()> primary, QWidget* parent = nullptr);
    QPushButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }

private:
    QPushButton* back_;
    QPushButton* primary_;
};

// A practice step's actions under the line that answers its last attempt (why a take wrote
// nothing, what to type first): the block the screen keeps in view when the step scrolls.
QWidget* practiceActionsBlock(OnboardingSession& session, QWidget* actions);

// Clears both attempts and starts the comparison again from the typing step.
void restartPracticeRound(OnboardingSession& session);

} // namespace tolvane::ui
