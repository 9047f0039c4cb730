/*
 * Defines the two async errors and the helpers that raise a cancellation from a stop token or
 * recognise one in a stored exception.
 */
#include "base/async/Cancellation.h"

namespace tolvane {

CancellationError::CancellationError() : Error("The operation was canceled.") {}

BrokenPromiseError::BrokenPromiseError() : Error("The operation ended before it produced a result.") {}

bool isCancellation(const std::exception_ptr& error) {
    try {
        // `error` must not be null, as rethrowing null is undefined.
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested())
        throw CancellationError();
}

} // namespace tolvane
