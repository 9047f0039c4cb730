// The onboarding as a keyboard user and a newcomer meet it: where the focus starts on each step,
// the practice help, what the daily setup offers with and without a polish service, and how a
// scrolled step starts.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "cloud/DeploymentConfiguration.h"
#include "dictation/DictationController.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "ui/components/Buttons.h"
#include "ui/onboarding/OnboardingHeader.h"
#include "ui/onboarding/OnboardingLogic.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PracticeWidgets.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"

using namespace tolvane;
using namespace tolvane::ui;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tolvane::testing::AppModelFixture;
using Stage = OnboardingStage;

namespace {

class OnboardingKeys : public AppModelFixture {
public:
    OnboardingScreen& show(Stage stage, QSize size = {980, 680}) {
        m().onboarding().setStage(stage);
        screen = std::make_unique<OnboardingScreen>(m(), time.sleeps);
        screen->resize(size);
        screen->show();
        screen->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        settle();
        return *screen;
    }
    void after(milliseconds span) {
        time.advance(span);
        settle();
    }
    static QWidget* focused() { return QApplication::focusWidget(); }
    static QString focusedTitle() {
        auto* button = qobject_cast<QAbstractButton*>(focused());
        return button ? button->text() : QString();
    }
    void press(Qt::Key key) {
        QTest::keyClick(focused() ? focused() : screen.get(), key);
        settle();
    }
    // Tab until the button titled `title` has the focus (at most a dozen presses).
    bool tabTo(const QString& title) {
        for (int i = 0; i < 12 && focusedTitle() != title; ++i)
            press(Qt::Key_Tab);
        return focusedTitle() == title;
    }
    void storeDictation(const std::string& raw) {
        DictationResult r;
        r.id = Uuid::random();
        r.createdAt = m().services().wallClock->now();
        r.rawText = raw;
        r.finalText = raw;
        r.audioDurationSeconds = 6;
        r.speechModelID = "pocketsphinx.en-us";
        r.cleanupModelID = "deterministic.local";
        const std::size_t before = m().localData().history().size();
        m().store().history().saveDictation(r);
        m().localData().refreshHistory(0);
        ASSERT_TRUE(runUntil([&] { return m().localData().history().size() == before + 1; }));
    }

    void TearDown() override {
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<OnboardingScreen> screen;
};

TEST_F(OnboardingKeys, TheKeyboardAloneWalksTheNineStepsAndNeverLandsOnSkip) {
    // Each step as it first shows: where the focus is, and the key that moves on from there.
    const auto onPrimary = [this](Stage stage, const char* title) {
        SCOPED_TRACE(title);
        ASSERT_EQ(m().onboarding().stage(), stage);
        EXPECT_NE(focused(), screen->header()->skipButton());
        EXPECT_EQ(focusedTitle(), QString::fromUtf8(title));
        press(Qt::Key_Space);
    };
    const auto inField = [this](Stage stage, PracticeField field) {
        ASSERT_EQ(m().onboarding().stage(), stage);
        EXPECT_NE(focused(), screen->header()->skipButton());
        press(Qt::Key_Space); // before the field takes the focus: nothing moves
        EXPECT_EQ(m().onboarding().stage(), stage);
        after(milliseconds(180));
        auto* editor = qobject_cast<PracticeEditor*>(focused());
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->field(), field);
    };

    show(Stage::welcome);
    onPrimary(Stage::welcome, "Set up Tolvane");
    onPrimary(Stage::interview, "Continue");
    onPrimary(Stage::permissions, "Show me the shortcut");

    inField(Stage::shortcutPractice, PracticeField::shortcut);
    for (const DictationState& state :
         {DictationState::arming(), DictationState::listening(), DictationState::finalizing(),
          DictationState::cleaning(), DictationState::inserting(), DictationState::idle()})
        m().dictation().showStateForTests(state);
    settle();
    ASSERT_TRUE(tabTo(QStringLiteral("Choose my daily setup")));
    press(Qt::Key_Space);

    onPrimary(Stage::configuration, "Start the speed comparison");

    inField(Stage::typing, PracticeField::typing);
    QTest::keyClicks(focused(), QStringLiteral("one two three four five six"));
    ASSERT_TRUE(tabTo(QStringLiteral("Submit typed phrase")));
    press(Qt::Key_Space);

    inField(Stage::speaking, PracticeField::speaking);
    storeDictation(OnboardingCoordinator::practiceText);
    settle();
    // The take stays in its field until the user goes on: the way on is the next stop.
    EXPECT_EQ(m().onboarding().stage(), Stage::speaking);
    ASSERT_TRUE(tabTo(QStringLiteral("See the comparison")));
    press(Qt::Key_Space);

    onPrimary(Stage::results, "Show me the workbench");
    onPrimary(Stage::dashboard, "Start dictating");
    EXPECT_FALSE(m().onboarding().isPresented());
}

TEST_F(OnboardingKeys, ReturnOnEveryStepsFirstShowNeverEndsTheSetup) {
    for (const Stage stage :
         {Stage::welcome, Stage::interview, Stage::permissions, Stage::shortcutPractice, Stage::configuration,
          Stage::typing, Stage::speaking, Stage::results, Stage::dashboard}) {
        SCOPED_TRACE(static_cast<int>(stage));
        show(stage);
        EXPECT_NE(focused(), screen->header()->skipButton());
        if (stage != Stage::dashboard) { // there Return is "Start dictating", the end by design
            press(Qt::Key_Return);
            EXPECT_TRUE(m().onboarding().isPresented());
        }
        screen.reset();
    }
}

TEST_F(OnboardingKeys, ThePracticeHelpIsForAKeyThatNeverArrived) {
    const auto helpShown = [this] {
        auto* panel = screen->findChild<QWidget*>(QStringLiteral("shortcutTroubleshooting"));
        return panel && panel->isVisibleTo(screen.get());
    };
    struct Case {
        const char* what;
        std::vector<DictationState> at5s;
        std::vector<DictationState> at13s;
        bool helpAt12;
        bool helpAt14;
    };
    const Case cases[] = {
        {"no press at all", {}, {}, true, true},
        {"the key held past the timer",
         {DictationState::arming(), DictationState::listening()},
         {},
         false,
         false},
        {"a press after the help showed", {}, {DictationState::arming()}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show(Stage::shortcutPractice);
        after(seconds(5));
        for (const DictationState& state : c.at5s)
            m().dictation().showStateForTests(state);
        after(seconds(7));
        EXPECT_EQ(helpShown(), c.helpAt12);
        after(seconds(1));
        for (const DictationState& state : c.at13s)
            m().dictation().showStateForTests(state);
        after(seconds(1));
        EXPECT_EQ(helpShown(), c.helpAt14);
        if (m().dictation().state().kind() != DictationState::Case::idle) {
            m().dictation().showStateForTests(DictationState::canceled());
            m().dictation().showStateForTests(DictationState::idle());
        }
        screen.reset();
        m().onboarding().setStage(Stage::welcome);
    }
}

// The note names the levels the Cleanup in force runs, and a level it cannot run only where a
// Cleanup this copy can run offers it.
TEST(DailySetupNote, NamesOnlyLevelsThisCopyCanRun) {
    const QString menu = QStringLiteral(
        " under Cleanup in the Tolvane menu (the button with three dots beside the Tolvane name in the sidebar).");
    const QString cloud = QStringLiteral("AI Cleanup (Tolvane cloud) runs Clean, Refine and Ultra.");
    const QString rawOnceBuiltIn = QStringLiteral(" Raw becomes available once you choose Built-in cleanup");
    struct Case {
        const char* cleanup;
        bool service;
        QString note;
    };
    const Case cases[] = {
        {"deterministic.local", false, QStringLiteral("Built-in cleanup runs Raw and Clean on this computer.")},
        {"deterministic.local", true,
         QStringLiteral("Built-in cleanup runs Raw and Clean on this computer. Refine and Ultra become available "
                        "once you choose AI Cleanup (Tolvane cloud)") +
             menu},
        {"cloud.fast-primary", false, cloud + rawOnceBuiltIn + menu},
        {"cloud.fast-primary", true, cloud + rawOnceBuiltIn + menu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(onboarding::cleanupLevelsNote(c.cleanup, c.service), c.note) << c.cleanup << " " << c.service;
}

// What the daily setup offers follows what this copy can run: the levels the Cleanup in force
// runs, as the menu offers them, and the other levels only where a polish service could run them.
TEST_F(OnboardingKeys, TheDailySetupOffersWhatThisCopyRuns) {
    struct Case {
        bool service;
        const char* note;
    };
    const QString menu = QStringLiteral(
        "the Tolvane menu (the button with three dots beside the Tolvane name in the sidebar)");
    const Case cases[] = {
        {false, "Built-in cleanup runs Raw and Clean on this computer."},
        {true,
         "Built-in cleanup runs Raw and Clean on this computer. Refine and Ultra become available once you "
         "choose AI Cleanup (Tolvane cloud) under Cleanup in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service ? "with a polish service" : "without a polish service");
        destroy();
        if (c.service)
            bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] =
                "https://broker.example.com";
        else
            bundle->values.erase(std::string(DeploymentConfiguration::brokerBaseURLKey));
        m().engines().selectCleanupModel("deterministic.local");
        // A level stored before (or by an older copy) that the built-in cleanup does not run.
        m().preferences().setCleanupLevel(CleanupLevel::high);
        show(Stage::configuration);

        QStringList texts;
        for (QLabel* label : screen->findChildren<QLabel*>())
            if (label->isVisibleTo(screen.get()))
                texts << label->text();
        const QString all = texts.join(QLatin1Char('\n'));
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.note))) << all.toStdString();
        EXPECT_EQ(all.contains(menu), c.service);
        for (const char* gone : {"None", "Light", "AI editor", "tray"})
            EXPECT_FALSE(all.contains(QString::fromUtf8(gone))) << gone;
        EXPECT_TRUE(texts.contains(QStringLiteral("Cleanup")));

        auto* picker = screen->findChildren<QComboBox*>().at(1);
        ASSERT_EQ(picker->accessibleName(), QStringLiteral("Polish strength"));
        auto* items = qobject_cast<QStandardItemModel*>(picker->model());
        ASSERT_TRUE(items);
        QStringList offered;
        for (int i = 0; i < items->rowCount(); ++i)
            if (items->item(i)->isEnabled())
                offered << items->item(i)->text();
        EXPECT_EQ(offered, QStringList({"Raw", "Clean"}));
        // The picker never shows a level chosen that it does not offer: the stored one is
        // settled as a start settles it, and that is what a dictation gets.
        EXPECT_EQ(picker->currentText(), QStringLiteral("Clean"));
        EXPECT_EQ(m().preferences().cleanupLevel(), CleanupLevel::light);
        screen.reset();
    }
}

// A step that scrolls to show its field starts with a whole block a margin under the panel's
// edge, never with its heading cut or pressed against it.
// What 1280×800 and 1366×768 laptops leave for the window under a panel and a title bar, and
// the least window: each step's way on is in view as the step opens, whole, without scrolling.
TEST_F(OnboardingKeys, EveryStepsWayOnShowsWithoutScrollingOnALaptop) {
    for (const QSize size : {QSize(980, 680), QSize(1280, 710), QSize(1366, 670)})
        for (const Stage stage : {Stage::welcome, Stage::interview, Stage::permissions, Stage::shortcutPractice,
                                  Stage::configuration, Stage::typing, Stage::dashboard}) {
            SCOPED_TRACE(QStringLiteral("%1x%2 step %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(static_cast<int>(stage))
                             .toStdString());
            show(stage, size);
            after(milliseconds(180));
            auto* actions = screen->findChild<StepActions*>();
            ASSERT_TRUE(actions);
            QWidget* primary = actions->primaryButton();
            ASSERT_TRUE(primary->isVisible());
            const QRect shown(primary->mapTo(screen.get(), QPoint(0, 0)), primary->size());
            QScrollArea* scroll = screen->scrollArea();
            const bool scrolled = scroll->widget()->isAncestorOf(primary);
            const QRect room = scrolled ? QRect(scroll->viewport()->mapTo(screen.get(), QPoint(0, 0)),
                                                scroll->viewport()->size())
                                        : screen->rect();
            EXPECT_TRUE(room.contains(shown)) << "the button at " << shown.y() << "–" << shown.bottom()
                                              << ", the room to " << room.bottom();
            screen.reset();
        }
}

TEST_F(OnboardingKeys, AScrolledStepStartsClearOfThePanelsEdge) {
    for (const Stage stage : {Stage::shortcutPractice, Stage::typing, Stage::speaking}) {
        SCOPED_TRACE(static_cast<int>(stage));
        show(stage);
        after(milliseconds(180));
        QScrollArea* scroll = screen->scrollArea();
        const int value = scroll->verticalScrollBar()->value();
        auto* page = qobject_cast<StepPage*>(screen->stageContent());
        if (!page)
            page = screen->stageContent()->findChild<StepPage*>();
        ASSERT_TRUE(page);
        for (QWidget* block : page->blocks()) {
            if (!block->isVisibleTo(screen.get()))
                continue;
            const int top = block->mapTo(scroll->widget(), QPoint(0, 0)).y() - value;
            const int bottom = top + block->height();
            EXPECT_FALSE(top < 16 && bottom > 0) << "a block from " << top << " to " << bottom;
        }
        screen.reset();
    }
}

} // namespace
