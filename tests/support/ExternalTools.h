#pragma once

// Tests that drive real command-line tools (flite, sox, espeak-ng): run one to its end, and
// name the first one missing so the test can skip with the reason.

#include <optional>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace tolvane::testing {

inline bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline std::optional<QString> missingTool(const QStringList& tools) {
    for (const auto& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    return std::nullopt;
}

} // namespace tolvane::testing
