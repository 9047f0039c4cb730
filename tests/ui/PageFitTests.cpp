// Every page in the real dashboard window at its least size, 980 by 680, and at a laptop's
// 1440 by 900, and every onboarding step at the least size: no label is elided or clipped,
// nothing wraps into less height than its text needs, no page is wider than a viewport that
// cannot scroll sideways, and every action can be reached, on screen or by scrolling the page.

#include "app/AppAccount.h"
#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "app/PermissionCenter.h"
#include "ui/PracticeTrial.h"
#include "ui/components/Buttons.h"
#include "ui/components/ElidingLabel.h"
#include "ui/components/PageComponents.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/settings/SignInScreen.h"
#include "ui/shell/DashboardView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Whether `widget` lies in the scrolled content of a scroll area inside `window`: what is
// outside the viewport there is reached by scrolling, not lost.
bool scrolls(const QWidget& widget, const QWidget& window) {
    for (const QWidget* up = widget.parentWidget(); up && up != &window; up = up->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up); area && area->viewport()->isAncestorOf(&widget))
            return true;
    return false;
}

// The part of `widget` that its ancestors up to `window` leave visible, in window coordinates.
QRect visiblePart(const QWidget& widget, const QWidget& window) {
    QRect shown(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    for (const QWidget* up = widget.parentWidget(); up && up != &window; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up))
            break; // the content beyond the viewport scrolls into view
        shown &= QRect(up->mapTo(&window, QPoint(0, 0)), up->size());
    }
    return shown & window.rect();
}

std::string describe(const QWidget& widget, const QString& text) {
    return std::string(widget.metaObject()->className()) + " \"" + text.left(60).toStdString() + "\"";
}

// What lies beyond a scroll area's viewport is reachable only through a scroll bar the user
// can see: a page wider than its viewport, with the sideways bar switched off, is cut off.
void expectEveryScrolledPageReachable(const QWidget& window) {
    for (const QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(&window))
            continue;
        const QString name = area->accessibleName().isEmpty() && area->parentWidget()
                                 ? QString::fromLatin1(area->parentWidget()->metaObject()->className())
                                 : area->accessibleName();
        const QScrollBar* across = area->horizontalScrollBar();
        if (across->maximum() > across->minimum()) {
            EXPECT_TRUE(across->isVisibleTo(&window))
                << "wider than its viewport by " << across->maximum() - across->minimum()
                << " px without a scroll bar: " << describe(*area, name);
        }
        const QScrollBar* down = area->verticalScrollBar();
        if (down->maximum() > down->minimum()) {
            EXPECT_TRUE(down->isVisibleTo(&window))
                << "taller than its viewport by " << down->maximum() - down->minimum()
                << " px without a scroll bar: " << describe(*area, name);
        }
    }
}

void expectNothingCutOff(const QWidget& window) {
    expectEveryScrolledPageReachable(window);
    int labels = 0;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty() || label->textFormat() == Qt::RichText)
            continue;
        ++labels;
        const QString text = label->text();
        if (const auto* eliding = qobject_cast<const ElidingLabel*>(label)) {
            EXPECT_EQ(text, eliding->fullText()) << "elided: " << describe(*label, eliding->fullText());
        }
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << "cut below: " << describe(*label, text);
        } else {
            const QFontMetrics metrics(label->font());
            for (const QString& line : text.split(QLatin1Char('\n')))
                EXPECT_LE(metrics.horizontalAdvance(line), room.width() + 1) << "cut at the end: " << describe(*label, text);
        }
        if (scrolls(*label, window))
            continue;
        const QRect whole(label->mapTo(&window, QPoint(0, 0)), label->size());
        EXPECT_EQ(visiblePart(*label, window), whole) << "clipped: " << describe(*label, text);
    }
    EXPECT_GT(labels, 0);

    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->size().isEmpty())
            continue;
        const QString name = button->text().isEmpty() ? button->accessibleName() : button->text();
        EXPECT_GE(button->width(), std::min(button->sizeHint().width(), button->minimumSizeHint().width()))
            << "squeezed: " << describe(*button, name);
        if (scrolls(*button, window))
            continue;
        const QRect whole(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_EQ(visiblePart(*button, window), whole) << "out of reach: " << describe(*button, name);
    }
}

class PageFitTest : public tolvane::testing::AppModelFixture {
protected:
    void open(DashboardDestination destination, QSize size) {
        m().onboarding().setPresented(false);
        m().setSelectedDestination(destination);
        view = std::make_unique<DashboardView>(m(), DashboardPages::system(), QStringList{QStringLiteral("tolvane")});
        view->continueOffline();
        view->resize(size);
        view->show();
        settle();
        QApplication::processEvents();
        settle();
    }
    void expectEveryPageFits(QSize size);
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<DashboardView> view;
};

} // namespace

void PageFitTest::expectEveryPageFits(QSize size) {
    const std::pair<DashboardDestination, const char*> pages[] = {
        {DashboardDestination::home, "History"},     {DashboardDestination::dictionary, "Dictionary"},
        {DashboardDestination::snippets, "Snippets"}, {DashboardDestination::styles, "Writing Studio"},
        {DashboardDestination::scratchpad, "Scratchpad"}, {DashboardDestination::usage, "Insights"},
        {DashboardDestination::settings, "Settings"},
    };
    for (const auto& [destination, title] : pages) {
        SCOPED_TRACE(title);
        open(destination, size);
        ASSERT_EQ(view->size(), size);
        expectNothingCutOff(*view);
        TearDown();
    }
}

TEST_F(PageFitTest, EveryPageFitsTheLeastWindow) {
    expectEveryPageFits(QSize(980, 680));
}

// The common laptop window: a layout that fits the least window can still break at a width
// where it switches arrangement.
TEST_F(PageFitTest, EveryPageFitsALaptopWindow) {
    expectEveryPageFits(QSize(1440, 900));
}

TEST_F(PageFitTest, TheSignInScreenFitsTheLeastWindow) {
    m().onboarding().setPresented(false);
    view = std::make_unique<DashboardView>(m(), DashboardPages::system(),
                                           QStringList{QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")});
    view->resize(980, 680);
    view->show();
    settle();
    expectNothingCutOff(*view);
}

// Settings fills a laptop's window with its sections rather than leaving half of it empty,
// and keeps one readable column in the least window.
TEST_F(PageFitTest, SettingsLaysItsSectionsOutForTheWidth) {
    for (const auto& [size, leastUsed] :
         {std::pair{QSize(980, 680), 0.8}, std::pair{QSize(1440, 900), 0.85}}) {
        SCOPED_TRACE(size.width());
        open(DashboardDestination::settings, size);
        auto* settings = view->findChild<SettingsScreen*>();
        ASSERT_NE(settings, nullptr);
        int right = 0;
        std::set<int> columns;
        for (const SectionSurface* surface : settings->findChildren<SectionSurface*>()) {
            const QPoint at = surface->mapTo(settings, QPoint(0, 0));
            right = std::max(right, at.x() + surface->width());
            columns.insert(at.x());
        }
        EXPECT_GE(right, static_cast<int>(leastUsed * settings->scrollArea()->viewport()->width()));
        EXPECT_EQ(columns.size(), size.width() > 1200 ? 2u : 1u);
        // The page ends where its last section does: no scrolling into blank space.
        const QWidget* page = settings->scrollArea()->widget();
        int bottom = 0;
        for (const SectionSurface* surface : settings->findChildren<SectionSurface*>())
            if (surface->isVisibleTo(page))
                bottom = std::max(bottom, surface->mapTo(page, QPoint(0, surface->height())).y());
        EXPECT_LE(page->height(), std::max(settings->scrollArea()->viewport()->height(), bottom + 40));
        TearDown();
    }
}

// Whether the whole of `widget` shows in every scroll area around it, without scrolling.
bool inViewUnscrolled(const QWidget& widget) {
    for (const QWidget* up = widget.parentWidget(); up; up = up->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up)) {
            const QRect inViewport(widget.mapTo(area->viewport(), QPoint(0, 0)), widget.size());
            if (!area->viewport()->rect().contains(inViewport))
                return false;
        }
    return true;
}

// A service can answer with pages of text: the error shows its start, keeps every word within
// reach, and the form under it stays in the window.
TEST_F(PageFitTest, ALongSignInErrorLeavesTheFormInView) {
    std::string message = "The service answered: ";
    for (int i = 0; i < 40; ++i)
        message += "this sign-in could not be completed because the request was refused ";
    for (const QSize size : {QSize(980, 680), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        m().onboarding().setPresented(false);
        view = std::make_unique<DashboardView>(
            m(), DashboardPages::system(),
            QStringList{QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")});
        view->resize(size);
        view->show();
        settle();
        // After the start-up account restore, which the screen's first showing runs.
        m().account().setAccountState(CustomerAccountState::failed(message));
        settle();
        QApplication::processEvents();
        auto* screen = view->findChild<SignInScreen*>();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->primaryButton(), nullptr);
        EXPECT_TRUE(inViewUnscrolled(*screen->primaryButton()));
        const auto labels = screen->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
            return label->text() == QString::fromStdString(message) && label->isVisibleTo(screen);
        })) << "every word of the error is there to scroll to and select";
        TearDown();
    }
}

// What a page says is said to its user, not to whoever built the copy.
TEST_F(PageFitTest, NoPageSpeaksOfTheBuild) {
    const auto expectNoBuildTalk = [](const QWidget& window) {
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&window)) {
                EXPECT_FALSE(label->text().contains(QStringLiteral("this build"), Qt::CaseInsensitive))
                    << label->text().toStdString();
            }
        }
    };
    for (const DashboardDestination destination :
         {DashboardDestination::home, DashboardDestination::scratchpad, DashboardDestination::settings}) {
        open(destination, QSize(980, 680));
        expectNoBuildTalk(*view);
        TearDown();
    }
    m().onboarding().setPresented(false);
    view = std::make_unique<DashboardView>(m(), DashboardPages::system(),
                                           QStringList{QStringLiteral("tolvane")});
    view->resize(980, 680);
    view->show();
    settle();
    ASSERT_EQ(m().account().accountState().kind(), CustomerAccountState::Case::unavailable);
    expectNoBuildTalk(*view);
}

// ---- The onboarding ----------------------------------------------------------------------------

namespace {

struct OnboardingCase {
    const char* name;
    OnboardingStage stage;
    // Prepares the model before the window opens and the screen once it is shown.
    std::function<void(tolvane::testing::AppModelFixture&)> before;
    std::function<void(OnboardingScreen&, AppModel&)> after;
    // The step's target must be on screen without the user scrolling (the field the step asks
    // the user to act in, or the only action of a step that fits).
    bool targetOnScreen = false;
};

// What the step asks the user to act in: its practice field when it has one, else its signal
// button (the one forward action).
QWidget* targetOf(QWidget& step) {
    for (auto* field : step.findChildren<QPlainTextEdit*>())
        if (field->isVisibleTo(&step))
            return field;
    for (auto* button : step.findChildren<StyledButton*>())
        if (button->isVisibleTo(&step) && button->kind() == ButtonKind::signal)
            return button;
    return nullptr;
}

class OnboardingFitTest : public tolvane::testing::AppModelFixture {
protected:
    void open(const OnboardingCase& c, QSize size = QSize(980, 680)) {
        if (c.before)
            c.before(*this);
        m().onboarding().setPresented(true);
        m().onboarding().setStage(c.stage);
        view = std::make_unique<DashboardView>(m(), DashboardPages::system(), QStringList{QStringLiteral("tolvane")});
        view->resize(size);
        view->show();
        settle();
        screen = view->findChild<OnboardingScreen*>();
        ASSERT_NE(screen, nullptr);
        if (c.after)
            c.after(*screen, m());
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            settle();
        }
    }
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<DashboardView> view;
    OnboardingScreen* screen = nullptr;
};

// The trial taken; `read` goes on from the speaking step, where the take is shown, to the results.
void finishTrial(AppModel& model, bool read = true) {
    tolvane::testing::takePracticeTrial(model);
    if (read)
        model.onboarding().showResults();
}

} // namespace

TEST_F(OnboardingFitTest, EveryStepFitsTheLeastWindow) {
    using S = OnboardingStage;
    const auto notice = [](tolvane::testing::AppModelFixture& f) {
        f.m().setStartupIssue("Local history could not be read: the keyring refused to unlock the history key.");
    };
    const auto missing = [](tolvane::testing::AppModelFixture& f) {
        f.permissionProbe->set(PermissionKind::accessibility, PermissionState::notDetermined);
        f.permissionProbe->set(PermissionKind::inputMonitoring, PermissionState::denied);
    };
    const OnboardingCase cases[] = {
        {"welcome", S::welcome, {}, {}, true},
        {"welcome with a notice", S::welcome, notice, {}, true},
        {"about you", S::interview, {}, {}},
        {"permissions to grant", S::permissions, missing, {}},
        {"permissions granted", S::permissions, {}, {}},
        {"shortcut", S::shortcutPractice, {}, {}, true},
        {"shortcut stuck", S::shortcutPractice, {},
         [](OnboardingScreen& s, AppModel&) { s.session().setShortcutStuck(true); }},
        {"daily setup", S::configuration, {}, {}},
        {"typing", S::typing, {}, {}, true},
        {"speaking", S::speaking, {}, {}, true},
        {"speaking with a notice", S::speaking, notice, {}, true},
        {"speaking with its take", S::speaking, {},
         [](OnboardingScreen&, AppModel& model) { finishTrial(model, false); }, true},
        {"results", S::results, {}, [](OnboardingScreen&, AppModel& model) { finishTrial(model); }},
        {"results without a trial", S::results, {}, {}},
        {"tour", S::dashboard, {}, {}},
    };
    for (const OnboardingCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c);
        if (!screen)
            continue;
        ASSERT_EQ(view->size(), QSize(980, 680));
        expectNothingCutOff(*view);

        QWidget* step = screen->stageContent();
        ASSERT_NE(step, nullptr);
        QScrollArea* scroll = screen->scrollArea();
        // The scrolled height is the step's and its padding, never blank height below it.
        const int stepBottom = step->geometry().bottom() + 1;
        EXPECT_LE(scroll->widget()->height(), std::max(scroll->viewport()->height(), stepBottom + 42 + 1))
            << "blank height below the step";
        EXPECT_GE(scroll->widget()->height(), stepBottom) << "the step runs past what scrolls";

        // A step taller than the panel has its actions held under it, in the screen.
        QWidget* target = targetOf(*screen);
        ASSERT_NE(target, nullptr);
        if (c.targetOnScreen) {
            // A step opens at its heading: a field too tall to show whole under it shows its top,
            // enough to click in and see its first lines.
            const bool field = qobject_cast<QPlainTextEdit*>(target) != nullptr;
            const QRect inViewport(target->mapTo(scroll->viewport(), QPoint(0, 0)),
                                   field ? QSize(target->width(), std::min(target->height(), 48))
                                         : target->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport))
                << describe(*target, target->accessibleName()) << " at " << inViewport.y() << "+"
                << inViewport.height() << " in a viewport " << scroll->viewport()->height() << " high";
        }
        TearDown();
        screen = nullptr;
    }
}

// At 1440 by 900 the welcome's subtitle is narrower than its column: it must still be given the
// height of the lines it wraps into there (it was measured at the column's width and cut).
TEST_F(OnboardingFitTest, TheWelcomeFitsTheLargeWindow) {
    open({"welcome", OnboardingStage::welcome, {}, {}, true}, QSize(1440, 900));
    ASSERT_NE(screen, nullptr);
    expectNothingCutOff(*view);
}
