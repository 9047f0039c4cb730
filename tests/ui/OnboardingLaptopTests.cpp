// The onboarding in the window a 13-inch laptop leaves it (1280 by 800 and 1366 by 768 under a
// panel and a title bar) and in the least window: the window's content takes exactly the size it
// is given, every step opens at its heading, and its way on is in view without the user
// scrolling, in the step or in the strip pinned under it.

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "app/PermissionCenter.h"
#include "ui/PracticeTrial.h"
#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/onboarding/ActionFooter.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PracticeObservers.h"
#include "ui/onboarding/PracticeStepViews.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"
#include "ui/shell/DashboardView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

const QSize laptopSizes[] = {QSize(980, 680), QSize(1280, 710), QSize(1366, 670), QSize(1366, 674)};

// A field shows enough to click in and see its first lines.
constexpr int fieldShown = 48;

// Whether `widget` shows in `window` as it stands, in every scroll area around it: the whole of
// it, or for a field its top `fieldShown` pixels.
bool inView(const QWidget& widget, const QWidget& window) {
    if (!widget.isVisibleTo(&window))
        return false;
    const QSize needed = qobject_cast<const QPlainTextEdit*>(&widget)
                             ? QSize(widget.width(), std::min(widget.height(), fieldShown))
                             : widget.size();
    if (!window.rect().contains(QRect(widget.mapTo(&window, QPoint(0, 0)), needed)))
        return false;
    for (const QWidget* up = widget.parentWidget(); up && up != &window; up = up->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up);
            area && area->viewport()->isAncestorOf(&widget) &&
            !area->viewport()->rect().contains(QRect(widget.mapTo(area->viewport(), QPoint(0, 0)), needed)))
            return false;
    return true;
}

// The step's way on, wherever it is held: its primary action, else the one signal button it
// shows, else the field the user acts in (the speaking step before its take moves on by itself).
QWidget* forwardAction(const OnboardingScreen& screen) {
    const auto shown = [&screen](QWidget* widget) { return widget && widget->isVisibleTo(&screen); };
    for (StepActions* actions : screen.findChildren<StepActions*>())
        if (shown(actions->primaryButton()))
            return actions->primaryButton();
    for (StepActionRow* actions : screen.findChildren<StepActionRow*>())
        if (shown(actions->primaryButton()))
            return actions->primaryButton();
    // A step's own signal button, in the step or in the strip pinned under it.
    QList<StyledButton*> buttons = screen.stageContent()->findChildren<StyledButton*>();
    if (const auto* footer = screen.findChild<ActionFooter*>(); footer && footer->held())
        for (StyledButton* button : footer->held()->findChildren<StyledButton*>())
            buttons.push_back(button);
    for (StyledButton* button : buttons)
        if (shown(button) && button->kind() == ButtonKind::signal)
            return button;
    for (QPlainTextEdit* field : screen.stageContent()->findChildren<QPlainTextEdit*>())
        if (shown(field))
            return field;
    return nullptr;
}

const QAbstractScrollArea* areaOf(const QWidget& widget) {
    for (const QWidget* up = widget.parentWidget(); up; up = up->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up);
            area && area->viewport()->isAncestorOf(&widget))
            return area;
    return nullptr;
}
int viewportTop(const QWidget& widget, const QWidget& window) {
    const QAbstractScrollArea* area = areaOf(widget);
    return area ? area->viewport()->mapTo(&window, QPoint(0, 0)).y() : 0;
}
int viewportHeight(const QWidget& widget) {
    const QAbstractScrollArea* area = areaOf(widget);
    return area ? area->viewport()->height() : 0;
}

std::string describe(const QWidget* widget, const QWidget& window) {
    if (!widget)
        return "nothing";
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    const QPoint at = widget->mapTo(&window, QPoint(0, 0));
    return std::string(widget->metaObject()->className()) + " \"" +
           (button ? button->text() : widget->accessibleName()).toStdString() + "\" at y " +
           std::to_string(at.y()) + "+" + std::to_string(widget->height()) + " in a viewport at " +
           std::to_string(viewportTop(*widget, window)) + "+" + std::to_string(viewportHeight(*widget));
}

// The step's page, where the step has one (all but the welcome).
const StepPage* pageOf(const OnboardingScreen& screen) {
    if (const auto* page = qobject_cast<const StepPage*>(screen.stageContent()))
        return page;
    return screen.stageContent()->findChild<StepPage*>();
}

QAbstractButton* buttonTitled(const QWidget& within, const QString& title) {
    for (QAbstractButton* button : within.findChildren<QAbstractButton*>())
        if (button->text() == title && !button->isHidden())
            return button;
    return nullptr;
}

QLabel* labelSaying(const QWidget& within, const QString& start) {
    for (QLabel* label : within.findChildren<QLabel*>())
        if (label->text().startsWith(start) && !label->isHidden())
            return label;
    return nullptr;
}

// The trial taken up to the written take, as the speaking step sees it arrive.
void writeTake(AppModel& model) {
    tolvane::testing::takePracticeTrial(model);
}

struct StepCase {
    const char* name;
    OnboardingStage stage;
    std::function<void(tolvane::testing::AppModelFixture&)> before;
    // What happens once the step is on screen (the take arriving); its way on must then show.
    std::function<void(AppModel&)> after;
};

class OnboardingLaptopTest : public tolvane::testing::AppModelFixture {
protected:
    void open(const StepCase& c, QSize size) {
        // Each case from the same start: no notice, every permission, no trial.
        m().setStartupIssue(std::nullopt);
        permissionProbe->setAll(PermissionState::granted);
        m().permissions().refresh();
        m().onboarding().resetPractice();
        if (c.before)
            c.before(*this);
        m().onboarding().setPresented(true);
        m().onboarding().setStage(c.stage);
        view = std::make_unique<DashboardView>(m(), DashboardPages::system(),
                                               QStringList{QStringLiteral("tolvane")});
        view->resize(size);
        view->show();
        settleLayout();
        screen = view->findChild<OnboardingScreen*>();
    }
    void settleLayout() {
        for (int i = 0; i < 4; ++i) {
            settle();
            QApplication::processEvents();
        }
    }
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        screen = nullptr;
    }
    std::unique_ptr<DashboardView> view;
    OnboardingScreen* screen = nullptr;
};

} // namespace

TEST_F(OnboardingLaptopTest, EveryStepOpensAtItsHeadingWithItsWayOnInView) {
    using S = OnboardingStage;
    const auto notice = [](tolvane::testing::AppModelFixture& f) {
        f.m().setStartupIssue(
            "Local history could not be read: the keyring refused to unlock the history key.");
    };
    const auto missing = [](tolvane::testing::AppModelFixture& f) {
        f.permissionProbe->set(PermissionKind::accessibility, PermissionState::notDetermined);
        f.permissionProbe->set(PermissionKind::inputMonitoring, PermissionState::denied);
    };
    const auto trial = [](tolvane::testing::AppModelFixture& f) {
        writeTake(f.m());
        f.m().onboarding().showResults();
    };
    const StepCase cases[] = {
        {"welcome", S::welcome, {}, {}},
        {"welcome with a notice", S::welcome, notice, {}},
        {"about you", S::interview, {}, {}},
        {"permissions to grant", S::permissions, missing, {}},
        {"permissions granted", S::permissions, {}, {}},
        {"shortcut", S::shortcutPractice, {}, {}},
        {"daily setup", S::configuration, {}, {}},
        {"typing", S::typing, {}, {}},
        {"speaking", S::speaking, {}, {}},
        {"speaking with a notice", S::speaking, notice, {}},
        {"speaking, the take written", S::speaking, {}, writeTake},
        {"results", S::results, trial, {}},
        {"results without a trial", S::results, {}, {}},
        {"tour", S::dashboard, {}, {}},
    };
    for (const QSize size : laptopSizes) {
        for (const StepCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            open(c, size);
            ASSERT_NE(screen, nullptr);
            // The window's content takes the size it was given, not a minimum of its own.
            EXPECT_EQ(view->size(), size);
            if (const StepPage* page = pageOf(*screen); page || c.stage != S::welcome) {
                ASSERT_NE(page, nullptr);
                EXPECT_TRUE(inView(*page->header()->heading(), *view))
                    << "heading " << describe(page->header()->heading(), *view);
            }
            // At its heading: the panel not scrolled at all, the heading not pressed to its edge
            // (a notice strip over a step that fills the panel may leave it a little short).
            if (std::string(c.name).find("notice") == std::string::npos) {
                EXPECT_EQ(screen->scrollArea()->verticalScrollBar()->value(), 0);
            }
            if (c.after) {
                c.after(m());
                settleLayout();
                // With the take written, the check for a take that did not arrive is no longer offered.
                for (const QAbstractButton* button : screen->findChildren<QAbstractButton*>())
                    EXPECT_FALSE(button->text() == QStringLiteral("I finished but nothing happened") &&
                                 button->isVisibleTo(screen));
            }
            QWidget* forward = forwardAction(*screen);
            ASSERT_NE(forward, nullptr);
            EXPECT_TRUE(inView(*forward, *view))
                << describe(forward, *view) << " in a window " << view->height() << " high";
            TearDown();
        }
    }
}

// Arriving at a step by its predecessor's way on (the focus moving with it) opens it at its heading.
TEST_F(OnboardingLaptopTest, TheTourOpensAtItsHeadingWhenReachedFromTheResults) {
    const StepCase results{"results",
                           OnboardingStage::results,
                           [](tolvane::testing::AppModelFixture& f) {
                               writeTake(f.m());
                               f.m().onboarding().showResults();
                           },
                           {}};
    for (const QSize size : laptopSizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        open(results, size);
        ASSERT_NE(screen, nullptr);
        auto* forward = qobject_cast<QAbstractButton*>(forwardAction(*screen));
        ASSERT_NE(forward, nullptr);
        forward->setFocus(Qt::TabFocusReason);
        forward->click();
        settleLayout();
        ASSERT_EQ(m().onboarding().stage(), OnboardingStage::dashboard);
        const StepPage* page = pageOf(*screen);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(inView(*page->header()->heading(), *view))
            << describe(page->header()->heading(), *view) << " scrolled "
            << screen->scrollArea()->verticalScrollBar()->value() << " of "
            << screen->scrollArea()->verticalScrollBar()->maximum() << " page at "
            << page->mapTo(screen->scrollArea()->widget(), QPoint(0, 0)).y();
        QWidget* finish = forwardAction(*screen);
        ASSERT_NE(finish, nullptr);
        EXPECT_TRUE(inView(*finish, *view)) << describe(finish, *view);
        TearDown();
    }
}

// What the user meets when a step does not go as planned: a take that wrote nothing, or a key
// that never arrived. The reason and every way on it offers show without scrolling, the
// actions in the strip pinned under the panel.
TEST_F(OnboardingLaptopTest, AFailedTakeAndTheShortcutHelpShowTheirReasonAndWaysOn) {
    const QSize sizes[] = {QSize(980, 680), QSize(1280, 710), QSize(1366, 674)};
    for (const QSize size : sizes) {
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        {
            SCOPED_TRACE("speaking, no speech recognized, at " + at);
            open({"speaking", OnboardingStage::speaking, {}, {}}, size);
            ASSERT_NE(screen, nullptr);
            // A take that heard nothing, as the controller leaves it.
            DictationResult silent;
            silent.id = Uuid::random();
            silent.createdAt = m().services().wallClock->now();
            m().dictation().setLastResult(silent);
            evaluateSpeechPractice(screen->session());
            settleLayout();
            QLabel* reason = labelSaying(*screen, QStringLiteral("No speech was recognized."));
            ASSERT_NE(reason, nullptr);
            EXPECT_TRUE(inView(*reason, *view)) << describe(reason, *view);
            for (const char* title : {"Type again", "I finished but nothing happened"}) {
                QAbstractButton* button = buttonTitled(*screen, QString::fromUtf8(title));
                ASSERT_NE(button, nullptr) << title;
                EXPECT_TRUE(inView(*button, *view)) << describe(button, *view);
            }
            TearDown();
        }
        {
            SCOPED_TRACE("the shortcut's help open, at " + at);
            open({"shortcut", OnboardingStage::shortcutPractice, {}, {}}, size);
            ASSERT_NE(screen, nullptr);
            screen->session().setShortcutStuck(true); // as the step's timer does after 12 s
            settleLayout();
            auto* help = screen->findChild<QWidget*>(QStringLiteral("shortcutTroubleshooting"));
            ASSERT_NE(help, nullptr);
            QLabel* headline = labelSaying(*help, QStringLiteral("Nothing happening when you hold"));
            ASSERT_NE(headline, nullptr);
            EXPECT_TRUE(inView(*headline, *view)) << describe(headline, *view);
            for (const char* title : {"Pick a different key", "Back"}) {
                QAbstractButton* button = buttonTitled(*screen, QString::fromUtf8(title));
                ASSERT_NE(button, nullptr) << title;
                EXPECT_TRUE(inView(*button, *view)) << describe(button, *view);
            }
            TearDown();
        }
    }
}

// The shortcut step as it answers the user: the success note and the help open under the practice
// field, in the room the page was placed with, and neither the heading nor the field moves, at the
// least window sizes too; what opened shows from its top, the field in view above it.
TEST_F(OnboardingLaptopTest, TheShortcutStepKeepsItsHeadingAndFieldWhereTheyAreAsItAnswers) {
    struct Change {
        const char* name;
        const char* opened; // the object name of what opens
        std::function<void(OnboardingSession&)> act;
    };
    const Change changes[] = {
        {"you've got it", "shortcutSuccessNote",
         [](OnboardingSession& s) {
             s.setShortcutPressObserved(true);
             s.setShortcutReleaseObserved(true);
         }},
        {"its help open", "shortcutTroubleshooting", [](OnboardingSession& s) { s.setShortcutStuck(true); }},
        {"you've got it after the help", "shortcutSuccessNote",
         [](OnboardingSession& s) {
             s.setShortcutStuck(true);
             s.setShortcutPressObserved(true);
             s.setShortcutReleaseObserved(true);
         }},
    };
    for (const QSize size : laptopSizes)
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            open({"shortcut", OnboardingStage::shortcutPractice, {}, {}}, size);
            ASSERT_NE(screen, nullptr);
            const StepPage* page = pageOf(*screen);
            ASSERT_NE(page, nullptr);
            const QLabel* heading = page->header()->heading();
            const auto* field = screen->stageContent()->findChild<QPlainTextEdit*>();
            ASSERT_NE(field, nullptr);
            const auto top = [&](const QWidget* widget) { return widget->mapTo(view.get(), QPoint(0, 0)).y(); };
            const int headingBefore = top(heading);
            const int fieldBefore = top(field);

            change.act(screen->session());
            settleLayout();
            EXPECT_EQ(top(heading), headingBefore) << "the heading moved";
            EXPECT_EQ(top(field), fieldBefore) << "the field moved";
            EXPECT_TRUE(inView(*heading, *view)) << describe(heading, *view);
            EXPECT_TRUE(inView(*field, *view)) << describe(field, *view);
            const auto* opened = screen->findChild<QWidget*>(QString::fromUtf8(change.opened));
            ASSERT_NE(opened, nullptr);
            ASSERT_TRUE(opened->isVisibleTo(screen));
            const QWidget* viewport = screen->scrollArea()->viewport();
            const int openedTop = opened->mapTo(viewport, QPoint(0, 0)).y();
            EXPECT_GT(openedTop, field->mapTo(viewport, QPoint(0, field->height())).y()) << "it opened above the field";
            EXPECT_LT(openedTop + 24, viewport->height()) << "it opened out of view, at " << openedTop;
            TearDown();
        }
}

// Every step's page starts at one edge, whatever its width, its aside and the scroll bar, so
// nothing jumps sideways from one step to the next.
TEST_F(OnboardingLaptopTest, EveryStepStartsAtOneColumnEdge) {
    using S = OnboardingStage;
    const S stages[] = {S::welcome, S::interview, S::permissions, S::shortcutPractice, S::configuration,
                        S::typing,  S::speaking,  S::results,     S::dashboard};
    for (const QSize size : laptopSizes) {
        std::set<int> edges;
        for (const S stage : stages) {
            open({"step", stage, {}, {}}, size);
            ASSERT_NE(screen, nullptr);
            const QWidget* page = pageOf(*screen);
            if (!page)
                page = screen->stageContent();
            const int left = page->mapTo(view.get(), QPoint(0, 0)).x();
            edges.insert(left);
            // Nor wider than the column, a step without a limit of its own included.
            EXPECT_LE(page->width(), steppage::maximumWidth(true)) << static_cast<int>(stage);
            TearDown();
        }
        EXPECT_EQ(edges.size(), 1u) << size.width() << "x" << size.height() << ": " << edges.size()
                                    << " edges, from " << *edges.begin() << " to " << *edges.rbegin();
    }
}

// Every step page opens with its heading in view and keeps it there when its help or its result
// opens; its actions stand in the strip pinned under the panel, the trailing one at one place
// from step to step. A step whose page fits the panel is centred in it (as the design places a
// short step); every other opens with its heading at one height.
TEST_F(OnboardingLaptopTest, EveryStepKeepsItsHeadingInViewAndItsActionsAtOnePlace) {
    using S = OnboardingStage;
    const auto missing = [](tolvane::testing::AppModelFixture& f) {
        f.permissionProbe->set(PermissionKind::accessibility, PermissionState::notDetermined);
        f.permissionProbe->set(PermissionKind::inputMonitoring, PermissionState::denied);
    };
    const auto trial = [](tolvane::testing::AppModelFixture& f) {
        writeTake(f.m());
        f.m().onboarding().showResults();
    };
    const auto silentTake = [](AppModel& model) {
        DictationResult silent;
        silent.id = Uuid::random();
        silent.createdAt = model.services().wallClock->now();
        model.dictation().setLastResult(silent);
    };
    struct Case {
        const char* name;
        S stage;
        std::function<void(tolvane::testing::AppModelFixture&)> before;
        std::function<void(OnboardingScreen&, AppModel&)> after;
    };
    const Case cases[] = {
        {"about you", S::interview, {}, {}},
        {"permissions to grant", S::permissions, missing, {}},
        {"permissions granted", S::permissions, {}, {}},
        {"shortcut", S::shortcutPractice, {}, {}},
        {"shortcut, its help open",
         S::shortcutPractice,
         {},
         [](OnboardingScreen& s, AppModel&) { s.session().setShortcutStuck(true); }},
        {"daily setup", S::configuration, {}, {}},
        {"typing", S::typing, {}, {}},
        {"speaking", S::speaking, {}, {}},
        {"speaking, a take that wrote nothing",
         S::speaking,
         {},
         [silentTake](OnboardingScreen& s, AppModel& model) {
             silentTake(model);
             evaluateSpeechPractice(s.session());
         }},
        {"speaking, the take written",
         S::speaking,
         {},
         [](OnboardingScreen&, AppModel& model) { writeTake(model); }},
        {"results", S::results, trial, {}},
        {"results without a trial", S::results, {}, {}},
        {"tour", S::dashboard, {}, {}},
    };
    for (const QSize size : laptopSizes) {
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        std::set<std::pair<int, int>> trailingEnds;
        std::set<int> headingTops;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + at);
            open({c.name, c.stage, c.before, {}}, size);
            ASSERT_NE(screen, nullptr);
            std::optional<int> openedAt; // the heading's top before the step answered the user
            if (c.after) {
                if (const StepPage* page = pageOf(*screen))
                    openedAt = page->header()->heading()->mapTo(view.get(), QPoint(0, 0)).y();
                c.after(*screen, m());
                settleLayout();
            }
            const StepPage* page = pageOf(*screen);
            ASSERT_NE(page, nullptr);
            const QLabel* heading = page->header()->heading();
            EXPECT_TRUE(inView(*heading, *view)) << "heading " << describe(heading, *view);

            // The trailing action of the pinned strip: its right edge and its foot.
            auto* footer = screen->findChild<ActionFooter*>();
            ASSERT_NE(footer, nullptr);
            ASSERT_NE(footer->held(), nullptr) << "the step's actions are not in the pinned strip";
            const QAbstractButton* trailing = nullptr;
            int right = -1;
            for (const QAbstractButton* button : footer->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(footer))
                    continue;
                const int edge = button->mapTo(view.get(), QPoint(button->width(), 0)).x();
                if (edge > right) {
                    right = edge;
                    trailing = button;
                }
            }
            ASSERT_NE(trailing, nullptr);
            EXPECT_TRUE(inView(*trailing, *view)) << describe(trailing, *view);
            trailingEnds.insert({right, trailing->mapTo(view.get(), QPoint(0, trailing->height())).y()});

            // Centred when it fits, else at the one height every long step starts at.
            const QWidget* viewport = screen->scrollArea()->viewport();
            const int pageTop = page->mapTo(viewport, QPoint(0, 0)).y();
            const int below = viewport->height() - (pageTop + page->height());
            const bool scrolls = screen->scrollArea()->verticalScrollBar()->maximum() > 0;
            // A success note or help that opened under the field opened into the room the page
            // was placed with: the heading stays where the step opened it.
            const bool answered = page->feedbackHeight(page->width()) > 0;
            if (answered && openedAt)
                EXPECT_EQ(heading->mapTo(view.get(), QPoint(0, 0)).y(), *openedAt) << "the heading moved";
            else if (!answered && (scrolls || std::abs(pageTop - below) > 1))
                headingTops.insert(heading->mapTo(view.get(), QPoint(0, 0)).y());
            TearDown();
        }
        EXPECT_EQ(trailingEnds.size(), 1u)
            << at << ": the trailing action stands at " << trailingEnds.size() << " places, from x "
            << trailingEnds.begin()->first << " to " << trailingEnds.rbegin()->first;
        EXPECT_LE(headingTops.size(), 1u)
            << at << ": long steps open their heading at " << headingTops.size() << " heights, from "
            << *headingTops.begin() << " to " << *headingTops.rbegin();
    }
}
