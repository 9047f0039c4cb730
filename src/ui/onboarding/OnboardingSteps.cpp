#include "ui/onboarding/OnboardingSteps.h"

#include "app/AppEngines.h"
#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/Buttons.h"
#include "ui/components/Controls.h"
#include "ui/components/FlowingChips.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/onboarding/OnboardingLogic.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PermissionsStep.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"
#include "ui/onboarding/StepTexts.h"
#include "ui/onboarding/tutorial/TutorialWidgets.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

namespace logic = onboarding;

QString qtext(const std::string& value) {
    return QString::fromStdString(value);
}

// ---- Welcome ----

class WelcomeStep final : public QWidget {
public:
    explicit WelcomeStep(OnboardingSession& session) : session_(session) {
        AppPreferences& prefs = session_.model().preferences();
        stack_ = flushColumn(this, regularSpacing);
        auto* stack = stack_;
        markAsCompactable(this);

        auto* heading = new QWidget(this);
        auto* headingStack = flushColumn(heading, 16);
        auto* title = new TokenLabel(QString(), Palette::displaySerif(), Palette::ink(), heading);
        markAsHeading(title);
        title->setWordWrap(true);
        title->setText(QStringLiteral("Write at the speed of thought."));
        headingStack->addWidget(title);
        auto* subtitle = wrappingLabel(QStringLiteral("Set up your shortcut, choose how much polish you want, and try "
                                                      "one real dictation. It takes about four minutes."),
                                       Fonts::system(16), Palette::inkSecondary(), heading);
        subtitle->setMaximumWidth(650);
        addWidthLimited(headingStack, subtitle);
        stack->addWidget(heading);

        journey_ = new VoiceJourneyAnimation(QString(), QString(), this);
        stack->addWidget(journey_);

        auto* points = new QWidget(this);
        auto* row = new QHBoxLayout(points);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(32);
        struct Point {
            const char* symbol;
            const char* title;
            const char* detail;
        };
        // A stronger rewrite needs a Cleanup model that only a polish service runs.
        const char* edit =
            session_.model().engines().polishServiceConfigured()
                ? "Keep exact wording or ask for a stronger rewrite without changing your meaning."
                : "Keep exact wording or have fillers removed and punctuation repaired, without "
                  "changing your meaning.";
        for (const Point& p :
             {Point{"cursorarrow.motionlines", "Speak anywhere",
                    "Use the same held shortcut in messages, documents, browsers, and code editors."},
              Point{"slider.horizontal.3", "Choose the edit", edit},
              Point{"chart.xyaxis.line", "See the evidence",
                    "Your pace, where you dictate, and what Tolvane learned stay one click away in "
                    "Insights."}}) {
            auto* pointColumn = new QWidget(points);
            pointColumn->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            auto* pointStack = flushColumn(pointColumn, 12);
            pointStacks_.push_back(pointStack);
            const WelcomePoint point = makeWelcomePoint(QString::fromUtf8(p.symbol), QString::fromUtf8(p.title),
                                                        QString::fromUtf8(p.detail), pointColumn);
            pointStack->addWidget(point.symbol);
            pointStack->addWidget(point.title);
            pointStack->addWidget(point.detail);
            pointStack->addStretch(1);
            row->addWidget(pointColumn, 1, Qt::AlignTop);
        }
        stack->addWidget(points);

        OnboardingSession* s = &session_;
        actions_ = new StepActions({}, QStringLiteral("Set up Tolvane"), [s] { s->moveTo(OnboardingStage::interview); },
                                   true, this);
        stack->addWidget(actions_, 0, Qt::AlignLeft);

        connect(&prefs, &AppPreferences::speechModelIDChanged, this, [this] { refresh(); });
        connect(&prefs, &AppPreferences::cleanupLevelChanged, this, [this] { refresh(); });
        refresh();
    }

protected:
    bool event(QEvent* event) override {
        // Closer together only where the screen finds that this lets the whole step, "Set up
        // Tolvane" included, fit the panel (a notice strip at the least window size).
        if (event->type() == QEvent::DynamicPropertyChange) {
            const bool compact = isCompact(*this);
            stack_->setSpacing(compact ? compactSpacing : regularSpacing);
            for (QVBoxLayout* pointStack : pointStacks_)
                pointStack->setSpacing(compact ? 6 : 12);
        }
        return QWidget::event(event);
    }

private:
    static constexpr int regularSpacing = 32;
    static constexpr int compactSpacing = 18;

    void refresh() {
        const AppPreferences& prefs = session_.model().preferences();
        journey_->setModels(logic::selectedSpeechModelName(prefs.speechModelID()),
                            logic::levelDisplayName(prefs.cleanupLevel()));
    }

    OnboardingSession& session_;
    QVBoxLayout* stack_;
    std::vector<QVBoxLayout*> pointStacks_;
    VoiceJourneyAnimation* journey_;
    StepActions* actions_;
};

// ---- About you ----

TokenLabel* questionTitle(const QString& text, QWidget* parent) {
    QFont font = Palette::titleSerif();
    font.setPixelSize(19);
    auto* label = new TokenLabel(QString(), font, Palette::ink(), parent);
    markAsHeading(label);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

std::unique_ptr<QWidget> makeInterview(OnboardingSession& session) {
    AppPreferences* prefs = &session.model().preferences();
    OnboardingCoordinator* coordinator = &session.model().onboarding();

    auto* referral = new QWidget;
    auto* referralStack = flushColumn(referral, 16);
    referralStack->addWidget(questionTitle(QStringLiteral("How did you find Tolvane?"), referral));
    auto* referralChips = new FlowingChips(
        referralSources(), {},
        [prefs](const QString& label) { return prefs->onboardingReferralSource() == label.toStdString(); },
        [prefs](const QString& label) {
            const bool chosen = prefs->onboardingReferralSource() == label.toStdString();
            prefs->setOnboardingReferralSource(chosen ? std::nullopt : std::optional(label.toStdString()));
        },
        referral);
    referralChips->setSelectionEase(Palette::quickEaseOut());
    referralStack->addWidget(referralChips);

    auto* contexts = new QWidget;
    auto* contextStack = flushColumn(contexts, 16);
    contextStack->addWidget(questionTitle(QStringLiteral("Where do you spend your typing?"), contexts));
    contextStack->addWidget(
        new TokenLabel(QStringLiteral("Pick as many as fit."), Fonts::system(12), Palette::inkTertiary(), contexts));
    std::vector<QString> labels;
    std::map<QString, QString> symbols;
    for (const WritingContextOption& option : writingContextOptions()) {
        labels.push_back(option.label);
        symbols.emplace(option.label, option.symbol);
    }
    auto* contextChips = new FlowingChips(
        labels, symbols,
        [prefs](const QString& label) {
            const auto chosen = prefs->onboardingWritingContexts();
            return std::find(chosen.begin(), chosen.end(), label.toStdString()) != chosen.end();
        },
        [coordinator](const QString& label) { coordinator->toggleWritingContext(label.toStdString()); }, contexts);
    contextChips->setSelectionEase(Palette::quickEaseOut());
    contextStack->addWidget(contextChips);

    OnboardingSession* s = &session;
    auto* actions = new StepActions([s] { s->moveTo(OnboardingStage::welcome); }, QStringLiteral("Continue"),
                                    [s] { s->moveTo(OnboardingStage::permissions); });
    return std::make_unique<StepPage>(
        QStringLiteral("Two quick questions."),
        QStringLiteral("Neither is required. They help shape what Tolvane suggests once you are set up."),
        std::vector<QWidget*>{referral, contexts, actions});
}

// ---- Daily setup ----

class DailySetupStep final : public QWidget {
    static constexpr int pickerWidth = 180;

public:
    explicit DailySetupStep(OnboardingSession& session) : session_(session) {
        AppModel& model = session_.model();
        diagram_ = new TutorialDiagramView(diagram());

        auto* surface = new SectionSurface;
        auto* rows = surface->contentLayout();
        shortcutPicker_ = new QComboBox;
        shortcutPicker_->setAccessibleName(QStringLiteral("Everyday shortcut"));
        // Both pickers one width, so their left edges line up down the card.
        shortcutPicker_->setFixedWidth(pickerWidth);
        for (ModifierShortcut option : logic::shortcutOptions())
            shortcutPicker_->addItem(qtext(std::string(shortcutLabel(option))));
        levelPicker_ = new QComboBox;
        levelPicker_->setAccessibleName(QStringLiteral("Polish strength"));
        levelPicker_->setFixedWidth(pickerWidth);
        for (CleanupLevel option : logic::polishOptions())
            levelPicker_->addItem(logic::levelDisplayName(option));

        rows->addWidget(pickerRow(QStringLiteral("Everyday shortcut"),
                                  QStringLiteral("Hold to listen. Release to finish and insert."), shortcutPicker_,
                                  nullptr));
        rows->addWidget(new HairlineDivider(surface));
        rows->addWidget(pickerRow(QStringLiteral("Polish strength"), QString(), levelPicker_, &levelDetail_));
        rows->addWidget(new HairlineDivider(surface));
        speech_ = new LabelValueRow(QStringLiteral("Speech engine"), QString(), false, surface);
        rows->addWidget(speech_);
        rows->addWidget(new HairlineDivider(surface));
        editor_ = new LabelValueRow(QStringLiteral("Cleanup"), QString(), false, surface);
        rows->addWidget(editor_);
        rows->addWidget(new HairlineDivider(surface));
        fallback_ = new LabelValueRow(QStringLiteral("Fallback"), QString(), false, surface);
        rows->addWidget(fallback_);

        auto* note = new QWidget;
        auto* noteRow = new QHBoxLayout(note);
        noteRow->setContentsMargins(0, 0, 0, 0);
        noteRow->setSpacing(12);
        noteRow->addWidget(new SymbolLabel(QStringLiteral("info.circle"), 16, Palette::info(), note), 0, Qt::AlignVCenter);
        auto* noteTexts = new QWidget(note);
        auto* noteStack = flushColumn(noteTexts, 4);
        noteStack->addWidget(
            wrappingLabel(QStringLiteral("Speech and polish are separate. The speech engine hears "
                                         "you; Cleanup shapes the transcript. Fallback never "
                                         "changes your saved selection."),
                          Fonts::system(11), Palette::inkSecondary(), noteTexts));
        localNote_ = wrappingLabel(QString(), Fonts::system(11), Palette::inkTertiary(), noteTexts);
        noteStack->addWidget(localNote_);
        noteRow->addWidget(noteTexts, 1, Qt::AlignVCenter);

        OnboardingSession* s = &session_;
        auto* actions = new StepActions([s] { s->moveTo(OnboardingStage::shortcutPractice); },
                                        QStringLiteral("Start the speed comparison"), [s] {
                                            s->model().onboarding().resetPractice();
                                            s->moveTo(OnboardingStage::typing);
                                        });

        auto* layout = flushColumn(this, 0);
        setMaximumWidth(steppage::maximumWidth(false));
        layout->addWidget(new StepPage(QStringLiteral("Choose your everyday shortcut and polish."),
                                       QStringLiteral("You can change every choice later. This is the shortcut and "
                                                      "editing strength Tolvane will use most often."),
                                       // The choices first: on a laptop's screen the gesture's
                                       // diagram above them pushed the first one to the panel's edge.
                                       {surface, note, diagram_, actions}, nullptr, this));

        connect(shortcutPicker_, &QComboBox::activated, this, [this](int index) { pickShortcut(index); });
        connect(levelPicker_, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && index < static_cast<int>(logic::polishOptions().size()))
                session_.model().engines().selectCleanupLevel(
                    logic::polishOptions()[static_cast<std::size_t>(index)]);
            refresh(); // a refused level keeps the stored one selected
        });
        AppPreferences& prefs = model.preferences();
        for (auto signal : {&AppPreferences::shortcutChanged, &AppPreferences::cleanupLevelChanged,
                            &AppPreferences::speechModelIDChanged, &AppPreferences::cleanupModelIDChanged,
                            &AppPreferences::fallbackOrderChanged})
            connect(&prefs, signal, this, [this] { refresh(); });
        refresh();
    }

private:
    QWidget* pickerRow(const QString& title, const QString& detail, QComboBox* picker, TokenLabel** detailOut) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(24);
        auto* pair = new TitleDetailPair(title, detail, 13, 11, 3, row);
        if (detailOut)
            *detailOut = pair->detail();
        line->addWidget(pair, 1, Qt::AlignVCenter);
        line->addWidget(picker, 0, Qt::AlignVCenter);
        return row;
    }

    TutorialDiagram diagram() const {
        AppModel& model = session_.model();
        TutorialDiagram d;
        d.kind = TutorialDiagramKind::shortcut;
        d.shortcut = shortcutShortLabel(model.preferences().shortcut());
        d.speechModel = QStringLiteral("Speech model");
        // The level the user chose, not one this copy may be unable to run.
        d.polish = logic::levelDisplayName(logic::shownLevel(model.preferences().cleanupLevel()));
        d.fnKeyShown = model.shortcuts().shortcutAvailability(ModifierShortcut::function).available;
        d.rightAltIsAltGr = model.shortcuts().rightAltTypesCharacters();
        return d;
    }

    void pickShortcut(int index) {
        if (index < 0 || index >= static_cast<int>(logic::shortcutOptions().size()))
            return;
        AppModel& model = session_.model();
        const ModifierShortcut picked = logic::shortcutOptions()[static_cast<std::size_t>(index)];
        model.preferences().assignShortcut(picked, ShortcutLane::everyday);
        model.shortcuts().configureShortcutMonitor();
        // A key this desktop never delivers would leave the user holding it in vain.
        if (const Capability capability = model.shortcuts().shortcutAvailability(picked);
            !capability.available)
            model.setStartupIssue(capability.reason);
    }

    void refresh() {
        AppPreferences& prefs = session_.model().preferences();
        // A stored level the Cleanup in force cannot run would be shown chosen and greyed, and
        // would not be what a dictation gets: the step settles it as a start does.
        if (const CleanupLevel inForce =
                logic::polishLevelInForce(prefs.cleanupModelID(), prefs.cleanupLevel());
            inForce != logic::shownLevel(prefs.cleanupLevel())) {
            prefs.setCleanupLevel(inForce);
            return; // the change of level refreshes the step
        }
        const auto& shortcuts = logic::shortcutOptions();
        shortcutPicker_->setCurrentIndex(static_cast<int>(
            std::find(shortcuts.begin(), shortcuts.end(), prefs.shortcut()) - shortcuts.begin()));
        const auto& levels = logic::polishOptions();
        levelPicker_->setCurrentIndex(static_cast<int>(
            std::find(levels.begin(), levels.end(), logic::shownLevel(prefs.cleanupLevel())) - levels.begin()));
        levelDetail_->setText(logic::polishLevelDescription(prefs.cleanupLevel()));
        const logic::DailySetupTexts texts =
            logic::dailySetupTexts(prefs.speechModelID(), prefs.cleanupModelID(), prefs.fallbackOrder());
        speech_->valueLabel()->setText(texts.speechEngine);
        editor_->valueLabel()->setText(texts.cleanup);
        fallback_->valueLabel()->setText(texts.fallback);
        const QString levelsNote = logic::cleanupLevelsNote(
            prefs.cleanupModelID(), session_.model().engines().polishServiceConfigured());
        localNote_->setText(levelsNote);
        localNote_->setVisible(!levelsNote.isEmpty());
        // As the menu does: a level the Cleanup in force cannot run is shown but not offered.
        if (auto* items = qobject_cast<QStandardItemModel*>(levelPicker_->model()))
            for (std::size_t i = 0; i < levels.size(); ++i)
                if (QStandardItem* item = items->item(static_cast<int>(i)))
                    item->setEnabled(logic::polishLevelOffered(prefs.cleanupModelID(), levels[i]));
        diagram_->setDiagram(diagram());
    }

    OnboardingSession& session_;
    TutorialDiagramView* diagram_;
    QComboBox* shortcutPicker_;
    QComboBox* levelPicker_;
    TokenLabel* levelDetail_ = nullptr;
    LabelValueRow* speech_;
    LabelValueRow* editor_;
    LabelValueRow* fallback_;
    TokenLabel* localNote_;
};

} // namespace

const std::vector<QString>& referralSources() {
    static const std::vector<QString> sources = {
        QStringLiteral("A friend"),     QStringLiteral("Search"),       QStringLiteral("YouTube"),
        QStringLiteral("A podcast"),    QStringLiteral("Social media"), QStringLiteral("An article"),
        QStringLiteral("Product Hunt"), QStringLiteral("Somewhere else")};
    return sources;
}

const std::vector<WritingContextOption>& writingContextOptions() {
    static const std::vector<WritingContextOption> options = {
        {QStringLiteral("Email"), QStringLiteral("envelope")},
        {QStringLiteral("Messages and chat"), QStringLiteral("bubble.left.and.bubble.right")},
        {QStringLiteral("Notes"), QStringLiteral("note.text")},
        {QStringLiteral("Documents"), QStringLiteral("doc.text")},
        {QStringLiteral("Code"), QStringLiteral("chevron.left.forwardslash.chevron.right")},
        {QStringLiteral("Talking to AI"), QStringLiteral("sparkles")},
        {QStringLiteral("Posts and comments"), QStringLiteral("text.bubble")},
        {QStringLiteral("Something else"), QStringLiteral("ellipsis")},
    };
    return options;
}

std::unique_ptr<QWidget> makeSetupStep(OnboardingStage stage, OnboardingSession& session,
                                       std::shared_ptr<SleepSource> sleeps) {
    switch (stage) {
    case OnboardingStage::welcome:
        return std::make_unique<WelcomeStep>(session);
    case OnboardingStage::interview:
        return makeInterview(session);
    case OnboardingStage::permissions:
        return makePermissionsStep(session, std::move(sleeps));
    case OnboardingStage::configuration:
        return std::make_unique<DailySetupStep>(session);
    default:
        return nullptr;
    }
}

} // namespace tolvane::ui
