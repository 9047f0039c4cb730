// How long the recording pill takes from a change of the dictation state to a finished paint
// of the new state (the controller's queued follow-up, the view's update and its paint,
// offscreen), beside a bare Qt window's update-to-paint in the same run. Aim: one 60 Hz frame
// (16.7 ms) at p95; the bare window's figure is the floor the toolkit itself sets.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/AppModelFixture.h"
#include "dictation/DictationController.h"
#include "ui/shell/RecordingPanelController.h"

using namespace tolvane;
using namespace tolvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The fixture outside GoogleTest: its body is the benchmark below.
struct Bench final : AppModelFixture {
    void TestBody() override {}
};

// Notes each paint a widget finishes.
class PaintWatch final : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The paint runs inside processEvents; once that returns, the paint is complete.
void waitForPaint(PaintWatch& watch) {
    while (!watch.painted)
        QCoreApplication::processEvents();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_StateChangeToPaintedPill(benchmark::State& state) {
    Bench bench;
    AppModel& model = bench.make();
    ui::RecordingPanelController pill(model);
    pill.startObserving();
    DictationController& dictation = model.dictation();
    PaintWatch watch;
    pill.panel().installEventFilter(&watch);

    QWidget bare;
    bare.resize(100, 46);
    bare.show();
    PaintWatch bareWatch;
    bare.installEventFilter(&bareWatch);

    // Every move keeps the pill on screen; the way back to arming passes through a hidden idle.
    const DictationState visibleRun[] = {DictationState::listening(), DictationState::finalizing(),
                                         DictationState::cleaning(), DictationState::inserting()};
    std::vector<double> pillTimes;
    std::vector<double> bareTimes;
    for (auto _ : state) {
        state.PauseTiming();
        dictation.showStateForTests(DictationState::arming());
        pill.acknowledgeShortcut();
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
        for (const DictationState& next : visibleRun) {
            watch.painted = false;
            const auto start = Clock::now();
            dictation.showStateForTests(next);
            waitForPaint(watch);
            pillTimes.push_back(millisecondsSince(start));
        }
        state.PauseTiming();
        dictation.showStateForTests(DictationState::idle());
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        bareWatch.painted = false;
        const auto start = Clock::now();
        bare.update();
        waitForPaint(bareWatch);
        bareTimes.push_back(millisecondsSince(start));
        state.ResumeTiming();
    }
    const double p50 = percentile(pillTimes, 0.50), p95 = percentile(pillTimes, 0.95);
    const double b50 = percentile(bareTimes, 0.50), b95 = percentile(bareTimes, 0.95);
    state.counters["pill_p50_ms"] = p50;
    state.counters["pill_p95_ms"] = p95;
    state.counters["bare_p50_ms"] = b50;
    state.counters["bare_p95_ms"] = b95;
    std::printf(
        "state change → pill painted over %zu changes: p50 %.3f ms, p95 %.3f ms (goal: under 16.7 ms)\n"
        "bare window update → painted:               p50 %.3f ms, p95 %.3f ms\n",
        pillTimes.size(), p50, p95, b50, b95);
}

} // namespace

BENCHMARK(BM_StateChangeToPaintedPill)->Iterations(250)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
