// The Insights page in a real window: an assistive technology reads its figures by name and
// its headings as headings over the accessibility bus, and Tab reaches every control.
#include "ui/studio/UsageScreen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "KeyboardReach.h"
#include "OwnAccessibleTree.h"
#include "app/AppModelFixture.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "support/EventLoop.h"
#include "support/FakeApplicationDirectory.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

using AccessibleNode = tolvane::testing::AccessibleNode;
using tolvane::testing::readOwnTree;

// Fills the history, opens the page in a real window and waits until that window is active, since
// keyboard focus depends on it. A skip or a fatal failure in SetUp keeps the test body from
// running.
class UsageDesktop : public tolvane::testing::AppModelFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        // This is 7 January 2026, 10:33 in the morning in New York. Dictations made an hour
        // earlier fall on the same day there, which gives the streak of one day.
        wallClock->set(dateFromSecondsSince1970(1'767'800'000.0));
        // Three dictations of two words and one second each: 6 words in 3 seconds are 120 words
        // per minute. Notes has 4 of the 6 words, 67 percent, and the other application 2, 33
        // percent.
        for (const char* app : {"org.example.Notes", "org.example.Notes", "com.example.quickNotes"}) {
            DictationResult r;
            r.id = Uuid::random();
            r.createdAt = wallClock->now() - 1h;
            r.finalText = "two words";
            r.audioDurationSeconds = 1;
            r.targetBundleIdentifier = app;
            m().store().history().saveDictation(r);
        }
        // The saved rows become visible to the page after a refresh, which is waited for by
        // running the event loop until all three are there.
        m().localData().refreshHistory(0);
        ASSERT_TRUE(runUntil([&] { return m().localData().history().size() == 3; }));

        auto directory = std::make_shared<tolvane::testing::FakeApplicationDirectory>();
        // Just one of the two applications is listed, so the other has to take its name from its
        // identifier: com.example.quickNotes becomes "Quicknotes".
        directory->applications["org.example.Notes"] = {"Notes", "", false};
        UsageScreen::Options options;
        options.wallClock = wallClock;
        // A factory rather than a calendar, so each call hands out a new object that the caller
        // owns. The calendar in turn adopts the time zone created for it.
        options.calendar = [] {
            UErrorCode status = U_ZERO_ERROR;
            return std::unique_ptr<icu::Calendar>(std::make_unique<icu::GregorianCalendar>(
                icu::TimeZone::createTimeZone("America/New_York"), icu::Locale("en_US"), status));
        };
        options.locale = icu::Locale("en_US");
        options.directory = directory;
        screen = std::make_unique<UsageScreen>(m(), options);
        screen->resize(980, 400); // short enough to scroll
        screen->show();
        screen->activateWindow();
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return screen->isActiveWindow(); }))
            << "the window manager did not activate the window";
    }

    // Members of this class are destroyed before its base, so the page goes before the fixture
    // part that supplies its model.
    std::unique_ptr<UsageScreen> screen;
};

} // namespace

TEST_F(UsageDesktop, TabReachesEveryControlAndTheKeyboardScrollsThePage) {
    // The expected set is collected from the page itself, so a control added later is covered
    // without a change here.
    std::set<QWidget*> controls;
    for (QWidget* widget : screen->findChildren<QWidget*>())
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus))
            controls.insert(widget);
    ASSERT_FALSE(controls.empty());
    std::set<QWidget*> reached;
    // One press more than there are controls, 6 for 5, so the round is complete wherever the focus
    // starts.
    for (std::size_t i = 0; i <= controls.size(); ++i) {
        // Before the first press nothing may have the focus, and the key then goes to the page
        // itself.
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : screen.get();
        QTest::keyClick(from, Qt::Key_Tab);
        // Qt hands keys to the accessibility bus first: wait for the focus to settle.
        tolvane::testing::waitUntil(
            [&] { return QApplication::focusWidget() && QApplication::focusWidget() != from; }, 2s);
        reached.insert(QApplication::focusWidget());
    }
    for (QWidget* control : controls)
        EXPECT_TRUE(reached.contains(control)) << control->accessibleName().toStdString();

    screen->scrollArea()->setFocus();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return screen->scrollArea()->hasFocus(); }));
    tolvane::testing::KeyEvents keys;
    // Installed before the key is sent, so that its release is counted for the wait at the end.
    screen->scrollArea()->installEventFilter(&keys);
    QTest::keyClick(screen->scrollArea(), Qt::Key_PageDown);
    EXPECT_TRUE(
        tolvane::testing::waitUntil([&] { return screen->scrollArea()->verticalScrollBar()->value() > 0; }));
    // The page closes after the test: not before the key's release is through the bus.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return keys.released > 0; }));
}

TEST_F(UsageDesktop, TheBusReadsTheFiguresAndTheHeadings) {
    // atspi_init returns 0 on success and 1 if it was already initialised, so just larger values
    // are errors.
    if (!atspi_is_initialized() && atspi_init() > 1)
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    const std::string sentence = "You have spoken 6 words across 2 apps.";
    std::vector<AccessibleNode> nodes;
    // The tree on the bus can lag behind the window, so it is read up to 50 times with a pause of
    // 100 ms, stopping once the main sentence appears.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The bus asks this same process for its tree, and the answers come from the GUI thread.
        // Reading therefore happens on another thread while this one keeps processing events; a
        // blocking read here would wait for itself.
        auto reading = std::async(std::launch::async, readOwnTree);
        while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        nodes = reading.get();
        if (std::any_of(nodes.begin(), nodes.end(),
                        [&](const AccessibleNode& node) { return node.name == sentence; }))
            break;
        QTest::qWait(100);
    }
    // No nodes at all means the process is not on the bus, which skips the test. A tree that
    // merely lacks the sentence goes on and fails below.
    if (nodes.empty())
        GTEST_SKIP() << "this process is not on the accessibility bus: run inside scripts/with-desktop";

    // The pointer refers into nodes, which must not change while it is in use.
    const auto find = [&](const std::string& name) -> const AccessibleNode* {
        for (const AccessibleNode& node : nodes)
            if (node.name == name)
                return &node;
        return nullptr;
    };
    for (const std::string heading :
         {"Insights", sentence.c_str(), "Where you dictate", "Your rhythm", "Learned for you"})
        EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) {
            // Name and description must match on the same node. A lookup by name alone could stop
            // at another node with the same text that is not a heading.
            return node.name == heading && node.description == "Heading";
        })) << heading;
    for (const char* name :
         {"You speak at 120 words per minute, against 40 words per minute typing.",
          "Notes, 67 percent of dictated words", "Quicknotes, 33 percent of dictated words",
          "1 day dictation streak over the last 14 weeks", "1 day in a row", "0 corrections",
          "Not applied to a dictation yet."})
        EXPECT_NE(find(name), nullptr) << name;
}
