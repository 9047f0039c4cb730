/*
 * Reads a process's parent and start time from /proc and uses them to decide whose routed text a
 * clipboard reader gets. Start times and route times are both clock ticks since boot, which is
 * what lets `routedProgram` compare them.
 */
#include "platform/linux/x11/ClientProcess.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace tolvane {

std::optional<ProcessFacts> parseProcessStat(const std::string& stat) {
    // The command name sits in parentheses and may hold spaces and parentheses itself: the
    // fields start after the last closing one.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // For "42 (a) b) S 7 ..." the fields begin at "S", so index 0 is the state, index 1 the parent
    // 7 and index 19 the start time.
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    // state, ppid, ... starttime is the 20th field after the name.
    if (fields.size() < 20)
        return std::nullopt;
    ProcessFacts facts;
    const auto& parent = fields[1];
    const auto& start = fields[19];
    if (std::from_chars(parent.data(), parent.data() + parent.size(), facts.parent).ec != std::errc{} ||
        std::from_chars(start.data(), start.data() + start.size(), facts.startTicks).ec != std::errc{})
        return std::nullopt;
    return facts;
}

std::optional<ProcessFacts> readProcessFacts(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return parseProcessStat(text.str());
}

std::uint64_t ticksSinceBoot() {
    timespec now{};
    // CLOCK_BOOTTIME counts time spent suspended, as the kernel's start times do; a monotonic
    // clock would fall behind them.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto perSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    // Multiplied before dividing to keep the fraction: at 100 ticks a second, 5.25 s gives 500 +
    // 25 = 525.
    return static_cast<std::uint64_t>(now.tv_sec) * perSecond +
           static_cast<std::uint64_t>(now.tv_nsec) * perSecond / 1000000000u;
}

std::optional<std::uint64_t> routedProgram(std::uint64_t reader, const std::optional<ProcessFacts>& facts,
                                           const std::map<std::uint64_t, std::uint64_t>& routedAt) {
    if (routedAt.count(reader))
        return reader;
    // A connection-tagged reader has no process to trace, and a parent of 1 or less is no program
    // that could have been pasted into.
    if (!facts || !client_program::processOf(reader) || facts->parent <= 1)
        return std::nullopt;
    const auto parent = routedAt.find(client_program::ofProcess(facts->parent));
    // With a text routed at tick 5000, a child started at 4999 gets nothing and one started at
    // 5000 is served it.
    if (parent == routedAt.end() || facts->startTicks < parent->second)
        return std::nullopt;
    return parent->first;
}

} // namespace tolvane
