// The writing studio on a real X display: the keyboard reaches every control, and the
// accessibility bus reads the page's names, its headings and which ladder card is checked.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <atspi/atspi.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "KeyboardReach.h"
#include "OwnAccessibleTree.h"
#include "app/AppModelFixture.h"
#include "ui/components/Buttons.h"
#include "ui/studio/StylesScreen.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

using AccessibleNode = tolvane::testing::AccessibleNode;
using tolvane::testing::readOwnTree;

class StudioDesktopTest : public AppModelFixture {
protected:
    void SetUp() override {
        // Skipping inside SetUp also keeps the test body from running.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        storeInMemory = true;
        for (const char* name : {"Letters", "Memos"}) {
            WritingProfile profile;
            profile.id = Uuid::random();
            profile.name = name;
            profile.purpose = "For the desktop test";
            profile.revision = 1;
            profile.createdAt = wallClock->now() - 1h;
            profile.updatedAt = profile.createdAt;
            // A fatal failure in SetUp stops the test as well, so the bodies can rely on both
            // voices being stored.
            ASSERT_TRUE(m().profiles().saveWritingProfile(profile));
        }
        // This level decides which card the bus test expects to be checked: light belongs to "Use
        // Clean daily polish".
        preferences->setCleanupLevel(CleanupLevel::light);
    }
};

TEST_F(StudioDesktopTest, TheKeyboardReachesEveryControl) {
    StylesScreen page(m());
    page.resize(1200, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.customizationToggle()->click();
    page.page().setName("Letters, edited"); // Save and Delete both on offer
    // Qt's Tab order passes over disabled widgets, so the walk can tell something about Save only
    // while it is enabled.
    ASSERT_TRUE(page.saveButton()->isEnabled());
    const auto missing = unreachedByTab(page);
    EXPECT_TRUE(missing.empty()) << describeWidgets(missing);
}

TEST_F(StudioDesktopTest, TheBusReadsNamesHeadingsAndTheCheckedCard) {
    StylesScreen page(m());
    page.resize(1200, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    // atspi_init returns 0 on success and 1 when it was already initialised; only higher values
    // are errors.
    if (!atspi_is_initialized() && atspi_init() > 1)
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    std::vector<AccessibleNode> nodes;
    // Captures nodes by reference, so it searches the latest reading on each attempt.
    const auto has = [&](const std::string& name) {
        return std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) { return node.name == name; });
    };
    // The tree may be incomplete at first, so it is read up to 50 times, until the Ultra card
    // appears.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The tree being read belongs to this very process, and its GUI thread has to answer the
        // queries. Reading on that thread would block the replies it waits for, so another thread
        // reads while this one keeps processing events.
        auto reading = std::async(std::launch::async, readOwnTree);
        while (reading.wait_for(10ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        nodes = reading.get();
        if (has("Use Ultra daily polish"))
            break;
        QTest::qWait(100);
    }
    // Only an empty reading skips the test. A tree that was read but lacks the cards goes on and
    // fails below.
    if (nodes.empty())
        GTEST_SKIP() << "this process is not on the accessibility bus: run inside scripts/with-desktop";

    // The pointer leads into nodes, so it holds only while that vector is left alone, as it is
    // after the loop.
    const auto find = [&](const std::string& name) -> const AccessibleNode* {
        for (const AccessibleNode& node : nodes)
            if (node.name == name)
                return &node;
        return nullptr;
    };
    for (const std::string heading : {"Writing Studio", "Polish strength", "Voices", "Voice test"}) {
        // Name and role must match on the same node; a plain label with the same text does not
        // count as a heading.
        const bool read = std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) {
            return node.name == heading && node.description == "Heading";
        });
        EXPECT_TRUE(read) << heading;
    }
    // Checking all four cards proves that Clean is checked and also that no other card is.
    for (const auto& [card, checked] : std::vector<std::pair<std::string, bool>>{{"Use Raw daily polish", false},
                                                                                 {"Use Clean daily polish", true},
                                                                                 {"Use Refine daily polish", false},
                                                                                 {"Use Ultra daily polish", false}}) {
        const AccessibleNode* node = find(card);
        ASSERT_NE(node, nullptr) << card;
        EXPECT_EQ(node->checked, checked) << card;
    }
    for (const std::string control : {"Create a voice", "Voice name", "Run voice test", "Preview strength",
                                      "Teach it with an example", "Draft", "Tolvane"})
        EXPECT_TRUE(has(control)) << control;
    // The accessible name joins the voice's name with its state, so this finds the row only if
    // Letters, stored in SetUp, is the active voice.
    const AccessibleNode* row = find("Letters, active voice");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->checked) << "the selected row";
}

} // namespace
