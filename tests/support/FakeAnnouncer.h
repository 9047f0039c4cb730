#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/shell/Announcer.h"

namespace tolvane::testing {

// Remembers every sentence, in order, and the widget it was posted on.
class FakeAnnouncer final : public ui::Announcer {
public:
    QStringList spoken;
    QWidget* lastWidget = nullptr;

    void announce(QWidget& widget, const QString& text) override {
        spoken.append(text);
        lastWidget = &widget;
    }
};

} // namespace tolvane::testing
