#pragma once

#include "base/Error.h"

#include <stop_token>

namespace tolvane {

// Raised where cooperative cancellation (a stopped std::stop_token) ends an operation.
class CancellationError : public Error {
public:
    CancellationError();
};

// Throws CancellationError when `token` has been asked to stop.
void throwIfCancelled(const std::stop_token& token);

} // namespace tolvane
