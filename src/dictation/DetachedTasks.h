#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/async/TaskHandle.h"

namespace tolvane {

// Short tasks nobody else keeps (a cancel's display, a delayed reset, a usage report): held
// until they end so that their owner, going, stops every one still running. Main thread only.
class DetachedTasks final {
public:
    DetachedTasks() = default;
    DetachedTasks(const DetachedTasks&) = delete;
    DetachedTasks& operator=(const DetachedTasks&) = delete;
    ~DetachedTasks() { cancelAll(); }

    void start(std::string name, TaskHandle::Body body);
    void cancelAll();

private:
    std::map<std::uint64_t, TaskHandle> tasks_;
};

} // namespace tolvane
