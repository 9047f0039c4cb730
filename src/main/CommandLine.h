#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// Runs the developers' command-line mode the arguments ask for, without any window, and
// answers its exit code; none when the arguments ask for none. Needs no application object:
// it makes its own.
std::optional<int> runCommandLineModeIfRequested(int& argc, char** argv);

} // namespace tolvane
