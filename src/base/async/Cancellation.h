#pragma once

#include "base/Error.h"

#include <exception>
#include <stop_token>

namespace tolvane {

// Raised where cooperative cancellation (a stopped std::stop_token) ends an operation.
class CancellationError : public Error {
public:
    CancellationError();
};

// Raised to the waiters of an outcome whose every producer went away without settling it
// (the last copy of a Resolution, the last producer of an AsyncStream), so no wait can hang
// on a result that can no longer come.
class BrokenPromiseError : public Error {
public:
    BrokenPromiseError();
};

// Whether `error` holds a CancellationError.
bool isCancellation(const std::exception_ptr& error);

// Throws CancellationError when `token` has been asked to stop.
void throwIfCancelled(const std::stop_token& token);

} // namespace tolvane
