// The library pages, the notebook, the conflict sheet and the unlink alert on a real X display:
// every control is reached with the keyboard, and assistive technologies read their names.

#include "KeyboardReach.h"
#include "app/AccountFixture.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "support/EventLoop.h"
#include "ui/components/Buttons.h"
#include "ui/library/LibraryConflictReviewView.h"
#include "ui/library/LibraryScreen.h"
#include "ui/library/LibrarySyncStatusView.h"
#include "ui/library/ScratchpadScreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <set>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;

namespace {

bool onXServer() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Adds the display requirement to the account fixture, so every test in this suite is skipped on
// other Qt platforms.
class LibraryDesktopTest : public AccountFixture {
protected:
    // `GTEST_SKIP` returns from here at once, so the base set-up does not run and googletest
    // leaves out the test body. It still calls `TearDown`, which therefore has to cope with a
    // fixture that was never set up.
    void SetUp() override {
        if (!onXServer())
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        AccountFixture::SetUp();
    }
};

// Each mode gets one entry first, because the page needs something to select before its delete
// button is on show.
TEST_F(LibraryDesktopTest, TheKeyboardReachesEveryControlOfTheLibraryPages) {
    for (const auto mode : {LibraryMode::dictionary, LibraryMode::snippets}) {
        if (mode == LibraryMode::dictionary)
            m().library().addDictionaryRule("orvesta", "Orvesta", LibraryScope::personal);
        else
            m().library().addSnippet("addr", "1 Main St", LibraryScope::personal);
        LibraryScreen page(m(), mode);
        page.resize(1100, 760);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        page.selectEntry(mode == LibraryMode::dictionary ? m().library().dictionaryRules().front().id
                                                         : m().library().snippets().front().id);
        // A hidden button would not be a fair target for the Tab walk, so the test stops here if
        // selecting the entry did not reveal it.
        ASSERT_FALSE(page.deleteButton()->isHidden());
        const auto missing = unreachedByTab(page);
        EXPECT_TRUE(missing.empty()) << describeWidgets(missing);
    }
}

TEST_F(LibraryDesktopTest, TheKeyboardReachesTheNotebookAndItsTextIsNamed) {
    ScratchpadScreen page(m());
    page.resize(980, 680);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.editor()->setPlainText(QStringLiteral("draft"));
    const auto missing = unreachedByTab(page);
    EXPECT_TRUE(missing.empty()) << describeWidgets(missing);

    // What a screen reader hears when the text has the focus.
    auto accessibility = std::make_shared<AtspiAccessibility>();
    // The skip covers only the screen reader half. A keyboard failure recorded above still fails
    // the test.
    if (!accessibility->probe().available)
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    page.editor()->setFocus();
    std::optional<std::string> title;
    // The test looks itself up on the accessibility bus by its own process id. Focus and names may
    // take a while to show up there, so the lookup is repeated for up to 10 seconds, and
    // `qWaitFor` keeps processing events between tries.
    const bool named = QTest::qWaitFor(
        [&] {
            try {
                const auto application = runTask(accessibility->applicationForProcess(getpid()));
                if (!application)
                    return false;
                const auto focused =
                    runTask(accessibility->elementAttribute(*application, ElementAttribute::focusedUIElement));
                if (!focused)
                    return false;
                // Stored outside the lambda so the failure message can show the last title read.
                title = runTask(accessibility->stringAttribute(*focused, StringAttribute::title));
                return title == "Scratchpad text";
            } catch (const std::exception&) {
                // An error counts as "not ready yet" and leads to another try, so only the timeout
                // ends the wait without a match.
                return false;
            }
        },
        10000);
    EXPECT_TRUE(named) << title.value_or("(none)");
}

// Builds a real conflict to open the sheet, then changes account to open the alert. The first sync
// gives the broker a copy of the entry. Both copies are then edited differently, and the second
// sync has to report one conflict.
TEST_F(LibraryDesktopTest, TheKeyboardReachesTheSheetAndTheAlert) {
    signInAs("ada@example.org");
    auto entry = addEntry("tolvane", "Tolvane");
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    // Starting from the broker's own payload keeps its other fields, so `replacement` is all that
    // differs.
    LibraryEntityPayload payload = broker.library(account()).rows.at(entry.id).payload;
    payload.replacement = "TOLVANE";
    broker.putRow(account(), LibraryEntityType::dictionaryEntry, entry.id, payload);
    entry.replacement = "Tolvane\u00ae";
    m().store().library().saveDictionaryRule(entry);
    // The store is written directly here, so the test also marks the entry as a pending local
    // change for the next pass.
    m().store().library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, entry.id);
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    ASSERT_EQ(m().library().librarySyncConflicts().size(), 1u);

    QWidget window;
    window.resize(1000, 700);
    auto* card = new LibrarySyncStatusView(m(), &window);
    card->resize(900, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // `control` returns a more general type. The cast is unchecked, so it holds only while this
    // control is a `QAbstractButton`.
    static_cast<QAbstractButton*>(card->control(LibrarySyncControl::reviewVersions))->click();
    LibraryConflictReviewView* sheet = card->conflictReview();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto missing = unreachedByTab(*sheet);
    EXPECT_TRUE(missing.empty()) << describeWidgets(missing);
    sheet->doneButton()->click();

    // The library is still linked to the first account, so signing in as a second one produces the
    // mismatch state that offers the unlink control.
    signInAs("grace@example.org");
    ASSERT_EQ(m().library().librarySyncState(), LibrarySyncState::accountMismatch());
    static_cast<QAbstractButton*>(card->control(LibrarySyncControl::unlink))->click();
    QMessageBox* alert = card->unlinkAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    missing = unreachedByTab(*alert);
    EXPECT_TRUE(missing.empty()) << describeWidgets(missing);
    // Escape is the cancel: nothing is removed.
    const QPointer<QMessageBox> closing(alert); // deleted once it closes
    QTest::keyClick(alert, Qt::Key_Escape);
    // `closing` becomes null when the box is deleted, and testing that first keeps the lambda from
    // calling `isVisible` on a dead object. Either a hidden or a deleted box counts as closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !closing || !closing->isVisible(); }, 5000));
    // Still being in the mismatch state shows that the link to the earlier account was kept.
    EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::accountMismatch());
}

} // namespace
