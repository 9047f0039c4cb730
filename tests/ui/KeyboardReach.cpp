/*
 * Finds the controls Tab cannot reach by pressing the key and crossing off whichever widget has
 * the focus. keyboardControls() gives the set to cross off, unreachedByTab() works through it, and
 * describeWidgets() turns what is left into text.
 */
#include "KeyboardReach.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>

namespace tolvane::testing {

std::set<QWidget*> keyboardControls(QWidget& root) {
    std::set<QWidget*> controls;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QListView*>(widget) ||
                             qobject_cast<QComboBox*>(widget);
        // isVisibleTo() leaves out whether root itself is shown, so the set can be taken before
        // the window is.
        if (control && widget->isVisibleTo(&root) && widget->isEnabled() && widget->focusPolicy() & Qt::TabFocus)
            controls.insert(widget);
    }
    return controls;
}

std::set<QWidget*> unreachedByTab(QWidget& root, int presses) {
    std::set<QWidget*> missing = keyboardControls(root);
    root.activateWindow();
    if (!QTest::qWaitFor([&] { return root.isActiveWindow(); }, 5000))
        return keyboardControls(root);
    // Qt drops a filter when it is destroyed, so nothing needs removing at return.
    KeyEvents keys;
    root.installEventFilter(&keys);
    for (QWidget* widget : root.findChildren<QWidget*>())
        widget->installEventFilter(&keys);
    for (int press = 0; press < presses && !missing.empty(); ++press) {
        QWidget* focused = QApplication::focusWidget();
        if (focused)
            missing.erase(focused);
        QTest::keyClick(focused ? focused : &root, Qt::Key_Tab);
        // Each key goes through the accessibility bus first: wait for its press and release.
        static_cast<void>(QTest::qWaitFor([&] { return QApplication::focusWidget() != focused; }, 2000));
        // The count runs on across presses: with press at 2 this waits for a third release.
        static_cast<void>(QTest::qWaitFor([&] { return keys.released > press; }, 2000));
    }
    return missing;
}

std::string describeWidgets(const std::set<QWidget*>& widgets) {
    std::string all;
    for (QWidget* widget : widgets)
        all += widget->metaObject()->className() + std::string(" '") + widget->accessibleName().toStdString() + "' ";
    return all;
}

} // namespace tolvane::testing
