// The home page in a real window: the keyboard reaches each of its controls, and an assistive
// technology reads the copy control by its name over the accessibility bus.
#include "ui/history/DictationScreen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <unistd.h>

#include <set>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "app/AppModelFixture.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "support/EventLoop.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;
using tolvane::testing::runTask;

namespace {

// Puts two dictations into the model's history and shows them in an activated window before each
// test. A skip or a fatal failure in SetUp keeps the test body from running, so the bodies use
// screen without checking it.
class HistoryDesktop : public tolvane::testing::AppModelFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        wallClock->set(dateFromSecondsSince1970(1'767'800'000.0));
        for (const char* text : {"the newest dictation", "an older one"}) {
            DictationResult r;
            r.id = Uuid::random();
            // The text picks the age: "an older one" is two hours old and the other one hour, so
            // "the newest dictation" heads the list and is the text the copy test expects.
            r.createdAt = wallClock->now() - (std::string(text) == "an older one" ? 2h : 1h);
            r.finalText = text;
            m().store().history().saveDictation(r);
        }
        m().localData().refreshHistory(0);
        ASSERT_TRUE(runUntil([&] { return m().localData().history().size() == 2; }));

        DictationScreen::Options options;
        options.wallClock = wallClock;
        options.sleeps = time.sleeps;
        // A fixed zone and locale keep the labels the same whatever the machine's own settings.
        // GregorianCalendar takes ownership of the time zone it is given.
        options.calendar = [] {
            UErrorCode status = U_ZERO_ERROR;
            return std::unique_ptr<icu::Calendar>(std::make_unique<icu::GregorianCalendar>(
                icu::TimeZone::createTimeZone("America/New_York"), icu::Locale("en_US"), status));
        };
        options.locale = icu::Locale("en_US");
        screen = std::make_unique<DictationScreen>(m(), options);
        screen->resize(900, 700);
        screen->show();
        screen->activateWindow();
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return screen->isActiveWindow(); }))
            << "the window manager did not activate the window";
    }

    std::unique_ptr<DictationScreen> screen;
};

} // namespace

TEST_F(HistoryDesktop, TabReachesTheListAndTheCopyControlAndReturnCopies) {
    std::set<QWidget*> reached;
    // Key events may reach the widgets a moment late (the accessibility bus sees them first).
    for (int i = 0; i < 6; ++i) {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : screen.get();
        QTest::keyClick(from, Qt::Key_Tab);
        tolvane::testing::waitUntil([&] { return QApplication::focusWidget() != from; }, 2s);
        reached.insert(QApplication::focusWidget());
    }
    EXPECT_TRUE(reached.contains(screen->list()));
    EXPECT_TRUE(reached.contains(screen->list()->copyButton()));

    // From a known start, a single Tab must lead from the list to the copy control. Each focus
    // change is waited for, because the next key goes to a named widget and could otherwise be
    // sent before that widget has the focus.
    screen->list()->setFocus();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return screen->list()->hasFocus(); }));
    QTest::keyClick(screen->list(), Qt::Key_Tab);
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] { return QApplication::focusWidget() == screen->list()->copyButton(); }));
    // The key pressed is Space, and it must copy the first row's text, the row the list stands on
    // when it takes the focus.
    QTest::keyClick(screen->list()->copyButton(), Qt::Key_Space);
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [] { return QGuiApplication::clipboard()->text() == QStringLiteral("the newest dictation"); }));
}

TEST_F(HistoryDesktop, TheBusReadsTheCopyControlByName) {
    auto accessibility = std::make_shared<AtspiAccessibility>();
    if (!accessibility->probe().available || !runTask(accessibility->isTrusted()))
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    screen->list()->setFocus();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return screen->list()->hasFocus(); }));
    // With the accessibility bus listening, Qt hands key events to it first and delivers
    // them a moment later.
    QTest::keyClick(screen->list(), Qt::Key_Tab);
    // The bus is asked for the focused element below, so the focus must already be on the copy
    // control, or another widget's name would be read.
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] { return QApplication::focusWidget() == screen->list()->copyButton(); }));

    std::optional<std::string> name;
    // Asks step by step for this process's application, its focused element and that element's
    // title. Each step may still come back empty, so a miss returns false and the whole chain is
    // tried again until the wait runs out.
    const bool read = tolvane::testing::waitUntil([&] {
        const auto application = runTask(accessibility->applicationForProcess(getpid()));
        if (!application)
            return false;
        const auto focused = runTask(accessibility->elementAttribute(*application, ElementAttribute::focusedUIElement));
        if (!focused)
            return false;
        name = runTask(accessibility->stringAttribute(*focused, StringAttribute::title));
        return name == std::optional<std::string>("Copy this dictation");
    });
    // name keeps the last title read, so a failure shows what the bus gave instead.
    EXPECT_TRUE(read) << "read: " << name.value_or("(nothing)");
}
