// Plays both copies of a relaunch. Started as `helper <report> relaunch <args…>`, it starts
// its successor and exits; the successor (same arguments, TOLVANE_RELAUNCH_AFTER set) waits
// for it, then reports what it saw.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/linux/instances/Relaunch.h"

namespace {
// Exited: gone, or a zombie its parent has not reaped yet (the process itself has ended).
bool exited(const std::string& pid) {
    if (::kill(std::stoi(pid), 0) != 0)
        return true;
    // Plain reads: the process may vanish mid-read, which a stream reports by throwing.
    std::string text;
    if (FILE* stat = std::fopen(("/proc/" + pid + "/stat").c_str(), "r")) {
        char buffer[512];
        text.assign(buffer, std::fread(buffer, 1, sizeof buffer, stat));
        std::fclose(stat);
    }
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}
} // namespace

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
    const bool gone = exited(predecessorPid);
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
