#include "ui/components/Theme.h"

#include "ui/components/Buttons.h"
#include "ui/components/ProgramStyle.h"

#include <QApplication>
#include <QWidget>

namespace tolvane::ui {

Theme& Theme::instance() {
    static Theme* theme = new Theme(); // lives as long as the process, like the tokens
    return *theme;
}

void Theme::follow(DesktopAppearance& source) {
    disconnect(following_);
    following_ = connect(&source, &DesktopAppearance::changed, this, &Theme::apply);
    apply(source.current());
}

void Theme::apply(AppearanceSettings settings) {
    // The first call sets the application palette even for the default appearance.
    if (applied_ && settings == settings_)
        return;
    if (!applied_) {
        ProgramStyle::install();
        trackKeyboardFocus();
    }
    applied_ = true;
    settings_ = settings;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setPalette(applicationPalette(variant()));
    // Views that paint tokens themselves hold no palette of their own to notice the change.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* widget : QApplication::allWidgets())
            widget->update();
    emit changed();
}

} // namespace tolvane::ui
