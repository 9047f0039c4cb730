// How long the shortcut practice step takes from a change of the dictation state to its
// readiness badge painted anew (the badge hears the controller directly, offscreen), beside a
// bare label's text change to its paint in the same run. Aim: one 60 Hz frame (16.7 ms) at p95.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "dictation/DictationController.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PracticeObservers.h"
#include "ui/onboarding/PracticeSteps.h"
#include "ui/onboarding/StepBlocks.h"

using namespace tolvane;
using namespace tolvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct Bench final : AppModelFixture {
    void TestBody() override {}
};

// Notes a paint of the watched widget or of any widget below it.
class PaintWatch final : public QObject {
public:
    bool painted = false;
    // Only the widgets that exist at the time of the call are watched; a child added later would
    // go unnoticed.
    void watch(QWidget& widget) {
        widget.installEventFilter(this);
        for (QWidget* child : widget.findChildren<QWidget*>())
            child->installEventFilter(this);
    }

protected:
    // The filter sees the event before the widget does. Returning false passes it on, so the
    // widget still paints.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The flag is set just before the paint, but the paint finishes inside the same processEvents
// call, so it is complete on return. Clear the flag before the change, and wait only for changes
// that do cause a paint: the loop has no time limit.
void waitForPaint(PaintWatch& watch) {
    while (!watch.painted)
        QCoreApplication::processEvents();
}

// Picks the nearest rank from a sorted copy, so the caller's order is kept. With 1,200 values and
// p 0.95, 0.95 * 1199 + 0.5 is 1139.55, which gives index 1139. The list must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_StateChangeToPaintedBadge(benchmark::State& state) {
    Bench bench;
    AppModel& model = bench.make();
    model.onboarding().setStage(OnboardingStage::shortcutPractice);
    ui::OnboardingSession session(model);
    ui::PracticeObservers observers(session);
    std::unique_ptr<QWidget> page = ui::makePracticeStep(OnboardingStage::shortcutPractice, session);
    page->resize(1060, 760);
    page->show();
    auto* badge = page->findChild<ui::ReadinessBadge*>();
    PaintWatch watch;
    watch.watch(*badge);

    QLabel bare(QStringLiteral("Ready for Control"));
    bare.resize(160, 20);
    bare.show();
    PaintWatch bareWatch;
    bare.installEventFilter(&bareWatch);
    // Lets the events of the first showing drain, so that their paints are not taken for the
    // answer to the first change.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();

    // Each state differs from the one before it, also across iterations, where idle is followed by
    // arming.
    const DictationState run[] = {DictationState::arming(),     DictationState::listening(),
                                  DictationState::finalizing(), DictationState::cleaning(),
                                  DictationState::inserting(),  DictationState::idle()};
    std::vector<double> badgeTimes;
    std::vector<double> bareTimes;
    int flip = 0;
    for (auto _ : state) {
        for (const DictationState& next : run) {
            // Cleared before the clock starts; a flag left from an earlier paint would end the
            // wait at once.
            watch.painted = false;
            const auto start = Clock::now();
            model.dictation().showStateForTests(next);
            waitForPaint(watch);
            badgeTimes.push_back(millisecondsSince(start));
        }
        // Keeps the label's share out of the iteration time; its own samples come from the steady
        // clock.
        state.PauseTiming();
        bareWatch.painted = false;
        const auto start = Clock::now();
        // The counter is raised first, so the first text is Listening, which differs from the one
        // the label started with. QLabel does not repaint for an unchanged text.
        bare.setText(++flip % 2 ? QStringLiteral("Listening") : QStringLiteral("Ready for Control"));
        waitForPaint(bareWatch);
        bareTimes.push_back(millisecondsSince(start));
        state.ResumeTiming();
    }
    const double p50 = percentile(badgeTimes, 0.50), p95 = percentile(badgeTimes, 0.95);
    const double b50 = percentile(bareTimes, 0.50), b95 = percentile(bareTimes, 0.95);
    state.counters["badge_p50_ms"] = p50;
    state.counters["badge_p95_ms"] = p95;
    state.counters["bare_p50_ms"] = b50;
    state.counters["bare_p95_ms"] = b95;
    std::printf(
        "state change → badge painted over %zu changes: p50 %.3f ms, p95 %.3f ms (goal: under 16.7 ms)\n"
        "bare label text → painted:                     p50 %.3f ms, p95 %.3f ms\n",
        badgeTimes.size(), p50, p95, b50, b95);
    // Destroys the page while the watch, the observers, the session and the model are all still
    // there. The badge pointer is invalid from here on.
    page.reset();
}

} // namespace

// The fixed count sets the sample sizes: 200 passes of six states give 1,200 badge times and 200
// label times.
BENCHMARK(BM_StateChangeToPaintedBadge)->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is built, so this has to come
    // first. A value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
