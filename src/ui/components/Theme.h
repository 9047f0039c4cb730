#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "platform/DesktopAppearance.h"
#include "ui/components/Palette.h"

namespace tolvane::ui {

// The appearance every view draws in, for the whole process, on the main thread: adaptive
// colours resolve against it, Qt's own widgets take the matching application palette, and
// animated views read reduce-motion from it. It follows one DesktopAppearance live.
class Theme final : public QObject {
    Q_OBJECT

public:
    static Theme& instance();

    AppearanceSettings settings() const { return settings_; }
    AppearanceVariant variant() const { return variantFor(settings_); }
    bool reduceMotion() const { return settings_.reduceMotion; }

    // Takes the source's settings now and each change after, until the source is gone or
    // another one is followed.
    void follow(DesktopAppearance& source);
    // Sets the appearance; repaints every widget and announces `changed` when it differs.
    void apply(AppearanceSettings settings);

signals:
    void changed();

private:
    Theme() = default;

    AppearanceSettings settings_;
    bool applied_ = false;
    QMetaObject::Connection following_;
};

} // namespace tolvane::ui
