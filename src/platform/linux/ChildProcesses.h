#pragma once

class QProcess;

namespace tolvane {

// A long-lived child (a settings monitor, the speech runtime) must end with the program however
// the program ends, a SIGKILL or a crash included, and a Ctrl+C typed in the terminal that
// started the program is the program's to handle, not the child's: so the child leaves the
// terminal's process group and the kernel sends it SIGTERM when the program is gone. Call
// before `QProcess::start`, from the thread that lives as long as the child should (the kernel
// ties the signal to the thread that started it).
void endsWithThisProgram(QProcess& process);

} // namespace tolvane
