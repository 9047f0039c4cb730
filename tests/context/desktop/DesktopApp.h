/*
 * Starts a small GUI program as a child process and drives it over pipes, one text line per
 * command and one line per answer. The constructor blocks until the child reports its pid, so a
 * constructed object can take commands at once. Field text crosses the pipe as hex, which keeps
 * spaces and line breaks in it from splitting a command. Tests wrap such calls in the polling
 * helper, since the effects they look for arrive later.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/AccessibilityPort.h"

#include "support/ChildProcess.h"

namespace tolvane::testing {

// Empty text becomes "-", so it still fills one word of a space-separated line: "Hi" gives "4869",
// while "" would otherwise vanish and shift the words after it.
inline std::string toHex(const std::string& bytes) {
    return bytes.empty() ? "-" : QByteArray::fromStdString(bytes).toHex().toStdString();
}
inline std::string fromHex(const std::string& hex) {
    return hex == "-" ? std::string() : QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString();
}

// Polls `condition` while the event loop runs; the guard only ends a hung test.
inline bool eventually(const std::function<bool()>& condition, int guardMilliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > guardMilliseconds)
            return false;
        // A nested loop of 20 ms lets Qt deliver events between two checks; a plain sleep would
        // hold them back.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One of the test applications, driven through its stdin commands; its answers let a
// test see the fields without going through the port under test.
class DesktopApp {
public:
    struct Field {
        std::string value;
        TextRange selection;
        bool focused = false;
    };

    // `extra`: variables set for this application only (GDK_BACKEND=wayland for a Wayland window).
    explicit DesktopApp(const QString& program, const QProcessEnvironment& extra = {}) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // Inserted after the platform, so `extra` can replace "xcb", but before the lines below,
        // which win over it.
        environment.insert(extra);
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        // The toolkits' own caches outlive their process on purpose; not our leaks to report.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        environment.remove("QT_NO_GLIB");
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithThisProcess(process_);
        process_.start(program, {});
        const auto ready = readLine();
        // An empty line, from a timeout or an early exit, fails this prefix check too.
        if (ready.rfind("ready ", 0) != 0)
            throw std::runtime_error("test application did not start: " + ready);
        pid = std::stoi(ready.substr(6));
    }
    ~DesktopApp() {
        process_.write("quit\n");
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }

    std::string command(const std::string& line) {
        process_.write(QByteArray::fromStdString(line + "\n"));
        // Reading the answer even when the caller drops it keeps the next command from taking it
        // as its own.
        return readLine();
    }
    void focus(const std::string& name) { command("focus " + name); }
    void set(const std::string& name, const std::string& value, std::int64_t caret) {
        command("set " + name + " " + toHex(value) + " " + std::to_string(caret));
    }
    void select(const std::string& name, std::int64_t start, std::int64_t length) {
        command("select " + name + " " + std::to_string(start) + " " + std::to_string(length));
    }
    Field get(const std::string& name) {
        std::istringstream reply(command("get " + name));
        std::string word, hex, focusWord;
        Field field;
        int focused = 0;
        // The first and fifth words are read only to step over them. With an empty reply every
        // extraction fails, leaving an empty, unfocused field.
        reply >> word >> hex >> field.selection.location >> field.selection.length >> focusWord >> focused;
        field.value = fromHex(hex);
        field.focused = focused != 0;
        return field;
    }

    int pid = 0;

private:
    std::string readLine() {
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine()) {
            if (timer.elapsed() > 15000 || process_.state() == QProcess::NotRunning)
                return {};
            process_.waitForReadyRead(100);
        }
        auto line = process_.readLine().toStdString();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    QProcess process_;
};

} // namespace tolvane::testing
