// The typing and speaking steps: the same two sentences typed into a mock message, then
// dictated into another one with the real engine.

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "dictation/DictationController.h"
#include "ui/components/Buttons.h"
#include "ui/components/PracticeComposeSurface.h"
#include "ui/components/Symbols.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/onboarding/OnboardingLogic.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/PracticeObservers.h"
#include "ui/onboarding/PracticeStepViews.h"
#include "ui/onboarding/PracticeTexts.h"
#include "ui/onboarding/PracticeWidgets.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepTexts.h"
#include "ui/onboarding/tutorial/TutorialWidgets.h"

namespace tolvane::ui {

namespace {

namespace p = practice;

const QString recipient =
    QString::fromUtf8(OnboardingCoordinator::practiceRecipient.data(),
                      static_cast<qsizetype>(OnboardingCoordinator::practiceRecipient.size()));
const QString subject = QStringLiteral("Project outline");

Date now(const AppModel& model) {
    return model.services().wallClock->now();
}

// The editor inside a mock message window: padded 16, at least 142 high.
QWidget* padded(PracticeEditor* editor) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    editor->setMinimumHeight(142 - 32);
    layout->addWidget(editor);
    return box;
}

// ---- Typing ----

void submitTypedPhrase(OnboardingSession& session) {
    AppModel& model = session.model();
    const std::optional<Uuid> baseline = model.localData().history().empty()
                                             ? std::nullopt
                                             : std::optional<Uuid>(model.localData().history().front().id);
    if (!model.onboarding().finishTyping(baseline, now(model)))
        session.announcePracticeMessage(
            QStringLiteral("Type at least the first six words of the practice text before continuing."));
}

// ---- Speaking ----

ColorToken tint(p::SpeakingPhase phase) {
    switch (phase) {
    case p::SpeakingPhase::speaking:
        return Palette::live();
    case p::SpeakingPhase::finishing:
        return Palette::info();
    case p::SpeakingPhase::ready:
        break;
    }
    return Palette::accent();
}

// The phase's symbol on a disc of its tint, as tall as the banner's two lines.
class StatusGlyph final : public QWidget {
public:
    static constexpr int diameter = 40;
    StatusGlyph() { setFixedSize(diameter, diameter); }
    void show(const QString& symbol, ColorToken colour) {
        symbol_ = symbol;
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor disc = colour_.current();
        disc.setAlphaF(0.12f);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(0, 0, diameter, diameter));
        // The symbols are drawn on a 24-unit grid with their strokes inset: at 24 pixels the
        // glyph itself is about 18 high.
        const int size = 24;
        painter.drawPixmap(QPointF((diameter - size) / 2.0, (diameter - size) / 2.0),
                           tintedSymbol(symbol_, size, colour_.current(), devicePixelRatioF()));
    }

private:
    QString symbol_;
    ColorToken colour_;
};

class SpeakingStatusBanner final : public PracticeCard {
public:
    explicit SpeakingStatusBanner(AppModel& model) : PracticeCard({}), model_(model) {
        setObjectName(QStringLiteral("speakingStatusBanner"));
        // Slim: on a laptop the field under it must still show its first lines unscrolled.
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(14);
        glyph_ = new StatusGlyph;
        row->addWidget(glyph_);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        title_ = new TokenLabel(QString(), Fonts::system(16, QFont::DemiBold), Palette::ink());
        title_->setWordWrap(true);
        detail_ = wrappingLabel(QString(), Fonts::system(12), Palette::inkSecondary());
        texts->addWidget(title_);
        texts->addWidget(detail_);
        row->addLayout(texts, 1);
        refresh();
        connect(&model.dictation(), &DictationController::changed, this,
                [this](DictationController::Field field) {
                    if (field == DictationController::Field::state)
                        refresh();
                });
        connect(&model.preferences(), &AppPreferences::shortcutChanged, this, [this] { refresh(); });
        connect(&model.onboarding(), &OnboardingCoordinator::comparisonChanged, this, [this] { refresh(); });
    }
    QString title() const { return title_->text(); }

private:
    void refresh() {
        const p::SpeakingPhase phase = p::speakingPhase(model_.dictation().state());
        const std::optional<OnboardingComparison>& comparison = model_.onboarding().comparison();
        const bool written = comparison.has_value();
        const p::SpeakingBanner banner =
            p::speakingBanner(phase, model_.preferences().shortcut(), comparison ? &*comparison : nullptr);
        const ColorToken colour =
            written && phase == p::SpeakingPhase::ready ? ColorToken(Palette::success()) : tint(phase);
        title_->setText(banner.title);
        detail_->setText(banner.detail);
        glyph_->show(banner.symbol, colour);
        setLook({colour, 0.07, colour, 0.45, 1, 16});
        setAccessibleName(banner.title + QStringLiteral(". ") + banner.detail);
    }

    AppModel& model_;
    StatusGlyph* glyph_;
    TokenLabel* title_;
    TokenLabel* detail_;
};

} // namespace

PracticeStepParts typingStep(OnboardingSession& session) {
    AppModel& model = session.model();
    OnboardingSession* s = &session;
    PracticeStepParts parts;
    parts.content.push_back(practiceSentenceCard());

    auto* count = new TokenLabel(QString(), Fonts::monospace(11), Palette::inkTertiary());
    count->setObjectName(QStringLiteral("typingWordCount"));
    auto* editor = new PracticeEditor(
        session, PracticeField::typing, QStringLiteral("Type the practice sentences"), QString(),
        [s] { return s->model().onboarding().typedText(); },
        [s](std::string text) { s->model().onboarding().updateTypedText(std::move(text), now(s->model())); });
    auto* typingSurface = new PracticeComposeSurface(recipient, subject, false, padded(editor), count);
    markAsStepTarget(typingSurface);
    parts.content.push_back(typingSurface);

    auto* actions =
        new StepActions([s] { s->moveTo(OnboardingStage::configuration); },
                        QStringLiteral("Submit typed phrase"), [s] { submitTypedPhrase(*s); }, false);
    parts.content.push_back(practiceActionsBlock(session, actions));

    const auto refresh = [s, count, actions] {
        const std::size_t words = p::typedWordCount(s->model().onboarding().typedText());
        count->setText(p::wordCountText(words));
        actions->setPrimaryEnabled(words >= p::minimumTypedWords);
    };
    refresh();
    QObject::connect(&model.onboarding(), &OnboardingCoordinator::typedTextChanged, count, refresh);
    QObject::connect(&model.onboarding(), &OnboardingCoordinator::typedTextChanged, editor,
                     &PracticeEditor::refresh);
    return parts;
}

PracticeStepParts speakingStep(OnboardingSession& session) {
    AppModel& model = session.model();
    OnboardingSession* s = &session;
    PracticeStepParts parts;
    parts.content.push_back(new SpeakingStatusBanner(model));

    TutorialDiagram diagram;
    diagram.kind = TutorialDiagramKind::shortcut;
    diagram.shortcut = shortcutShortLabel(model.preferences().shortcut());
    diagram.speechModel = QStringLiteral("Speech model");
    // The level this take will run, not one this copy may be unable to run.
    diagram.polish = onboarding::levelDisplayName(onboarding::shownLevel(model.preferences().cleanupLevel()));
    diagram.fnKeyShown = model.shortcuts().shortcutAvailability(ModifierShortcut::function).available;
    diagram.rightAltIsAltGr = model.shortcuts().rightAltTypesCharacters();
    auto* diagramView = new TutorialDiagramView(diagram);
    parts.content.push_back(practiceSentenceCard());

    auto* editor = new PracticeEditor(
        session, PracticeField::speaking, QStringLiteral("Speak the practice sentences into this field"),
        QString(), [s] { return s->model().onboarding().spokenText(); },
        [s](std::string text) {
            OnboardingCoordinator& coordinator = s->model().onboarding();
            if (coordinator.stage() == OnboardingStage::speaking)
                coordinator.setSpokenText(std::move(text));
        });
    auto* surface =
        new PracticeComposeSurface(recipient, subject, false, padded(editor), new ReadinessBadge(model));
    markAsStepTarget(surface);
    parts.content.push_back(surface);

    auto* recovery = new QWidget;
    auto* row = new QHBoxLayout(recovery);
    row->setContentsMargins(0, 0, 0, 0);
    auto* again = new StyledButton(ButtonKind::quiet, QStringLiteral("Type again"));
    auto* check = new StyledButton(ButtonKind::quiet, QStringLiteral("I finished but nothing happened"));
    auto* next = new StyledButton(ButtonKind::signal, QStringLiteral("See the comparison"));
    row->addWidget(again);
    row->addStretch(1);
    row->addWidget(check);
    row->addWidget(next);
    // A take that wrote nothing says why beside the two ways on, both kept in view.
    parts.content.push_back(practiceActionsBlock(session, recovery));
    // The gesture's diagram comes last: above the field it pushed the field the user must click
    // out of the least window; below, it is there for whoever wants to see the key again.
    parts.content.push_back(diagramView);
    QObject::connect(again, &QPushButton::clicked, recovery, [s] { restartPracticeRound(*s); });
    QObject::connect(check, &QPushButton::clicked, recovery, [s] { evaluateSpeechPractice(*s); });
    QObject::connect(next, &QPushButton::clicked, recovery, [s] { s->model().onboarding().showResults(); });

    const auto refresh = [s, surface, check, next, diagramView] {
        const DictationState& state = s->model().dictation().state();
        surface->setLive(p::speakingPhase(state) == p::SpeakingPhase::speaking);
        check->setEnabled(!p::isInProgress(state) && !newestTakeStillFinishing(*s));
        // A written take has happened: the check for one that did not is no longer offered.
        const bool written = s->model().onboarding().comparison().has_value();
        check->setVisible(!written);
        // Until the take's final text is in, the comparison could still change under the user.
        next->setVisible(written);
        next->setEnabled(!p::isInProgress(state) && !newestTakeStillFinishing(*s));
        TutorialDiagram current = diagramView->diagram();
        current.shortcut = shortcutShortLabel(s->model().preferences().shortcut());
        diagramView->setDiagram(current);
    };
    refresh();
    QObject::connect(&model.dictation(), &DictationController::changed, recovery,
                     [refresh](DictationController::Field field) {
                         if (field == DictationController::Field::state ||
                             field == DictationController::Field::postprocessingTasks)
                             refresh();
                     });
    QObject::connect(&model.preferences(), &AppPreferences::shortcutChanged, recovery, refresh);
    QObject::connect(&model.onboarding(), &OnboardingCoordinator::comparisonChanged, recovery, refresh);
    QObject::connect(&model.onboarding(), &OnboardingCoordinator::spokenTextChanged, editor,
                     &PracticeEditor::refresh);
    return parts;
}

} // namespace tolvane::ui
