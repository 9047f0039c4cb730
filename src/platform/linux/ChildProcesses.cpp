#include "platform/linux/ChildProcesses.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include <QProcess>

namespace tolvane {

void endsWithThisProgram(QProcess& process) {
    const pid_t program = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([program] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The program ended before the line above: nobody would send the signal.
        if (::getppid() != program)
            ::_exit(127);
    });
}

} // namespace tolvane
