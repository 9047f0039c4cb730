// What the dashboard costs while nothing is dictated: the CPU time of this process, as a share
// of one core, over ten seconds of its event loop with the window on the home page in front
// (the live instrument's wave running), behind another application's window (the wave at
// rest), on another page, minimised, and closed. The real pages over the
// tests' application model (every port a fake). Offscreen by default; on a real X server:
//   scripts/with-desktop env QT_QPA_PLATFORM=xcb build/rel/bench/bench_idle
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <memory>

#include "WidgetBench.h"
#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/NeonBarWave.h"
#include "ui/components/Palette.h"
#include "ui/shell/ShellParts.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

constexpr int measuredMilliseconds = 10000;

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void runLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

class Host final : public tolvane::testing::AppModelFixture {
public:
    void TestBody() override {}
    Host() {
        make();
        m().onboarding().setPresented(false);
        m().start();
        settle();
        window = systemShellParts().dashboardContent(m(), MenuBarActions{});
        window->resize(1240, 780);
    }
    std::unique_ptr<QWidget> window;
};

Host& host() {
    static Host shared;
    return shared;
}

enum class Scene { home, homeBehind, otherPage, minimised, closed };

void idle(benchmark::State& state, Scene scene) {
    Host& h = host();
    QWidget& window = *h.window;
    h.m().setSelectedDestination(scene == Scene::otherPage ? DashboardDestination::dictionary
                                                           : DashboardDestination::home);
    window.showNormal();
    window.raise();
    window.activateWindow();
    // The user typing in another application: another window has the focus.
    QWidget other;
    if (scene == Scene::homeBehind) {
        other.resize(400, 300);
        other.show();
        other.activateWindow();
    }
    if (scene == Scene::minimised)
        window.showMinimized();
    else if (scene == Scene::closed)
        window.close();
    runLoop(1000); // let the page settle and the first frames pass
    for (auto _ : state) {
        const double cpuStart = processSeconds();
        runLoop(measuredMilliseconds);
        const double cpu = processSeconds() - cpuStart;
        state.SetIterationTime(measuredMilliseconds / 1000.0);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / (measuredMilliseconds / 1000.0);
    }
}

BENCHMARK_CAPTURE(idle, HomeShowing, Scene::home)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idle, HomeBehindAnotherWindow, Scene::homeBehind)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idle, AnotherPage, Scene::otherPage)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idle, Minimised, Scene::minimised)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idle, WindowClosed, Scene::closed)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One frame of the live instrument's wave (700 × 172, the home page's size): through the
// painter, as the pill draws it, and from the kept background, as the live instrument does.
void waveFrame(benchmark::State& state, bool kept) {
    QImage target(700, 172, QImage::Format_ARGB32_Premultiplied);
    NeonBarWaveRaster raster;
    double time = 0;
    for (auto _ : state) {
        const NeonBarWave wave{time += 1.0 / 30, 0.3, true, 1.6, 2.4, 8, true};
        QPainter painter(&target);
        if (kept) {
            raster.paint(painter, wave, QSizeF(target.size()), Palette::signal());
        } else {
            painter.fillRect(target.rect(), Palette::signal());
            wave.paint(painter, QSizeF(target.size()));
        }
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK_CAPTURE(waveFrame, Painter, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(waveFrame, KeptBackground, true)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return tolvane::bench::runWidgetBenchmarks(argc, argv);
}
