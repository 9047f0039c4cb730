// The onboarding screen over a store of 10,000 dictations, offscreen: a stage change to the
// next step painted, beside a bare label's text change painted (goal: within one 60 Hz frame,
// 16.7 ms); and the screen's launch to its painted welcome step, beside a bare Qt window with
// one label (goal: under 300 ms). Every port a fake.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <vector>

#include "WidgetBench.h"
#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

constexpr int storedRowCount = 10000;
const QSize windowSize(980, 680);

// The fixture is built here by hand, not by GoogleTest, so it needs an empty TestBody to be a
// concrete class. The constructor does all the setup: it fixes the clock, makes the model, fills
// the store and waits for the history to load.
class Host final : public tolvane::testing::AppModelFixture {
public:
    void TestBody() override {}

    Host() {
        // A fixed time gives the rows the same dates on each run. It is set before make() so that
        // the model is built with it in place.
        wallClock->set(dateFromSecondsSince1970(1'767'800'000.0));
        make();
        const Date start = wallClock->now();
        LocalStore& store = m().store();
        std::vector<std::pair<DictationResult, EncodedDictation>> rows;
        for (int i = 0; i < storedRowCount; ++i) {
            DictationResult r;
            r.id = Uuid::random();
            // Rows go back in time in steps of 47 minutes: row 1 is 47 minutes before the start,
            // and row 9,999 is 469,953 minutes before it, about 326 days.
            r.createdAt = start - std::chrono::minutes(47 * i);
            r.finalText = "Please send the revised project outline before the afternoon meeting.";
            r.rawText = r.finalText;
            r.audioDurationSeconds = 4.0 + (i % 7);
            // Encoding must come before the move below, which empties r. It also leaves only the
            // inserts to do inside the write.
            auto encoded = store.history().encodeDictation(r);
            rows.emplace_back(std::move(r), std::move(encoded));
        }
        storeCore(store).write([&](WriteTransaction& tx) {
            for (const auto& [r, encoded] : rows)
                storeCore(store).insertDictation(tx, r, encoded);
        });
        m().localData().refreshHistory(0);
        // The wait is for exactly 1,000 loaded entries, though 10,000 are stored. If the loaded
        // amount changes, this number has to change with it.
        runUntil([&] { return m().localData().history().size() == 1000; });
    }
};

// Built on the first call and then shared, so the store is filled once and outside the timed
// loops. State left in the model carries over between benchmarks, which is why each user sets the
// stage first.
Host& host() {
    static Host shared;
    return shared;
}

void BM_StageChange_NextStepPainted(benchmark::State& state) {
    Host& h = host();
    h.m().onboarding().setStage(OnboardingStage::welcome);
    OnboardingScreen screen(h.m(), h.time.sleeps);
    screen.resize(windowSize);
    screen.show();
    QCoreApplication::processEvents();
    bool forward = true;
    for (auto _ : state) {
        // The direction flips on each pass, so each move is a real change; the first goes to
        // interview because the screen opened on welcome.
        screen.session().moveTo(forward ? OnboardingStage::interview : OnboardingStage::welcome);
        forward = !forward;
        // A bare processEvents call outside an event loop does not carry out deleteLater requests.
        // Without this line, objects released that way would pile up over the iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        bench::paintFrame(screen);
    }
}
BENCHMARK(BM_StageChange_NextStepPainted)->Unit(benchmark::kMillisecond);

void BM_StageChange_BareLabelPainted(benchmark::State& state) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Welcome"));
    layout->addWidget(label);
    window.resize(windowSize);
    window.show();
    QCoreApplication::processEvents();
    bool forward = true;
    for (auto _ : state) {
        label->setText(forward ? QStringLiteral("About you") : QStringLiteral("Welcome"));
        forward = !forward;
        QCoreApplication::processEvents();
        bench::paintFrame(window);
    }
}
BENCHMARK(BM_StageChange_BareLabelPainted)->Unit(benchmark::kMillisecond);

void BM_Launch_WelcomePainted(benchmark::State& state) {
    Host& h = host();
    h.m().onboarding().setStage(OnboardingStage::welcome);
    for (auto _ : state) {
        // The screen is a local of the loop body, so its construction and destruction are both
        // timed, while the filling of the store is not.
        OnboardingScreen screen(h.m(), h.time.sleeps);
        screen.resize(windowSize);
        screen.show();
        QCoreApplication::processEvents();
        bench::paintFrame(screen);
    }
}
BENCHMARK(BM_Launch_WelcomePainted)->Unit(benchmark::kMillisecond);

void BM_Launch_BareWindowPainted(benchmark::State& state) {
    for (auto _ : state) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Write at the speed of thought.")));
        window.resize(windowSize);
        window.show();
        QCoreApplication::processEvents();
        bench::paintFrame(window);
    }
}
BENCHMARK(BM_Launch_BareWindowPainted)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tolvane::bench::runWidgetBenchmarks(argc, argv);
}
