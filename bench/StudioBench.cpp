// The writing studio page with 50 profiles: built and first painted, beside a bare QWidget of
// the same size built and painted (goal: the page under 100 ms). Offscreen, every port a fake.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <chrono>
#include <memory>
#include <string>

#include "WidgetBench.h"
#include "app/AppModelFixture.h"
#include "ui/studio/StylesScreen.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

constexpr int profileCount = 50;
const QSize windowSize(1180, 820);

// The tests' application model holding 50 profiles, made once.
class Host final : public tolvane::testing::AppModelFixture {
public:
    void TestBody() override {}

    Host() {
        storeInMemory = true;
        make();
        for (int i = 0; i < profileCount; ++i) {
            WritingProfile profile;
            profile.id = Uuid::random();
            profile.name = "Voice " + std::to_string(i);
            profile.purpose = "Letters, notes and updates for the team, written the way I speak";
            profile.instructions = "Short sentences. Keep my rhythm; cut filler and hedging.";
            profile.mode = i % 3 == 0 ? WritingProfileMode::authored : WritingProfileMode::faithful;
            profile.revision = 1;
            profile.createdAt = wallClock->now() - std::chrono::hours(i + 1);
            profile.updatedAt = profile.createdAt;
            m().profiles().saveWritingProfile(profile);
        }
    }
};

Host& host() {
    static Host shared;
    return shared;
}

void BM_FirstPaint_StudioPage50Profiles(benchmark::State& state) {
    Host& h = host();
    for (auto _ : state) {
        StylesScreen page(h.m());
        page.resize(windowSize);
        page.show();
        bench::paintFrame(page);
    }
}
BENCHMARK(BM_FirstPaint_StudioPage50Profiles)->Unit(benchmark::kMillisecond);

void BM_FirstPaint_BareWidget(benchmark::State& state) {
    bench::firstPaintOfABareWidget(state, windowSize);
}
BENCHMARK(BM_FirstPaint_BareWidget)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tolvane::bench::runWidgetBenchmarks(argc, argv);
}
