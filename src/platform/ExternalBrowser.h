#pragma once

#include <QUrl>

#include "platform/Capability.h"

namespace tolvane {

// Opens an address in the user's own web browser, which keeps the user's normal browser
// session (so a sign-in there can reuse an existing login).
class ExternalBrowser {
public:
    virtual ~ExternalBrowser() = default;

    // Whether a browser can be opened here; without one, a sentence saying what is missing.
    virtual Capability probe() = 0;
    // True when the desktop accepted the request to open `url`.
    virtual bool open(const QUrl& url) = 0;
};

} // namespace tolvane
