#include "dictation/DetachedTasks.h"

#include <utility>

namespace tolvane {

void DetachedTasks::start(std::string name, TaskHandle::Body body) {
    auto handle = TaskHandle::start(std::move(body), std::move(name));
    if (handle.isFinished())
        return;
    // Finished tasks are dropped the next time one starts, so the map stays small.
    std::erase_if(tasks_, [](const auto& entry) { return entry.second.isFinished(); });
    tasks_.emplace(handle.id(), handle);
}

void DetachedTasks::cancelAll() {
    for (auto& [id, task] : tasks_)
        task.cancel();
}

} // namespace tolvane
