// From launch to the dashboard's first frame over a store of 10,000 dictations, beside a bare
// Qt window of the same size shown in the same run, and the resident set once the launched
// application is idle. The shell parts are the program's own; the model's ports are fakes and
// the single-instance lock is always ours, so no desktop, keyring or other copy is involved.
// Goals: under 300 ms to the first frame and under 60 MB of our own over the bare window.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <memory>

#include "SeededMachine.h"
#include "support/FakeRunningInstances.h"
#include "ui/shell/DashboardWindowController.h"
#include "ui/shell/WendralAppDelegate.h"

using namespace tolvane;
using namespace tolvane::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Notes the first paint a widget receives.
class FirstFrame final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

template <class Done> bool turnUntil(Done done) {
    const auto deadline = Clock::now() + 10s;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The floor every window pays: a plain widget of the dashboard's size, shown and painted.
void BM_BareWindowFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>();
        FirstFrame frame;
        window->installEventFilter(&frame);
        window->resize(1240, 780);
        window->show();
        if (!turnUntil([&] { return frame.painted; })) {
            state.SkipWithError("the bare window was never painted");
            break;
        }
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareWindowFirstFrame)->Unit(benchmark::kMillisecond);

void BM_LaunchToFirstDashboardFrame(benchmark::State& state) {
    Machine& m = machine();
    const long baseRSS = residentKilobytes();
    long idleRSS = 0;
    for (auto _ : state) {
        std::unique_ptr<AppModel> model;
        WendralAppDelegate::Environment environment;
        environment.arguments = {"tolvane"};
        environment.model = [&model, &m]() -> AppModel& {
            model = std::make_unique<AppModel>(m.services());
            return *model;
        };
        environment.prepareUpdates = [] {};
        environment.updatesConfigured = [] { return false; };
        environment.canCheckForUpdates = [] { return false; };
        environment.checkForUpdates = [] {};
        environment.parts = ui::systemShellParts();
        environment.instances = std::make_shared<FakeRunningInstances>();
        environment.confirmDiscard = [](QWidget*) { return false; };
        environment.exit = [](int) {};
        environment.reportFatal = [](const std::string&) {};
        auto delegate = std::make_unique<ui::WendralAppDelegate>(std::move(environment));

        FirstFrame frame;
        delegate->handleDidFinishLaunching();
        if (!turnUntil([&] { return delegate->dashboardWindow() != nullptr; })) {
            state.SkipWithError("the application was not built");
            break;
        }
        QWidget* window = delegate->dashboardWindow()->window();
        window->installEventFilter(&frame);
        window->update();
        if (!turnUntil([&] { return frame.painted; })) {
            state.SkipWithError("the dashboard was never painted");
            break;
        }
        state.PauseTiming();
        window->removeEventFilter(&frame);
        turnUntil([&] { return !model->history().empty(); });
        idleRSS = residentKilobytes();
        delegate.reset();
        model.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["idle_rss_kB"] = static_cast<double>(idleRSS);
    state.counters["own_rss_kB"] = static_cast<double>(idleRSS - baseRSS);
}
BENCHMARK(BM_LaunchToFirstDashboardFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
