#pragma once

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace tolvane::testing {

// The program the rows start: the one this build made, or the one TOLVANE_PROGRAM_UNDER_TEST
// names. CI names the optimised GCC build there, the program users run: a fault that only its
// compiler's choices expose (the order it evaluates a call's arguments in, say) is then met by
// the same rows. What the rows start beside it (the clipboard keeper, the speech runtime's
// script) is taken from the same folder.
inline QString programUnderTest() {
    const QString named = qEnvironmentVariable("TOLVANE_PROGRAM_UNDER_TEST");
    return named.isEmpty() ? QStringLiteral(TOLVANE_PROGRAM) : QFileInfo(named).absoluteFilePath();
}

} // namespace tolvane::testing
