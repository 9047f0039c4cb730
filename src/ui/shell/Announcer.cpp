#include "ui/shell/Announcer.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QWidget>

namespace tolvane::ui {

void AccessibleAnnouncer::announce(QWidget& widget, const QString& text) {
    // Qt reports a new description itself, but not an unchanged one; the same sentence twice in
    // a row (two failures with one message) must still be spoken twice.
    if (widget.accessibleDescription() != text) {
        widget.setAccessibleDescription(text);
    } else {
        QAccessibleEvent changed(&widget, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    QAccessibleEvent alert(&widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace tolvane::ui
