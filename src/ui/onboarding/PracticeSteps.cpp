#include "ui/onboarding/PracticeSteps.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/Buttons.h"
#include "ui/onboarding/PracticeStepViews.h"
#include "ui/onboarding/PracticeTexts.h"
#include "ui/onboarding/PracticeWidgets.h"

namespace tolvane::ui {

namespace {

// Until the frame's step page is merged: heading, subtitle, content column, optional aside.
class StepPage final : public QWidget {
public:
    StepPage(const QString& heading, const QString& subtitle, bool hasAside) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(24);
        auto* header = new QVBoxLayout;
        header->setSpacing(12);
        auto* title = wrappingLabel(heading, Palette::titleSerif(), Palette::ink());
        title->setAccessibleName(heading);
        header->addWidget(title);
        auto* sub = wrappingLabel(subtitle, Fonts::system(14), Palette::inkSecondary());
        sub->setMaximumWidth(hasAside ? 480 : 650);
        header->addWidget(sub);
        column->addLayout(header);
        auto* row = new QHBoxLayout;
        row->setSpacing(32);
        content_ = new QVBoxLayout;
        content_->setSpacing(24);
        row->addLayout(content_, 1);
        aside_ = new QVBoxLayout;
        row->addLayout(aside_);
        column->addLayout(row);
        column->addStretch(1);
        setMaximumWidth(hasAside ? 1060 : 790);
    }
    void addContent(QWidget* view) { content_->addWidget(view); }
    void setAside(QWidget* view) {
        view->setFixedWidth(440);
        aside_->addWidget(view, 0, Qt::AlignTop);
    }

private:
    QVBoxLayout* content_;
    QVBoxLayout* aside_;
};

} // namespace

StepActionRow::StepActionRow(const QString& backTitle, std::function<void()> back,
                             const QString& primaryTitle, std::function<void()> primary, bool defaultAction,
                             QWidget* parent)
    : QWidget(parent), back_(new StyledButton(ButtonKind::quiet, backTitle)),
      primary_(new StyledButton(ButtonKind::signal, primaryTitle)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(back_);
    row->addStretch(1);
    row->addWidget(primary_);
    connect(back_, &QPushButton::clicked, this, [back] { back(); });
    connect(primary_, &QPushButton::clicked, this, [primary] { primary(); });
    if (!defaultAction)
        return;
    // QPushButton::setDefault works only inside a dialog: the window's Return and Enter press the
    // primary while it is enabled. A focused practice field takes Return first, as a line break.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(primary_->isEnabled());
        connect(shortcut, &QShortcut::activated, primary_, [this] {
            if (primary_->isEnabled() && primary_->isVisible())
                primary_->click();
        });
        shortcuts_.push_back(shortcut);
    }
}

void StepActionRow::setPrimaryEnabled(bool enabled) {
    primary_->setEnabled(enabled);
    for (QShortcut* shortcut : shortcuts_)
        shortcut->setEnabled(enabled);
}

QWidget* practiceSentenceCard() {
    auto* card = new PracticeCard({Palette::fill(), 1, {}, 0, 0, 11});
    card->setObjectName(QStringLiteral("practiceSentenceCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(new TokenLabel(QStringLiteral("Practice text"), Fonts::system(11, QFont::DemiBold),
                                     Palette::inkTertiary()));
    QFont serif = Palette::titleSerif();
    serif.setPixelSize(17);
    serif.setWeight(QFont::Normal);
    auto* sentence =
        wrappingLabel(QString::fromStdString(OnboardingCoordinator::practiceText), serif, Palette::ink());
    sentence->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(sentence);
    return card;
}

void restartPracticeRound(OnboardingSession& session) {
    session.model().onboarding().resetPractice();
    session.moveTo(OnboardingStage::typing);
}

std::unique_ptr<QWidget> makePracticeStep(OnboardingStage stage, OnboardingSession& session) {
    AppModel& model = session.model();
    const auto heading =
        practice::stepHeading(stage, model.preferences().shortcut(), model.onboarding().comparison());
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
    default:
        return nullptr;
    }
    auto page = std::make_unique<StepPage>(heading->heading, heading->subtitle, parts.aside != nullptr);
    for (QWidget* view : parts.content)
        page->addContent(view);
    if (parts.aside)
        page->setAside(parts.aside);
    return page;
}

} // namespace tolvane::ui
