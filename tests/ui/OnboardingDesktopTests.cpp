// The practice steps as the insertion service and a screen reader meet them on a real X display:
// the practice field found by its name over the accessibility bus and written into from there,
// and the practice hint announced under its own name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "platform/linux/AtspiAccessibility.h"
#include "support/EventLoop.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PracticeObservers.h"
#include "ui/onboarding/PracticeSteps.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;

namespace {

// The first element under this application whose title is `name`.
std::optional<AccessibilityElement> findNamed(AtspiAccessibility& accessibility, const std::string& name) {
    const auto application = runTask(accessibility.applicationForProcess(getpid()));
    if (!application)
        return std::nullopt;
    std::deque<std::pair<AccessibilityElement, int>> queue{{*application, 0}};
    while (!queue.empty()) {
        auto [element, depth] = queue.front();
        queue.pop_front();
        if (runTask(accessibility.stringAttribute(element, StringAttribute::title)) == name)
            return element;
        if (depth >= 16)
            continue;
        if (const auto kids = runTask(accessibility.children(element, 64)))
            for (const auto& kid : *kids)
                queue.emplace_back(kid, depth + 1);
    }
    return std::nullopt;
}

std::optional<AccessibilityElement> waitForNamed(AtspiAccessibility& accessibility, const std::string& name) {
    std::optional<AccessibilityElement> found;
    (void)QTest::qWaitFor(
        [&] {
            try {
                found = findNamed(accessibility, name);
            } catch (const std::exception&) {
                return false;
            }
            return found.has_value();
        },
        15000);
    return found;
}

class OnboardingDesktop : public AppModelFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        accessibility = std::make_shared<AtspiAccessibility>();
        if (!accessibility->probe().available || !runTask(accessibility->isTrusted()))
            GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    }
    QWidget& show(OnboardingStage stage) {
        m().onboarding().setStage(stage);
        session = std::make_unique<OnboardingSession>(m());
        new PracticeObservers(*session, session.get());
        page = makePracticeStep(stage, *session);
        page->resize(1000, 900);
        page->show();
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        return *page;
    }
    void TearDown() override {
        page.reset();
        session.reset();
    }

    std::shared_ptr<AtspiAccessibility> accessibility;
    std::unique_ptr<OnboardingSession> session;
    std::unique_ptr<QWidget> page;
};

TEST_F(OnboardingDesktop, TheBusWritesIntoTheTypingFieldItFindsByName) {
    show(OnboardingStage::typing);
    const auto field = waitForNamed(*accessibility, "Type the practice sentences");
    ASSERT_TRUE(field) << "the typing field is not on the bus";
    TextWrite write;
    write.element = *field;
    write.text = "Please send the revised project outline";
    const TextWriteResult result = runTask(accessibility->write(write));
    EXPECT_TRUE(result == TextWriteResult::written || result == TextWriteResult::caretNotPlaced);
    EXPECT_TRUE(waitUntil([&] {
        return m().onboarding().typedText() == "Please send the revised project outline";
    })) << m().onboarding().typedText();
    EXPECT_TRUE(waitForNamed(*accessibility, "6 words")) << "the word count did not follow the bus's write";
}

TEST_F(OnboardingDesktop, AHintIsAnnouncedUnderItsOwnNameEveryTime) {
    show(OnboardingStage::typing);
    const QString hint =
        QStringLiteral("Type at least the beginning of the practice text before continuing.");
    session->announcePracticeMessage(hint);
    EXPECT_TRUE(waitForNamed(*accessibility, hint.toStdString()));
    // The same words again keep their name and are reported again, without a change of text.
    session->announcePracticeMessage(hint);
    EXPECT_TRUE(waitForNamed(*accessibility, hint.toStdString()));
    EXPECT_EQ(session->practiceMessage(), hint);
}

} // namespace
