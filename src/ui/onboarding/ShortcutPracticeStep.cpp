// The shortcut practice step: the drawn keyboard beside three instructions, a safe practice field
// the ordinary dictation writes into, and the success note or the troubleshooting panel.

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "app/PermissionActions.h"
#include "app/PermissionCenter.h"
#include "dictation/DictationController.h"
#include "ui/components/Buttons.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/PracticeStepViews.h"
#include "ui/onboarding/PracticeTexts.h"
#include "ui/onboarding/PracticeWidgets.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"
#include "ui/onboarding/StepTexts.h"
#include "ui/onboarding/tutorial/TutorialWidgets.h"

namespace tolvane::ui {

namespace {

namespace p = practice;

// The drawn keyboard includes an fn key only where the shortcut service reports that modifier as
// available. The step asks once, while it is being built.
bool fnKeyShown(const AppModel& model) {
    return model.shortcuts().shortcutAvailability(ModifierShortcut::function).available;
}

// One instruction: its marker beside its title and detail.
class InstructionRowView final : public QWidget {
public:
    // The title and detail start empty, and the first show() fills them. The marker and the text
    // pair are created without a parent; adding them to the row's layout makes them children of
    // this widget.
    explicit InstructionRowView(int number)
        : marker_(new StepMarker(number)), texts_(new TitleDetailPair(QString(), QString(), 12, 10, 3)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(12);
        row->addWidget(marker_, 0, Qt::AlignTop);
        row->addWidget(texts_, 1);
    }
    // Hides QWidget::show() by name: called on an InstructionRowView, show() needs a row. Use
    // setVisible() to change visibility. A call replaces everything the row displays, so nothing
    // from an earlier state remains.
    void show(const p::InstructionRow& row) {
        texts_->title()->setText(row.title);
        texts_->detail()->setText(row.detail);
        marker_->setState(row.done, row.current);
        // The marker shows progress only by drawing, so the spoken name carries it in words:
        // title, detail, and a closing ", done" once the row is finished.
        setAccessibleName(row.title + QStringLiteral(", ") + row.detail +
                          (row.done ? QStringLiteral(", done") : QString()));
    }

private:
    StepMarker* marker_;
    TitleDetailPair* texts_;
};

// A 3-point dot, 6 points down so that it sits beside the first line of its tip.
class TipDot final : public QWidget {
public:
    // The height follows from the drawing: the dot starts 6 down and is 3 tall, so 6 + 3 = 9.
    // Change the offset in paintEvent() and this size together, or the dot is clipped.
    TipDot() { setFixedSize(3, 9); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::inkTertiary().current());
        painter.drawEllipse(QRectF(0, 6, 3, 3));
    }
};

// Shown after 12 seconds without a release: the usual reasons and two ways out.
class TroubleshootingPanel final : public PracticeCard {
public:
    explicit TroubleshootingPanel(OnboardingSession& session)
        : PracticeCard({Palette::warning(), 0.07, Palette::warning(), 0.22, 1, 11}), session_(session) {
        AppModel& model = session.model();
        setObjectName(QStringLiteral("shortcutTroubleshooting"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);

        auto* headline = new QHBoxLayout;
        headline->setSpacing(7);
        headline->addWidget(new SymbolView(QStringLiteral("questionmark.circle"), 12, Palette::ink()));
        headline_ = new TokenLabel(p::troubleshootingHeadline(model.preferences().shortcut()),
                                   Fonts::system(12, QFont::DemiBold), Palette::ink());
        headline_->setWordWrap(true);
        headline->addWidget(headline_, 1);
        column->addLayout(headline);

        tips_ = new QVBoxLayout;
        tips_->setSpacing(6);
        column->addLayout(tips_);

        auto* actions = new QHBoxLayout;
        actions->setSpacing(12);
        // Choosing another key is not done here; the button moves the whole flow to the
        // configuration stage.
        auto* pick = new StyledButton(ButtonKind::quiet, QStringLiteral("Pick a different key"));
        QObject::connect(pick, &QPushButton::clicked, this,
                         [this] { session_.moveTo(OnboardingStage::configuration); });
        open_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Open keyboard access"));
        QObject::connect(open_, &QPushButton::clicked, this, [this] {
            session_.model().permissionActions().guidePermissionInSystemSettings(
                false, PermissionKind::inputMonitoring);
        });
        actions->addWidget(pick);
        actions->addWidget(open_);
        actions->addStretch(1);
        column->addLayout(actions);

        // Comes after the tip column and the access button exist, since refresh() uses both.
        refresh();
        // A change of the permission alters both the tips and the need for the access button, so
        // everything is redrawn. A change of shortcut touches only the headline, because the tips
        // are not computed from the shortcut.
        QObject::connect(&model.permissions(), &PermissionCenter::inputMonitoringChanged, this,
                         [this] { refresh(); });
        QObject::connect(&model.preferences(), &AppPreferences::shortcutChanged, this, [this] {
            headline_->setText(p::troubleshootingHeadline(session_.model().preferences().shortcut()));
        });
    }

    // Draws the tips anew, as they stand now.
    void refresh() {
        AppModel& model = session_.model();
        const bool granted = model.permissions().inputMonitoring() == PermissionState::granted;
        // Secure input is asked again each time the panel is drawn anew; nothing reports its end.
        const QStringList tips = p::troubleshootingTips(granted, model.shortcuts().secureInputActiveNow());
        // A layout item does not own its widget, so the row and the item are deleted separately;
        // deleting the item alone would leave the old row on the panel. takeAt(0) returns null
        // once the layout is empty, which ends the loop.
        while (QLayoutItem* item = tips_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& tip : tips) {
            // The row gets its parent from the addWidget() at the end of the loop. That works
            // because the tip column already sits inside the layout installed on the panel.
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(7);
            line->addWidget(new TipDot, 0, Qt::AlignTop);
            TokenLabel* text = wrappingLabel(tip, Fonts::system(11), Palette::inkSecondary());
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            line->addWidget(text, 1);
            tips_->addWidget(row);
        }
        // With the permission granted there is nothing left to open, so only the button for
        // picking another key remains.
        open_->setVisible(!granted);
    }

private:
    // Held by reference and used from the button handlers, so the session must outlive the panel.
    OnboardingSession& session_;
    TokenLabel* headline_;
    QVBoxLayout* tips_;
    QPushButton* open_;
};

// Not a widget itself: it builds the step's widgets, keeps plain pointers to those that change,
// and serves as the context object of most connections, which therefore end with it. State flows
// one way, from the models through refresh() and refreshFeedback() into the widgets.
class ShortcutPracticeContent final : public QObject {
public:
    // Fills the parts in display order: the aside first, then instructions, field, success note,
    // help panel and actions. The parts must be complete when the constructor returns, since the
    // caller hands them straight on.
    ShortcutPracticeContent(OnboardingSession& session, PracticeStepParts& parts) : session_(session) {
        AppModel& model = session.model();

        // The aside: the keyboard that reacts to the real key, and its caption.
        auto* aside = new QWidget;
        // From here on the aside owns this object. The content widgets are not its children, yet
        // refresh() reaches them through plain pointers, so the aside and the content have to be
        // torn down together.
        setParent(aside);
        auto* asideColumn = new QVBoxLayout(aside);
        asideColumn->setContentsMargins(0, 0, 0, 0);
        asideColumn->setSpacing(12);
        keyboard_ = new InteractiveShortcutKeyboard;
        // The fn key and the meaning of the right Alt key are set once here; refresh() changes
        // only the highlight and the pressed and processing looks.
        keyboard_->setFnKeyShown(fnKeyShown(model));
        keyboard_->setRightAltIsAltGr(model.shortcuts().rightAltTypesCharacters());
        asideColumn->addWidget(keyboard_);
        asideColumn->addWidget(
            wrappingLabel(QStringLiteral("Hold to talk, release to finish. Nothing is recorded "
                                         "between."),
                          Fonts::system(11), Palette::inkTertiary()));
        asideColumn->addStretch(1);
        parts.aside = aside;

        // 1. The instructions.
        auto* instructions = new QWidget;
        auto* list = new QVBoxLayout(instructions);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(12);
        // Markers are numbered 1 to 3 while the array runs from 0 to 2.
        for (int i = 0; i < 3; ++i) {
            rows_[i] = new InstructionRowView(i + 1);
            list->addWidget(rows_[i]);
        }
        parts.content.push_back(instructions);

        // 2. The safe practice field.
        auto* block = new QWidget;
        auto* blockColumn = new QVBoxLayout(block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(8);
        auto* header = new QHBoxLayout;
        header->addWidget(new TokenLabel(QStringLiteral("Safe practice field"),
                                         Fonts::system(12, QFont::DemiBold), Palette::ink()));
        header->addStretch(1);
        header->addWidget(new ReadinessBadge(model));
        blockColumn->addLayout(header);
        fieldCard_ = new PracticeCard(fieldLook(false));
        auto* cardLayout = new QVBoxLayout(fieldCard_);
        cardLayout->setContentsMargins(12, 12, 12, 12);
        // The callbacks below capture this pointer by value and never the content object, so they
        // depend on the session's lifetime alone.
        OnboardingSession* s = &session;
        // The editor keeps no text of its own as the source of truth: it reads the coordinator's
        // practice text through the first callback and hands edits back through the second.
        editor_ = new PracticeEditor(
            session, PracticeField::shortcut, QStringLiteral("Shortcut practice field"),
            QStringLiteral(
                "Keep this field focused, hold your highlighted shortcut, speak the practice sentence, "
                "then release."),
            [s] { return s->model().onboarding().shortcutPracticeText(); },
            [s](std::string text) {
                OnboardingCoordinator& coordinator = s->model().onboarding();
                // Text arriving after the flow has moved to another stage is dropped, so it cannot
                // alter the stored practice text from outside this step.
                if (coordinator.stage() == OnboardingStage::shortcutPractice)
                    coordinator.setShortcutPracticeText(std::move(text));
            });
        // The card is meant to be at least 94 tall, and its layout takes 12 above and 12 below the
        // editor: 94 - 24 leaves 70 for the editor itself.
        editor_->setMinimumHeight(94 - 24);
        cardLayout->addWidget(editor_);
        blockColumn->addWidget(fieldCard_);
        markAsStepTarget(block);
        parts.content.push_back(block);

        // 3. The feedback: the success note or the help, at most one of them shown. What the step
        // has to say of the user's key opens under the field, which stays where the user clicked
        // it, as does the heading: the page is placed with room for the taller of the two below
        // them, and what opens is brought into view under them.
        successNote_ = new QWidget;
        successNote_->setObjectName(QStringLiteral("shortcutSuccessNote"));
        auto* note = new QHBoxLayout(successNote_);
        note->setContentsMargins(0, 0, 0, 0);
        note->setSpacing(12);
        note->addWidget(new SymbolView(QStringLiteral("checkmark.seal.fill"), 16, Palette::success()));
        note->addWidget(wrappingLabel(QStringLiteral("You’ve got it. Hold while speaking; release once at the end."),
                                      Fonts::system(12, QFont::DemiBold), Palette::ink()),
                        1);
        trouble_ = new TroubleshootingPanel(session);
        // Both views must start hidden, in line with the initial Shown::none. refreshFeedback()
        // returns early when nothing changes, so it would not hide them on a first visit.
        for (QWidget* view : {static_cast<QWidget*>(successNote_), static_cast<QWidget*>(trouble_)}) {
            view->hide();
            markAsStepTarget(view);
            StepPage::markAsFeedback(view);
            parts.content.push_back(view);
        }

        // 4. The actions.
        actions_ = new StepActions([s] { s->moveTo(OnboardingStage::permissions); },
                                   QStringLiteral("Choose my daily setup"),
                                   [s] { s->moveTo(OnboardingStage::configuration); }, false);
        parts.content.push_back(actions_);

        refresh();
        // Without animation, so a step rebuilt after a successful release opens with the note
        // already in place.
        refreshFeedback(false);
        // Dictation reports many kinds of change through one signal; only a change of state
        // affects the rows, keyboard and field border.
        connect(&model.dictation(), &DictationController::changed, this,
                [this](DictationController::Field field) {
                    if (field == DictationController::Field::state)
                        refresh();
                });
        connect(&model.preferences(), &AppPreferences::shortcutChanged, this, [this] { refresh(); });
        // The editor is the receiver here, so this connection lasts as long as the editor does. It
        // carries changes of the stored text back into the field.
        connect(&model.onboarding(), &OnboardingCoordinator::shortcutPracticeTextChanged, editor_,
                &PracticeEditor::refresh);
        // These three flags decide the feedback, and the first two also decide the rows and the
        // primary button, so both refreshes run. From here on a change of feedback is animated.
        connect(&session, &OnboardingSession::changed, this, [this](OnboardingSession::Field field) {
            if (field == OnboardingSession::Field::shortcutPressObserved ||
                field == OnboardingSession::Field::shortcutReleaseObserved ||
                field == OnboardingSession::Field::shortcutStuck) {
                refresh();
                refreshFeedback(true);
            }
        });
    }

private:
    // Fill and corner value are the same in both looks; the live one swaps the hairline token for
    // the live token and the fifth value from 1 to 2.
    static PracticeCard::Look fieldLook(bool live) {
        return live ? PracticeCard::Look{Palette::surface(), 1, Palette::live(), 1, 2, 11}
                    : PracticeCard::Look{Palette::surface(), 1, Palette::hairline(), 1, 1, 11};
    }

    // Recomputes every changing part from the current models and remembers nothing, so it can run
    // at any time and any number of times. It needs all the widgets built.
    void refresh() {
        AppModel& model = session_.model();
        const DictationState& state = model.dictation().state();
        const ModifierShortcut shortcut = model.preferences().shortcut();
        const auto rows = p::shortcutInstructions(shortcut, session_.shortcutPressObserved(),
                                                  session_.shortcutReleaseObserved(), state);
        // The array has three slots and the loop has no bound of its own, so
        // shortcutInstructions() must not return more than three rows.
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows_[i]->show(rows[i]);
        keyboard_->setHighlightedShortcut(shortcutShortLabel(shortcut));
        // The pressed look comes from the dictation state rather than from key events, so keyboard
        // and field border change together with the dictation itself.
        keyboard_->setPressed(p::isPressed(state));
        keyboard_->setProcessing(p::isFinishing(state));
        fieldCard_->setLook(fieldLook(p::isPressed(state)));
        actions_->setPrimaryEnabled(session_.shortcutReleaseObserved());
    }

    // A release outranks everything: released and stuck gives the success note. Stuck with no
    // press seen gives the help; stuck with a press but no release gives neither. Visibility
    // changes only here after construction.
    void refreshFeedback(bool animated) {
        // The help is for a key that never reached Tolvane: a press seen (a key held past the
        // timer) is answered by the keyboard's "keep holding", not by "Nothing happening".
        const Shown wanted = session_.shortcutReleaseObserved()                              ? Shown::success
                             : session_.shortcutStuck() && !session_.shortcutPressObserved() ? Shown::trouble
                                                                                             : Shown::none;
        // Several session flags can change without altering the outcome. Returning here keeps
        // those signals from replaying an animation or rebuilding the tips.
        if (wanted == shown_)
            return;
        shown_ = wanted;
        // The help's tips are read anew each time it opens (secure input reports no end).
        if (wanted == Shown::trouble)
            trouble_->refresh();
        // Both are set on every change, so moving from the help to the success note closes the one
        // as it opens the other.
        successNote_->setVisible(wanted == Shown::success);
        trouble_->setVisible(wanted == Shown::trouble);
        // The animations run on a view that has just been made visible. Going back to none has no
        // animation.
        if (animated && wanted == Shown::trouble)
            slideInFromTop(*trouble_, Palette::stageSpring());
        else if (animated && wanted == Shown::success)
            fadeIn(*successNote_);
    }

    enum class Shown { none, success, trouble };
    OnboardingSession& session_;
    InteractiveShortcutKeyboard* keyboard_;
    // One slot for each instruction, filled once in the constructor and then only updated.
    InstructionRowView* rows_[3] = {};
    PracticeCard* fieldCard_;
    PracticeEditor* editor_;
    QWidget* successNote_;
    TroubleshootingPanel* trouble_;
    StepActions* actions_;
    // What is on display now, compared against the wanted view in refreshFeedback(). It must match
    // the real visibility, or a needed change would be skipped.
    Shown shown_ = Shown::none;
};

} // namespace

// The constructor fills the parts and attaches the new object to the aside, which is why the
// result of new is not kept. The aside and the content blocks come back without a parent widget,
// so the caller has to place them.
PracticeStepParts shortcutPracticeStep(OnboardingSession& session) {
    PracticeStepParts parts;
    new ShortcutPracticeContent(session, parts); // owned by the aside
    return parts;
}

} // namespace tolvane::ui
