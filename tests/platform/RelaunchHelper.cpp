// Plays both copies of a relaunch. Started as `helper <report> relaunch <args…>`, it starts
// its successor and exits; the successor (same arguments, TOLVANE_RELAUNCH_AFTER set) waits
// for it, then reports what it saw.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/linux/Relaunch.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string report = argv[1];
    const char* predecessor = std::getenv(tolvane::relaunchAfterVariable);
    if (!predecessor) {
        std::vector<std::string> arguments(argv, argv + argc);
        tolvane::spawnRelaunchedCopy(arguments);
        // Linger a moment so the successor really has to wait for us.
        ::usleep(200 * 1000);
        return 0;
    }
    const std::string predecessorPid = predecessor;
    const auto outcome = tolvane::waitForRelaunchPredecessor();
    const bool gone = ::kill(std::stoi(predecessorPid), 0) != 0;
    std::ofstream out(report + ".tmp");
    out << "outcome " << static_cast<int>(outcome) << "\n";
    out << "predecessorGone " << gone << "\n";
    out << "variableLeft " << (std::getenv(tolvane::relaunchAfterVariable) != nullptr) << "\n";
    for (int i = 2; i < argc; ++i)
        out << "arg " << argv[i] << "\n";
    out.close();
    std::rename((report + ".tmp").c_str(), report.c_str());
    return 0;
}
