#include "main/CommandLine.h"

#include <iostream>
#include <memory>
#include <optional>

#include <QGuiApplication>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include "app/AppModel.h"
#include "app/CommandLineModes.h"
#include "base/Error.h"
#include "base/async/TaskHandle.h"

namespace tolvane {

namespace {

QCoro::Task<void> runBench(CommandLineModes::Mode mode, std::shared_ptr<int> code) {
    try {
        AppModel& model = AppModel::shared();
        PolishBench::Environment environment;
        // The model is never released, so the bench may use its broker without owning it.
        environment.broker = std::shared_ptr<BrokerClient>(std::shared_ptr<void>(), &model.broker());
        environment.systemModel = model.services().systemLanguageModel;
        *code = co_await CommandLineModes::runBench(mode, model.services().secrets, environment,
                                                    CommandLineModes::benchModelID(), std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "polish-bench: " << userMessageOf(error) << '\n';
        *code = 2;
    }
    QCoreApplication::exit(*code);
}

} // namespace

std::optional<int> runCommandLineModeIfRequested(int& argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const CommandLineModes::Mode mode = CommandLineModes::parse(arguments);
    if (mode.kind == CommandLineModes::Mode::Kind::none)
        return std::nullopt;
    // No window, no tray item and no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (mode.kind == CommandLineModes::Mode::Kind::polishReplay)
        return CommandLineModes::runReplay(mode.reportPath, std::cout, std::cerr);
    // OpenSSL's exit cleanup frees the pool threads' state twice if they are still running; the
    // pool goes with the application object, so the wait comes before it does.
    const auto waitForPool = qScopeGuard([] {
        if (auto* pool = QThreadPool::globalInstance())
            pool->waitForDone();
    });

    auto code = std::make_shared<int>(2);
    std::optional<TaskHandle> task;
    QTimer::singleShot(0, &application, [&task, mode, code] {
        task =
            TaskHandle::start([mode, code](std::stop_token) { return runBench(mode, code); }, "bench mode");
    });
    const int ended = application.exec();
    return ended == 0 ? *code : ended;
}

} // namespace tolvane
