#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tolvane {

// The variable that tells a relaunched copy which process it replaces.
inline constexpr const char* relaunchAfterVariable = "TOLVANE_RELAUNCH_AFTER";

// Starts a new copy of this very executable (/proc/self/exe, so an upgrade that replaced the
// file on disk still starts what runs now) with the same arguments, telling it our pid.
// The caller then quits. Throws Error with the reason when no copy could be started.
void spawnRelaunchedCopy();
// The same with explicit arguments (argv[0] first); for tests and the command line.
void spawnRelaunchedCopy(const std::vector<std::string>& arguments);

enum class PredecessorWait { none, exited, timedOut };

// In a relaunched copy, waits (blocking) until the copy it replaces has exited, so the
// single-instance step does not meet it, then forgets the variable so our own children do not
// inherit it. Returns at once when this process was not relaunched.
PredecessorWait waitForRelaunchPredecessor(std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace tolvane
