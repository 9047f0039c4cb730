// The onboarding's pictures as a screen reader meets them on a real X display: each diagram,
// the keyboard card and the voice journey is one object with its exact name and no children.

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "support/EventLoop.h"
#include "ui/onboarding/tutorial/TutorialWidgets.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>

#include <deque>
#include <map>
#include <set>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;

namespace {

// Every element under the application with one of `names` as its title, and its child count.
std::map<std::string, std::size_t> findNamed(AtspiAccessibility& accessibility, const std::set<std::string>& names) {
    // Breadth-first walk from this process's application element. It ends once each wanted name
    // has been met or the queue runs dry, so a result smaller than names means some title was not
    // reached.
    std::map<std::string, std::size_t> found;
    const auto application = runTask(accessibility.applicationForProcess(getpid()));
    if (!application)
        return found;
    std::deque<std::pair<AccessibilityElement, int>> queue{{*application, 0}};
    while (!queue.empty() && found.size() < names.size()) {
        auto [element, depth] = queue.front();
        queue.pop_front();
        const auto kids = runTask(accessibility.children(element, 64));
        const auto title = runTask(accessibility.stringAttribute(element, StringAttribute::title));
        // A failed children read is recorded as 0, the same as a childless element. A later
        // element with the same title overwrites the earlier count.
        if (title && names.count(*title))
            found[*title] = kids ? kids->size() : 0;
        // The application has depth 0, so elements down to depth 8 are examined and nothing
        // beneath them is queued.
        if (kids && depth < 8)
            for (const auto& kid : *kids)
                queue.emplace_back(kid, depth + 1);
    }
    return found;
}

} // namespace

TEST(TutorialDesktop, EachPictureIsOneNamedObjectWithoutChildren) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
    QWidget window;
    // The window owns this layout, and adding a view to the layout makes it a child of the window,
    // so the raw pointers below are freed when window leaves scope.
    auto* layout = new QVBoxLayout(&window);
    std::set<std::string> names;
    for (auto kind : allTutorialDiagramKinds) {
        auto* view = new TutorialDiagramView(
            {kind, QStringLiteral("Left Ctrl"), QStringLiteral("Speech model"), QStringLiteral("Refine")});
        layout->addWidget(view);
        names.insert(view->accessibleName().toStdString());
    }
    auto* keyboard = new InteractiveShortcutKeyboard;
    keyboard->setHighlightedShortcut(QStringLiteral("Left Ctrl"));
    layout->addWidget(keyboard);
    auto* journey = new VoiceJourneyAnimation(QStringLiteral("Speech model"), QStringLiteral("Refine"));
    layout->addWidget(journey);
    // Spelled out rather than read from the widget, so a change of wording makes the search below
    // come up short.
    names.insert("Keyboard. Left Ctrl is highlighted as the Tolvane shortcut. Press the highlighted key.");
    names.insert(journey->accessibleName().toStdString());
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto accessibility = std::make_shared<AtspiAccessibility>();
    if (!accessibility->probe().available)
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";

    // Lives outside the lambda so that the last completed walk is still there for the failure
    // message and the child counts.
    std::map<std::string, std::size_t> found;
    const bool all = QTest::qWaitFor(
        [&] {
            // A walk that throws counts as not ready: found keeps its previous value and the wait
            // tries again, for up to 15 seconds.
            try {
                found = findNamed(*accessibility, names);
            } catch (const std::exception&) {
                return false;
            }
            // The keys of found come from names alone, so equal sizes mean each name was met.
            return found.size() == names.size();
        },
        15000);
    EXPECT_TRUE(all) << found.size() << " of " << names.size() << " pictures found";
    for (const auto& [name, children] : found)
        EXPECT_EQ(children, 0u) << name;

    // The keyboard's name follows its state.
    keyboard->setPressed(true);
    const std::string pressed =
        "Keyboard. Left Ctrl is highlighted as the Tolvane shortcut. Shortcut detected\u2014keep "
        "holding.";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The search is for one name, so the map holds either one entry or none.
            try {
                return findNamed(*accessibility, {pressed}).size() == 1;
            } catch (const std::exception&) {
                return false;
            }
        },
        15000));
}
