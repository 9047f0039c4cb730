/*
 * Prepares a speech model that needs no download and turns the outcome into status text for one
 * model ID; the arguments are taken by value so that the coroutine keeps its own copies across the
 * suspension.
 */
#include "app/LocalRuntimeWarmup.h"

#include <exception>

#include "base/Error.h"
#include "base/Log.h"
#include "base/async/Cancellation.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("app-start");
    return logger;
}

} // namespace

QCoro::Task<void> warmLocalRuntime(std::shared_ptr<ParakeetRuntime> runtime, std::string repository,
                                   std::string modelID,
                                   std::function<void(const std::string&, const std::string&)> setStatus) {
    if (!runtime ||
        runtime->downloadRequirementMessage(repository).kind() != ProviderAvailability::Case::available)
        co_return;
    setStatus(modelID, localRuntimeWarmingStatus);
    std::string status = localRuntimeReadyStatus;
    try {
        co_await runtime->prepare(repository);
        log().info("The local speech runtime is ready: its model is loaded.");
    } catch (const CancellationError&) {
        // Cancellation is not reported as a failure: no second status is sent, and the warming
        // text stays the last one.
        co_return;
    } catch (const std::exception& error) {
        status = userMessageOf(error);
    }
    setStatus(modelID, status);
}

} // namespace tolvane
