/*
 * Keeps will-sleep handlers in the order they were added and awaits them one after another when a
 * derived monitor asks for it.
 */
#include "platform/SleepWakeMonitor.h"

#include <algorithm>
#include <exception>

#include "base/Log.h"

namespace tolvane {

SleepWakeMonitor::HandlerId SleepWakeMonitor::addWillSleepHandler(WillSleepHandler handler) {
    // Ids are not handed out again after a removal, so a stale id matches no later handler.
    const HandlerId id = nextId_++;
    handlers_.emplace_back(id, std::move(handler));
    return id;
}

void SleepWakeMonitor::removeWillSleepHandler(HandlerId id) {
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

QCoro::Task<void> SleepWakeMonitor::runWillSleepHandlers() {
    // A copy: a handler may add or remove handlers while it runs.
    const auto handlers = handlers_;
    // The copy lives in the coroutine frame, so a handler's closure outlasts its own suspended
    // task.
    for (const auto& entry : handlers) {
        try {
            co_await entry.second();
        } catch (const std::exception& error) {
            Logger("sleep").error(std::string("A will-sleep handler failed: ") + error.what());
        }
    }
}

} // namespace tolvane
