// The Insights figures over 1,000 dictations (typical texts, and 8,000-character texts) beside
// text::splitOnWhitespace of the same texts, the least any word count costs; and the page built
// and first painted over a model holding 1,000 dictations, beside a bare QWidget of the same
// size. Offscreen, every port a fake.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "WidgetBench.h"
#include "app/AppModelFixture.h"
#include "base/Text.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "support/FakeApplicationDirectory.h"
#include "ui/studio/UsageFigures.h"
#include "ui/studio/UsageScreen.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

constexpr int rowCount = 1000;
const QSize windowSize(1100, 800);
// A fixed instant, used both to date the rows and as the clock the figures are read against, so
// results do not depend on the day of the run.
const Date now = dateFromSecondsSince1970(1'767'800'000.0);

const char* const texts[] = {
    "Can we push the design review to Thursday? Maria is out on Friday.",
    "Remember to send the invoice to Acme before the end of the month, and copy Jonas so he knows it went.",
    "Thanks for the notes. I'll fold them into the draft tonight and send the new version around tomorrow "
    "morning "
    "before the stand-up, so everyone has a chance to read it first.",
    "Lunch at noon works for me.",
};
const char* const applications[] = {"org.gnome.TextEditor",
                                    "firefox-esr",
                                    "thunderbird",
                                    "org.kde.konsole",
                                    "gvim",
                                    "slack",
                                    "code",
                                    "org.example.Notes",
                                    "com.example.quickNotes"};

// The loop stops at 1,143 repeats of seven bytes, 8,001 in all; the resize drops the last space,
// leaving 1,143 words in exactly 8,000 ASCII characters.
std::string longText() {
    std::string text;
    while (text.size() < 8000)
        text += "spoken ";
    text.resize(8000);
    return text;
}

// Apart from the random ids, the same rows come out on every run; `long_` changes only the texts,
// so both arguments share dates, durations and applications.
std::vector<DictationResult> rows(bool long_) {
    const std::string eightThousand = longText();
    std::vector<DictationResult> out;
    for (int i = 0; i < rowCount; ++i) {
        DictationResult r;
        r.id = Uuid::random();
        // Newest first, 173 minutes apart: the last row, i = 999, lies 172,827 minutes back, about
        // 120 days, so the rows spread over many days and hours.
        r.createdAt = now - std::chrono::minutes(173 * i);
        r.finalText = long_ ? eightThousand : texts[i % std::size(texts)];
        r.rawText = r.finalText;
        r.audioDurationSeconds = 4.0 + (i % 7);
        // Every fifth row names no application, so 200 of the 1,000 have none. Five and nine share
        // no factor, so the other 800 still reach all nine identifiers.
        if (i % 5 != 0)
            r.targetBundleIdentifier = applications[i % std::size(applications)];
        out.push_back(std::move(r));
    }
    return out;
}

void BM_UsageFigures(benchmark::State& state) {
    // Rows, calendar and locale are made before the loop, so only the computation of the figures
    // is timed.
    const auto history = rows(state.range(0) != 0);
    const auto zone = bench::newYorkCalendar();
    const icu::Locale locale("en_US");
    for (auto _ : state)
        benchmark::DoNotOptimize(usage::usageFigures(history, {}, now, *zone, locale));
}
BENCHMARK(BM_UsageFigures)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor for the benchmark above: the same rows for the same argument, split and counted with
// nothing else done. Summing the sizes gives the loop a result that must be kept.
void BM_SplitOnWhitespace(benchmark::State& state) {
    const auto history = rows(state.range(0) != 0);
    for (auto _ : state) {
        std::size_t words = 0;
        for (const DictationResult& row : history)
            words += text::splitOnWhitespace(row.finalText).size();
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(BM_SplitOnWhitespace)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The tests' application model over a store of 1,000 typical dictations, made once.
class Host final : public tolvane::testing::AppModelFixture {
public:
    // The fixture derives from a GoogleTest test, whose TestBody is pure virtual; this empty body
    // lets Host be created as an ordinary object outside any test.
    void TestBody() override {}

    // The order matters: the clock is set before the model is made, the rows are stored before the
    // history is refreshed, and the wait comes last so that the pages find a filled model.
    Host() {
        wallClock->set(now);
        make();
        LocalStore& store = m().store();
        std::vector<std::pair<DictationResult, EncodedDictation>> encoded;
        for (DictationResult& r : rows(false)) {
            // Encoded before the move on the next line, which empties `r`, and before the write
            // begins, so the transaction below does nothing but insert.
            auto bytes = store.history().encodeDictation(r);
            encoded.emplace_back(std::move(r), std::move(bytes));
        }
        storeCore(store).write([&](WriteTransaction& tx) {
            for (const auto& [r, bytes] : encoded)
                storeCore(store).insertDictation(tx, r, bytes);
        });
        m().localData().refreshHistory(0);
        // The refresh is waited for by its effect, the model's history reaching 1,000 rows, so a
        // change to the number of rows stored must keep rowCount in step.
        runUntil([&] { return m().localData().history().size() == rowCount; });
        // `directory` is declared further down but already exists here, since member initialisers
        // run before the constructor's body.
        for (const char* id : applications)
            directory->applications[id] = {std::string("Application ") + id, ""};
    }

    // Each screen shares the fixture's clock and this host's directory, and is given the calendar
    // factory itself rather than one calendar.
    UsageScreen::Options options() {
        UsageScreen::Options o;
        o.wallClock = wallClock;
        o.calendar = bench::newYorkCalendar;
        o.locale = icu::Locale("en_US");
        o.directory = directory;
        return o;
    }

    std::shared_ptr<tolvane::testing::FakeApplicationDirectory> directory =
        std::make_shared<tolvane::testing::FakeApplicationDirectory>();
};

// Built on the first call, which comes from a running benchmark and so after main has created the
// QApplication; a global object would be built before it.
Host& host() {
    static Host shared;
    return shared;
}

void BM_FirstPaint_UsagePage(benchmark::State& state) {
    // Fetched outside the loop, so filling the store is not timed. Each iteration then pays for
    // building, showing, painting and destroying a new screen over the same model.
    Host& h = host();
    for (auto _ : state) {
        UsageScreen screen(h.m(), h.options());
        screen.resize(windowSize);
        screen.show();
        bench::paintFrame(screen);
    }
    // Reported so that a reader can see the page was painted over the full 1,000 rows.
    state.counters["rows"] = static_cast<double>(h.m().localData().history().size());
}
BENCHMARK(BM_FirstPaint_UsagePage)->Unit(benchmark::kMillisecond);

void BM_FirstPaint_BareWidget(benchmark::State& state) {
    bench::firstPaintOfABareWidget(state, windowSize);
}
BENCHMARK(BM_FirstPaint_BareWidget)->Unit(benchmark::kMillisecond);

} // namespace

// BENCHMARK_MAIN would not do here, because widgets need a QApplication alive while the benchmarks
// run.
int main(int argc, char** argv) {
    return tolvane::bench::runWidgetBenchmarks(argc, argv);
}
