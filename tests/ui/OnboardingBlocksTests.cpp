#include "ui/components/PageComponents.h"
#include "ui/onboarding/StepPage.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

QString longText() {
    return QStringLiteral("A heading long enough that no window of ordinary width can show it on a single line, "
                          "so it has to wrap onto a second and a third line.");
}

TEST(StepPage, HeadingAndSubtitleWrapAndPushTheContentDown) {
    auto* content = new QLabel(QStringLiteral("content"));
    StepPage page(longText(), longText() + longText(), {content});
    page.resize(600, page.heightForWidth(600) > 0 ? page.heightForWidth(600) : page.sizeHint().height());
    page.show();
    QApplication::processEvents();

    const int oneLine = QFontMetrics(page.header()->heading()->font()).height();
    EXPECT_GT(page.header()->heading()->height(), 2 * oneLine);
    EXPECT_LE(page.header()->subtitle()->width(), steppage::subtitleMaximumWidth(false));
    const QRect subtitle = page.header()->subtitle()->geometry();
    EXPECT_GE(content->mapTo(&page, QPoint(0, 0)).y(), page.header()->mapTo(&page, subtitle.bottomLeft()).y());
    EXPECT_EQ(page.header()->heading()->text(), longText()); // whole, never elided
}

TEST(StepPage, AsideKeepsItsWidthAndThePageItsLimit) {
    struct Case {
        bool aside;
        int offered;
        int pageWidth;
    };
    for (const Case& c : {Case{false, 1400, 790}, Case{true, 1400, 1060}, Case{true, 884, 884}}) {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* aside = c.aside ? new QLabel(QStringLiteral("aside")) : nullptr;
        auto* page = new StepPage(QStringLiteral("Heading."), QStringLiteral("Subtitle."), {new QLabel(QStringLiteral("x"))}, aside);
        layout->addWidget(page);
        host.resize(c.offered, 600);
        host.show();
        QApplication::processEvents();
        EXPECT_EQ(page->width(), c.pageWidth) << c.offered;
        if (aside) {
            EXPECT_EQ(aside->width(), steppage::asideWidth);
        }
    }
}

TEST(StepPage, HeadingIsAHeadingForAssistiveTechnology) {
    StepPage page(QStringLiteral("Two quick questions."), QStringLiteral("Neither is required."), {});
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(page.header()->heading());
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Two quick questions."));
    QAccessibleInterface* subtitle = QAccessible::queryAccessibleInterface(page.header()->subtitle());
    ASSERT_NE(subtitle, nullptr);
    EXPECT_NE(subtitle->role(), QAccessible::Heading);
}

} // namespace
