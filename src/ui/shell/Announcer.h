#pragma once

#include <QString>

class QWidget;

namespace tolvane::ui {

// Speaks a short sentence through the screen reader on behalf of a widget.
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(QWidget& widget, const QString& text) = 0;
};

// The desktop's screen readers (Orca over AT-SPI) have no "announcement" request of their own:
// the widget's accessible description takes the sentence and its change is reported, together
// with an alert, which Orca reads out even for a window that does not have the focus.
class AccessibleAnnouncer final : public Announcer {
public:
    void announce(QWidget& widget, const QString& text) override;
};

} // namespace tolvane::ui
