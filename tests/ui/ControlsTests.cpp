/*
 * Drives a toggle, a segmented picker and a busy spinner as live widgets, and checks that a value
 * set from code stays silent while a click or an arrow key is reported through a signal. Signals
 * are counted with QSignalSpy and names are read through QAccessible, as a screen reader would.
 * The theme is one instance shared by the tests, so those that reduce motion put it back when they
 * end.
 */
#include "ui/components/Controls.h"
#include "ui/components/Theme.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Runs on every way out of the test, also after a failed ASSERT. Declared before the widget, it is
// destroyed after it, so the widget never sees this last apply.
struct ThemeReset {
    ~ThemeReset() { Theme::instance().apply({}); }
};

TEST(ToggleSwitch, OnlyTheUsersClickIsReportedAndItsLabelIsItsName) {
    ToggleSwitch toggle(QStringLiteral("Local only"));
    toggle.show();
    QSignalSpy clicks(&toggle, &QAbstractButton::clicked);

    toggle.setChecked(true); // a redraw from the model
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_DOUBLE_EQ(toggle.knobPosition(), 1.0);

    QTest::mouseClick(&toggle, Qt::LeftButton);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_FALSE(clicks.at(0).at(0).toBool());
    EXPECT_FALSE(toggle.isChecked());
    // The click animates the knob, so its position is polled until it reaches 0.0.
    QTRY_COMPARE(toggle.knobPosition(), 0.0);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Local only"));
    EXPECT_TRUE(accessible->state().checkable);
}

TEST(ToggleSwitch, ReduceMotionMovesTheKnobAtOnce) {
    ThemeReset reset;
    // The third setting reduces motion; the knob is then read right after the click, without
    // polling.
    Theme::instance().apply({false, false, true});
    ToggleSwitch toggle(QStringLiteral("Automatic learning"));
    toggle.show();
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(toggle.knobPosition(), 1.0);
}

TEST(SegmentedPicker, ReportsOnlyTheUsersChoiceAndMovesWithArrowKeys) {
    SegmentedPicker picker(QStringLiteral("Account action"));
    picker.setOptions({QStringLiteral("Sign in"), QStringLiteral("Create account"), QStringLiteral("Reset password")});
    picker.show();
    QSignalSpy activated(&picker, &SegmentedPicker::activated);

    picker.setCurrentIndex(0);
    EXPECT_EQ(activated.count(), 0);
    EXPECT_TRUE(picker.segment(0)->isChecked());

    QTest::mouseClick(picker.segment(2), Qt::LeftButton);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toInt(), 2);
    EXPECT_EQ(picker.currentIndex(), 2);
    EXPECT_FALSE(picker.segment(0)->isChecked());

    QTest::mouseClick(picker.segment(2), Qt::LeftButton); // the same choice again changes nothing
    EXPECT_EQ(activated.count(), 1);
    EXPECT_TRUE(picker.segment(2)->isChecked());

    // Left from segment 2 selects segment 1 and counts as the user's choice, so the count goes
    // from 1 to 2.
    picker.segment(2)->setFocus();
    QTest::keyClick(picker.segment(2), Qt::Key_Left);
    EXPECT_EQ(picker.currentIndex(), 1);
    EXPECT_EQ(activated.count(), 2);

    picker.setCurrentIndex(7); // a value the options do not hold shows no selection
    EXPECT_EQ(picker.currentIndex(), -1);
    for (int index = 0; index < 3; ++index) {
        EXPECT_FALSE(picker.segment(index)->isChecked());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&picker)->text(QAccessible::Name), QStringLiteral("Account action"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(picker.segment(1))->text(QAccessible::Name),
              QStringLiteral("Create account"));
}

TEST(BusySpinner, TurnsOnlyWhileShownAndMotionIsAllowed) {
    ThemeReset reset;
    BusySpinner spinner(QStringLiteral("Signing in"));
    EXPECT_FALSE(spinner.isTurning());
    spinner.show();
    EXPECT_TRUE(spinner.isTurning());
    // The spinner stays shown here: the theme alone stops it and starts it again.
    Theme::instance().apply({false, false, true});
    EXPECT_FALSE(spinner.isTurning());
    Theme::instance().apply({});
    EXPECT_TRUE(spinner.isTurning());
    spinner.hide();
    EXPECT_FALSE(spinner.isTurning());
}

} // namespace
