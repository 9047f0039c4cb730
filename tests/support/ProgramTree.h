#pragma once

// A desktop program a whole-program test starts beside Tolvane (a browser, a terminal), with
// every helper process it starts: ended by their ids, never by name.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>

#include "support/ExternalTools.h"
#include "support/WholeProgram.h"

namespace tolvane::testing {

// What a tool prints, trimmed; empty when it fails.
inline QString toolOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The user copies `text` as a password manager does, with a program that copies and goes (xclip
// serves it until another program takes the clipboard). True once the clipboard holds it.
inline bool copyAsTheUser(const QString& text, const QString& selection = QStringLiteral("clipboard")) {
    QProcess copy;
    copy.start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-selection"), selection});
    copy.write(text.toUtf8());
    copy.closeWriteChannel();
    return copy.waitForFinished(10000) && copy.exitCode() == 0;
}

// What a program pasting from the clipboard would get now, trimmed; empty when nothing answers.
inline QString clipboardText(const QString& selection = QStringLiteral("clipboard")) {
    return toolOutput(QStringLiteral("xclip"),
                      {QStringLiteral("-o"), QStringLiteral("-selection"), selection});
}

// The processes a process started, from any of its threads.
inline std::vector<qint64> childrenOf(qint64 pid) {
    std::vector<qint64> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const auto& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks.filePath(task + QStringLiteral("/children")));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const auto& child : QString::fromUtf8(list.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            children.push_back(child.toLongLong());
    }
    return children;
}

inline bool processEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const auto close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

// Ends the program and every process under it, by their ids.
inline void stopProgramTree(QProcess& program) {
    using namespace std::chrono_literals;
    if (program.state() == QProcess::NotRunning)
        return;
    std::vector<qint64> helpers = childrenOf(program.processId());
    for (std::size_t i = 0; i < helpers.size() && i < 256; ++i)
        for (const auto grandchild : childrenOf(helpers[i]))
            helpers.push_back(grandchild);
    program.terminate();
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    for (const auto helper : helpers)
        if (!WholeProgram::waitFor([&] { return processEnded(helper); }, 10s))
            ::kill(static_cast<pid_t>(helper), SIGKILL);
}

// The first visible window of a process, as xdotool names it; empty when none shows.
inline QString visibleWindowOf(qint64 pid) {
    return toolOutput(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                       QString::number(pid)})
        .split(QLatin1Char('\n'))
        .value(0);
}

// Activates the window until the window manager says it is active, then clicks into it.
inline bool activateAndClick(const QString& window) {
    using namespace std::chrono_literals;
    const bool active = WholeProgram::waitFor(
        [&] {
            runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), window});
            return toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}) == window;
        },
        30s);
    return active && runTool(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("300"),
                              QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")});
}

// Another program's window beside the one a test types in (an xterm that shows nothing of the
// test's), for the user's click into another window or Alt+Tab away; ended with the test.
class OtherWindow {
public:
    OtherWindow() = default;
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;
    ~OtherWindow() { stopProgramTree(process_); }
    // True once its window shows.
    bool start() {
        using namespace std::chrono_literals;
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(QStringLiteral("xterm"), {QStringLiteral("-T"), QStringLiteral("another window")});
        return process_.waitForStarted(20000) && WholeProgram::waitFor(
                                                     [&] {
                                                         window_ = visibleWindowOf(process_.processId());
                                                         return !window_.isEmpty();
                                                     },
                                                     60s);
    }
    const QString& window() const { return window_; }

private:
    QProcess process_;
    QString window_;
};

// A take that follows a sentence, spaced as a writer spaces them: one space, then its words.
inline bool startsWithOneSpace(const std::string& take) {
    return take.size() >= 2 && take[0] == ' ' && take[1] != ' ';
}

// What a user types before a take that must join it with no space: their own space and an
// opening quote, or a space and an opening bracket.
inline QStringList openingsTypedBeforeATake() {
    return {QStringLiteral(" \""), QStringLiteral(" (")};
}

// The window the window manager names active now.
inline QString activeWindow() {
    return toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
}

// Holds the everyday key while `take` is played. Keys go through the core keyboard, as a user's
// do: with a second keyboard on the desktop (the other whole-program tests' driver) Chromium's
// page takes the keys of neither.
inline bool dictateThroughCoreKeyboard(WholeProgram& program, const QString& take) {
    using namespace std::chrono_literals;
    runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")});
    const bool played =
        WholeProgram::waitFor([&] { return program.captureStreams() > 0; }, 10s) && playIntoMicrophone(take);
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}) && played;
}

// How often `text` stands in the log.
inline std::size_t occurrencesIn(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

// Each take's release-to-text time, as the latency log names it.
inline std::vector<double> releaseToTextTimes(const std::string& log) {
    std::vector<double> times;
    const std::string stage = "stage=release_to_insert ms=";
    for (auto at = log.find(stage); at != std::string::npos; at = log.find(stage, at + stage.size()))
        times.push_back(std::atof(log.c_str() + at + stage.size()));
    return times;
}

} // namespace tolvane::testing
