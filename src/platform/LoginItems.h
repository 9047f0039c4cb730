#pragma once

#include "base/Error.h"
#include "platform/Capability.h"

namespace tolvane {

// A failed change of the login item; its sentence says what went wrong.
class LoginItemError : public Error {
public:
    using Error::Error;
};

// Starts the program when the user logs in to the desktop.
class LoginItems {
public:
    virtual ~LoginItems() = default;

    // Whether the desktop offers a way to start programs at login here.
    virtual Capability probe() = 0;
    // Both throw LoginItemError. Registering twice, or unregistering what is not
    // registered, is no error.
    virtual void registerMainApplication() = 0;
    virtual void unregisterMainApplication() = 0;
};

} // namespace tolvane
