#pragma once

#include <QProcess>

#include <sys/prctl.h>

#include <csignal>

namespace tolvane::testing {

// A program a test starts ends with the test's process: a test that dies on its way (a crash,
// an X error that exits) must not leave it behind on the desktop, holding the pipe CTest reads
// the test's output from, so that CTest waits for it forever.
inline void endWithThisProcess(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

} // namespace tolvane::testing
