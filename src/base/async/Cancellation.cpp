#include "base/async/Cancellation.h"

namespace tolvane {

CancellationError::CancellationError() : Error("The operation was canceled.") {}

void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested())
        throw CancellationError();
}

} // namespace tolvane
