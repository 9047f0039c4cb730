#pragma once

#include "platform/ExternalBrowser.h"

namespace tolvane {

// The desktop's default browser through QDesktopServices, which runs xdg-open. Needs a
// QGuiApplication and a graphical session; linked only by the composition root.
class DesktopExternalBrowser final : public ExternalBrowser {
public:
    Capability probe() override;
    bool open(const QUrl& url) override;
};

} // namespace tolvane
