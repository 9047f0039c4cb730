#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <string>

namespace tolvane::testing {

// An xfce4-terminal whose shell hands every byte it would get to a file: nothing echoed, nothing
// run, so a paste into it is read back exactly. `additions` joins the test's own environment
// (GDK_BACKEND=wayland for a Wayland window).
class RecordingTerminal {
public:
    explicit RecordingTerminal(const QProcessEnvironment& additions = {}) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(additions);
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("xfce4-terminal"),
                      {QStringLiteral("--disable-server"), QStringLiteral("--hide-menubar"),
                       QStringLiteral("-x"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("stty -icanon -echo min 1 && exec cat > '%1'").arg(path())});
    }
    ~RecordingTerminal() {
        process.kill();
        process.waitForFinished(10000);
    }
    RecordingTerminal(const RecordingTerminal&) = delete;
    RecordingTerminal& operator=(const RecordingTerminal&) = delete;

    bool started() { return process.waitForStarted(20000); }
    // The shell is reading once its file is there.
    bool shellReady() const { return QFile::exists(path()); }
    std::string received() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process.processId()); }

    QProcess process;

private:
    QString path() const { return folder_.filePath(QStringLiteral("received")); }

    QTemporaryDir folder_;
};

} // namespace tolvane::testing
