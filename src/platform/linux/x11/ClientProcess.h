#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tolvane {

// Programs as the clipboard tells them apart: the process the X server records for a client
// where it can say (X-Resource), else the client's connection. Tags keep the two kinds apart.
namespace client_program {

inline constexpr std::uint64_t kProcessTag = std::uint64_t{1} << 40;
inline constexpr std::uint64_t kConnectionTag = std::uint64_t{2} << 40;

inline std::uint64_t ofProcess(pid_t pid) { return kProcessTag | static_cast<std::uint32_t>(pid); }
inline std::uint64_t ofConnection(std::uint64_t resourceBase) { return kConnectionTag | resourceBase; }
inline std::optional<pid_t> processOf(std::uint64_t program) {
    if ((program & ~std::uint64_t{0xffffffff}) != kProcessTag)
        return std::nullopt;
    return static_cast<pid_t>(program & 0xffffffff);
}

} // namespace client_program

// What the kernel says of a process: who started it, and when (clock ticks since boot).
struct ProcessFacts {
    pid_t parent = 0;
    std::uint64_t startTicks = 0;
};

// Parses the text of /proc/<pid>/stat; absent when it is not one.
std::optional<ProcessFacts> parseProcessStat(const std::string& stat);
std::optional<ProcessFacts> readProcessFacts(pid_t pid);
// Now, in the ticks a process's start is counted in.
std::uint64_t ticksSinceBoot();

// The program whose text `reader` is to be served, among `routes` (each program with the tick
// its text was routed at): the reader's own, else that of the process that started it after
// the text was routed (a helper it pastes through). Never the reader's grandparent or anyone
// further up, so a terminal or the session never becomes a target's program.
std::optional<std::uint64_t> routedProgram(std::uint64_t reader, const std::optional<ProcessFacts>& facts,
                                           const std::map<std::uint64_t, std::uint64_t>& routedAt);

} // namespace tolvane
