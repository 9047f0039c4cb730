#include "KeyboardReach.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTest>

namespace tolvane::testing {

namespace {

// Counts the Tab releases that reached the widgets it watches.
class TabReleases final : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab)
            ++count;
        return false;
    }
};

} // namespace

std::set<QWidget*> keyboardControls(QWidget& root) {
    std::set<QWidget*> controls;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QListView*>(widget) ||
                             qobject_cast<QComboBox*>(widget);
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
    TabReleases releases;
    root.installEventFilter(&releases);
    for (QWidget* widget : root.findChildren<QWidget*>())
        widget->installEventFilter(&releases);
    for (int press = 0; press < presses && !missing.empty(); ++press) {
        QWidget* focused = QApplication::focusWidget();
        if (focused)
            missing.erase(focused);
        QTest::keyClick(focused ? focused : &root, Qt::Key_Tab);
        // While an accessibility client listens for keys, Qt hands each key to the bus first and
        // delivers it when the bus answers; a key still in flight when its window goes is lost
        // (and leaked by Qt), so each press, and its release, is waited for.
        static_cast<void>(QTest::qWaitFor([&] { return QApplication::focusWidget() != focused; }, 2000));
        static_cast<void>(QTest::qWaitFor([&] { return releases.count > press; }, 2000));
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
