// One copy of Tolvane as far as launching goes: the single-instance rule over the real lock and
// socket, with the application itself left out. Started as
// `child [--installed] [--hold-quit MS] [--busy-start MS] [ADDRESS]` with XDG_RUNTIME_DIR naming
// the runtime folder and TOLVANE_CHILD_REPORT a file to append to. A copy that runs reports
// "launched <pid>" and every request it gets ("got <verb> [<address>]"); asked to quit, it quits
// at once or, with --hold-quit, answers held and quits MS later. With --busy-start, a copy that
// runs then holds its event loop for MS, as a copy building its windows on a busy computer does.
// A copy that gives way reports "gave-way <exit code>" and exits with it, any message on stderr.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include "base/async/TaskHandle.h"
#include "platform/linux/instances/LocalSocketRunningInstances.h"
#include "ui/shell/SingleInstance.h"

using namespace tolvane;

namespace {

std::string reportPath() {
    const char* path = std::getenv("TOLVANE_CHILD_REPORT");
    return path ? path : "/dev/null";
}

// Lines are short and written whole, so copies appending at once do not tear them.
void report(const std::string& line) {
    std::ofstream out(reportPath(), std::ios::app);
    out << line << '\n' << std::flush;
}

void serve(RunningInstances& instances, int holdQuitMs) {
    instances.setRequestHandler([holdQuitMs](const InstanceRequest& request, InstanceReply reply) {
        report("got " + rawString(request.verb) + (request.url.empty() ? std::string() : " " + request.url));
        if (request.verb != InstanceVerb::quit) {
            reply.answer(InstanceAnswer::accepted);
            return;
        }
        if (holdQuitMs > 0) {
            reply.answer(InstanceAnswer::held);
            QTimer::singleShot(holdQuitMs, qApp, [reply] {
                reply.answer(InstanceAnswer::quitting);
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            });
            return;
        }
        reply.answer(InstanceAnswer::quitting);
        // Let the answer leave before the process does.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    });
}

QCoro::Task<void> launch(std::shared_ptr<RunningInstances> instances, RunningCopy self,
                         InstanceRequest forward, int holdQuitMs, int busyStartMs) {
    const ui::InstanceRuleOutcome outcome =
        co_await ui::enforceSingleInstance(instances, self, forward, SleepSource::system());
    if (outcome.kind == ui::InstanceRuleOutcome::Kind::launch) {
        serve(*instances, holdQuitMs);
        report("launched " + std::to_string(::getpid()));
        if (busyStartMs > 0)
            QTimer::singleShot(0, qApp, [busyStartMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(busyStartMs));
            });
        co_return;
    }
    if (!outcome.message.empty())
        std::cerr << outcome.message << '\n';
    report("gave-way " + std::to_string(outcome.exitCode));
    QCoreApplication::exit(outcome.exitCode);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> arguments(argv, argv + argc);
    bool installed = false;
    int holdQuitMs = 0;
    int busyStartMs = 0;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--installed")
            installed = true;
        else if (arguments[i] == "--hold-quit" && i + 1 < arguments.size())
            holdQuitMs = std::stoi(arguments[++i]);
        else if (arguments[i] == "--busy-start" && i + 1 < arguments.size())
            busyStartMs = std::stoi(arguments[++i]);
    }
    RunningCopy self{static_cast<std::int32_t>(::getpid()), executableLocation(::getpid())};
    if (installed)
        self.location = "/opt/tolvane/bin/tolvane";
    const auto url = ui::firstCallbackURL(arguments);
    const InstanceRequest forward = url ? InstanceRequest::fromEnvironment(InstanceVerb::openURL, *url)
                                        : InstanceRequest::fromEnvironment(InstanceVerb::reopen);
    auto instances = std::make_shared<LocalSocketRunningInstances>();
    std::optional<TaskHandle> task;
    // Inside the loop, so the exit() of an early ending is not lost before exec() begins.
    QTimer::singleShot(0, &app, [&task, instances, self, forward, holdQuitMs, busyStartMs] {
        task = TaskHandle::start(
            [instances, self, forward, holdQuitMs, busyStartMs](std::stop_token) {
                return launch(instances, self, forward, holdQuitMs, busyStartMs);
            },
            "child launch");
    });
    const int code = app.exec();
    instances->release();
    return code;
}
