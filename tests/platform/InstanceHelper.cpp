// One copy of the program as far as the running-copy rule goes. Started as
// `helper <runtime dir> <report> [answer timeout ms]`: it claims the lock, or hands a reopen to
// the copy that holds it. The holder reports "holder <pid>" and every request it gets, answers
// each, and quits on a quit; a forwarding copy reports "forwarded <holder pid>" and exits 0. A
// holder that does not answer makes it say why on stderr and exit 3.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include "base/async/TaskHandle.h"
#include "platform/linux/instances/LocalSocketRunningInstances.h"

using namespace tolvane;

namespace {

// Lines are short and written whole, so copies appending at once do not tear them.
void report(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << '\n' << std::flush;
}

QCoro::Task<void> launch(std::shared_ptr<LocalSocketRunningInstances> instances, std::string reportPath) {
    for (;;) {
        const auto claim = instances->claim();
        if (claim == RunningInstances::Claim::unavailable) {
            std::cerr << instances->probe().reason << '\n';
            QCoreApplication::exit(4);
            co_return;
        }
        if (claim == RunningInstances::Claim::held) {
            instances->setRequestHandler([reportPath](const InstanceRequest& request, InstanceReply reply) {
                report(reportPath, "got " + rawString(request.verb) +
                                       (request.url.empty() ? std::string() : " " + request.url));
                if (request.verb != InstanceVerb::quit) {
                    reply.answer(InstanceAnswer::accepted);
                    return;
                }
                reply.answer(InstanceAnswer::quitting);
                // Let the answer leave before the process does.
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            });
            report(reportPath, "holder " + std::to_string(::getpid()));
            co_return;
        }
        const auto exchange =
            co_await instances->send(InstanceRequest::fromEnvironment(InstanceVerb::reopen));
        switch (exchange.outcome) {
        case InstanceExchange::Outcome::answered:
            report(reportPath, "forwarded " +
                                   std::to_string(exchange.holder ? exchange.holder->processIdentifier : 0) +
                                   " " + rawString(*exchange.answer));
            QCoreApplication::exit(exchange.answer == InstanceAnswer::accepted ? 0 : 5);
            co_return;
        case InstanceExchange::Outcome::noHolder:
            continue; // the holder has just gone: claim again
        case InstanceExchange::Outcome::noAnswer:
        case InstanceExchange::Outcome::failed:
            std::cerr << exchange.reason << '\n';
            QCoreApplication::exit(3);
            co_return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    LocalSocketRunningInstances::Options options;
    options.runtimeDirectory = QString::fromLocal8Bit(argv[1]);
    if (argc > 3)
        options.answerTimeout = std::chrono::milliseconds(std::stoi(argv[3]));
    auto instances = std::make_shared<LocalSocketRunningInstances>(options);
    const std::string reportPath = argv[2];
    std::optional<TaskHandle> task;
    // Inside the loop, so the exit() of an early ending is not lost before exec() begins.
    QTimer::singleShot(0, &app, [&task, instances, reportPath] {
        task = TaskHandle::start(
            [instances, reportPath](std::stop_token) { return launch(instances, reportPath); },
            "helper launch");
    });
    return app.exec();
}
