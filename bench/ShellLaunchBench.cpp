// From launch to the dashboard's first frame over a store of 10,000 dictations, beside a bare
// Qt window of the same size shown in the same run, and the resident set once the launched
// application is idle; each start is a fresh process (this program run with --measure). The shell parts are
// the program's own; the model's ports are fakes and the single-instance lock is always ours, so no desktop,
// keyring or other copy is involved. Goals: under 300 ms to the first frame and under 60 MB of our own over
// the bare window. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QProcess>
#include <QThreadPool>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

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

// One measured start in this very process, which the benchmarks run afresh each time: seed the
// store, then from the application object's creation to the first painted frame, then the
// resident set once everything has settled. Prints "<milliseconds> <kilobytes>".
int measure(const std::string& what, int argc, char** argv) {
    Machine& m = machine();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto began = Clock::now();
    QApplication app(argc, argv);
    FirstFrame frame;
    std::unique_ptr<QWidget> bare;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ui::WendralAppDelegate> delegate;
    if (what == "bare") {
        bare = std::make_unique<QWidget>();
        bare->installEventFilter(&frame);
        bare->resize(1240, 780);
        bare->show();
    } else {
        ui::WendralAppDelegate::Environment environment;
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
        environment.askDiscard = [](QWidget*, const std::string&, std::function<void(bool)> answered) {
            answered(false);
            return std::function<void()>();
        };
        environment.exit = [](int) {};
        environment.reportFatal = [](const std::string&) {};
        delegate = std::make_unique<ui::WendralAppDelegate>(std::move(environment));
        // The window is made inside the launch; its first paint comes after the launch returns.
        app.installEventFilter(&frame);
        delegate->handleDidFinishLaunching();
    }
    if (!turnUntil([&] { return frame.painted; }))
        return 1;
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    app.removeEventFilter(&frame);
    if (model)
        turnUntil([&] { return !model->localData().history().empty(); });
    const auto idleFrom = Clock::now();
    turnUntil([&] { return Clock::now() - idleFrom > 500ms; });
    std::printf("%.3f %ld\n", milliseconds, residentKilobytes());
    delegate.reset();
    model.reset();
    bare.reset();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

// Runs one measured start in a fresh process; false when it failed.
bool measureFresh(const char* what, double& milliseconds, long& kilobytes) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--measure"), QString::fromLatin1(what)});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 2)
        return false;
    milliseconds = fields[0].toDouble();
    kilobytes = fields[1].toLong();
    return true;
}

void runFresh(benchmark::State& state, const char* what) {
    long kilobytes = 0;
    for (auto _ : state) {
        double milliseconds = 0;
        if (!measureFresh(what, milliseconds, kilobytes)) {
            state.SkipWithError("the measured start failed");
            break;
        }
        state.SetIterationTime(milliseconds / 1000.0);
    }
    state.counters["idle_rss_kB"] = static_cast<double>(kilobytes);
}

// The floor every window pays: a plain widget of the dashboard's size, shown and painted.
void BM_BareWindowFirstFrame(benchmark::State& state) {
    runFresh(state, "bare");
}
BENCHMARK(BM_BareWindowFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Our own share of the memory is this run's idle_rss_kB less the bare window's.
void BM_LaunchToFirstDashboardFrame(benchmark::State& state) {
    runFresh(state, "launch");
}
BENCHMARK(BM_LaunchToFirstDashboardFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--measure")
        return measure(argv[2], argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
