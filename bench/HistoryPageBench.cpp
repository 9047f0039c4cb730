// The home page over a store of 10,000 dictations (the model holds the newest 1,000, the page
// lists 50): its first paint beside a plain QListView of the same 50 texts; a top-to-bottom
// scroll in 40-pixel steps, each step timed to its painted frame (p50/p95), beside the plain
// list; the history list alone with 10,000 rows beside QListView with 10,000; the day
// sections and statistics over 1,000 dictations beside the bare ICU pass they cannot avoid
// (a day start and a word count per dictation); and how often the list and the rail repaint
// while the microphone level changes 60 times. Offscreen, every port a fake.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "WidgetBench.h"
#include "app/AppModelFixture.h"
#include "dictation/DictationController.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "ui/history/DictationScreen.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Used both for the rows written to the store and for the two list-only benchmarks, and it is also
// the divisor of `layouts_per_row`, so all of these change together.
constexpr int storedRowCount = 10000;
// Both sides of each comparison use this size, so they wrap text at a similar width and paint a
// similar area.
const QSize windowSize(1100, 800);

// Five texts of different lengths, so wrapped rows differ in height. Callers cycle through them:
// row 7 takes `texts[7 % 5]`, the third.
const char* const texts[] = {
    "Can we push the design review to Thursday? Maria is out on Friday.",
    "Remember to send the invoice to Acme before the end of the month, and copy Jonas so he knows it went.",
    "Thanks for the notes. I'll fold them into the draft tonight and send the new version around tomorrow morning "
    "before the stand-up, so everyone has a chance to read it first.",
    "Lunch at noon works for me.",
    "The build is green again; the flaky test was waiting on a fixed sleep instead of the condition it cared about. "
    "I replaced it with a wait on the condition and ran it two hundred times without a failure. Let me know if you "
    "see it again, and I will look at the other two that use the same pattern.",
};

// Row 0 is made at `start` and each later one 47 minutes earlier. That gives about 30 dictations a
// day (1440 / 47), and the newest 1,000 reach back over 32 days, so the page has many day sections
// to build.
DictationResult typical(int i, Date start) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = start - std::chrono::minutes(47 * i);
    r.finalText = texts[i % std::size(texts)];
    r.rawText = r.finalText;
    r.audioDurationSeconds = 4.0 + (i % 7);
    r.cleanupLevel = CleanupLevel::high;
    // Rows 0, 13, 26 and so on are rejected: 77 of the newest 1,000.
    r.cleanupOutcome = i % 13 == 0 ? CleanupOutcome::rejected : CleanupOutcome::applied;
    return r;
}

// The tests' application model over a store file of 10,000 dictations, made once.
class Host final : public tolvane::testing::AppModelFixture {
public:
    // GoogleTest's fixture leaves this pure virtual; the empty override lets the class be
    // instantiated outside a test.
    void TestBody() override {}

    Host() {
        // A fixed instant, set before the model is made and before the rows are dated from it, so
        // day grouping does not depend on when the benchmark runs.
        wallClock->set(dateFromSecondsSince1970(1'767'800'000.0));
        make();
        const Date start = wallClock->now();
        LocalStore& store = m().store();
        std::vector<std::pair<DictationResult, EncodedDictation>> rows;
        for (int i = 0; i < storedRowCount; ++i) {
            auto r = typical(i, start);
            // Encoding needs `r` intact, so it is done before `r` is moved into the vector.
            auto encoded = store.history().encodeDictation(r);
            rows.emplace_back(std::move(r), std::move(encoded));
        }
        // All 10,000 inserts share one write transaction; the encoding is already done by then, so
        // only the inserts run inside it.
        storeCore(store).write([&](WriteTransaction& tx) {
            for (const auto& [r, encoded] : rows)
                storeCore(store).insertDictation(tx, r, encoded);
        });
        m().localData().refreshHistory(0);
        // Waits for exactly 1,000 rows, the most the model holds. If that limit changes, this
        // number must change with it.
        runUntil([&] { return m().localData().history().size() == 1000; });
    }

    // The screen takes its clock from the fixture, the same one that dated the rows, and a fixed
    // calendar and locale, so headings and times do not follow the machine's settings.
    DictationScreen::Options options() {
        DictationScreen::Options o;
        o.wallClock = wallClock;
        o.sleeps = time.sleeps;
        o.calendar = bench::newYorkCalendar;
        o.locale = icu::Locale("en_US");
        return o;
    }
};

// Built on the first call and kept until the process ends. Callers reach it before their timed
// loop, so filling the store is never part of a measurement; keep it so in new benchmarks.
Host& host() {
    static Host shared;
    return shared;
}

// The 50 texts the page lists, as a plain list shows them.
QStringList listedTexts(DictationScreen& screen) {
    QStringList out;
    // The page's items mix day headings with dictations. Headings are left out, so the plain list
    // shows the texts alone.
    for (const auto& item : screen.list()->listModel()->items())
        if (!item.isHeading)
            out << item.row.text;
    return out;
}

// The view does not own `model`, so the caller must keep it alive longer. The callers declare the
// model before the view, which destroys the view first.
std::unique_ptr<QListView> plainList(const QStringList& texts, QStringListModel& model) {
    model.setStringList(texts);
    auto view = std::make_unique<QListView>();
    view->setModel(&model);
    view->setWordWrap(true);
    // Rows wrap to different heights, so each must be measured. With uniform sizes Qt would take
    // one row's height for all of them.
    view->setUniformItemSizes(false);
    // Makes the scroll bar count pixels. By item, a step of 40 in `scrollSweep` would jump 40 rows
    // instead of 40 pixels.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->resize(windowSize);
    view->show();
    return view;
}

void BM_FirstPaint_HistoryPage(benchmark::State& state) {
    Host& h = host();
    for (auto _ : state) {
        // Building the screen, laying it out, painting it and destroying it are all timed; the
        // history itself is already in the model.
        DictationScreen screen(h.m(), h.options());
        screen.resize(windowSize);
        screen.show();
        bench::paintFrame(screen);
    }
}
BENCHMARK(BM_FirstPaint_HistoryPage)->Unit(benchmark::kMillisecond);

void BM_FirstPaint_PlainListView(benchmark::State& state) {
    Host& h = host();
    // Never shown: it exists only to supply the page's texts, and is built outside the timed loop.
    DictationScreen source(h.m(), h.options());
    const QStringList texts = listedTexts(source);
    for (auto _ : state) {
        QStringListModel model;
        auto view = plainList(texts, model);
        bench::paintFrame(*view);
    }
}
BENCHMARK(BM_FirstPaint_PlainListView)->Unit(benchmark::kMillisecond);

// Steps a scroll bar from top to bottom, timing each step to its painted frame.
template <class Paint> void scrollSweep(benchmark::State& state, QScrollBar& bar, Paint paintFrame) {
    // Collects the steps of every iteration, so the percentiles cover all sweeps together.
    std::vector<double> steps;
    for (auto _ : state) {
        bar.setValue(0);
        // The maximum is read again at each step, so a range that changes during the sweep is
        // followed. A maximum of 4,000 gives 101 steps, 0 and 4,000 included.
        for (int value = 0; value <= bar.maximum(); value += 40) {
            const auto begin = Clock::now();
            bar.setValue(value);
            paintFrame();
            steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
    }
    std::sort(steps.begin(), steps.end());
    if (!steps.empty()) {
        state.counters["p50_ms"] = steps[steps.size() / 2];
        // With 200 steps, p50 is the sorted value at index 100 and p95 the one at index 190.
        state.counters["p95_ms"] = steps[std::min(steps.size() - 1, steps.size() * 95 / 100)];
        // Divided by the iterations, this is the number of steps in one sweep.
        state.counters["steps"] = static_cast<double>(steps.size()) / static_cast<double>(state.iterations());
    }
}

void BM_Scroll_HistoryPage(benchmark::State& state) {
    Host& h = host();
    DictationScreen screen(h.m(), h.options());
    screen.resize(windowSize);
    screen.show();
    // Delivers the pending resize and layout events, so the bar has its range before the sweep
    // reads the maximum.
    QCoreApplication::processEvents();
    QWidget* viewport = screen.scrollArea()->viewport();
    // Only the scrolled viewport is painted, as for the plain list, so the rest of the page does
    // not count in a step.
    scrollSweep(state, *screen.scrollArea()->verticalScrollBar(), [&] { bench::paintFrame(*viewport); });
}
BENCHMARK(BM_Scroll_HistoryPage)->Unit(benchmark::kMillisecond);

void BM_Scroll_PlainListView(benchmark::State& state) {
    Host& h = host();
    DictationScreen source(h.m(), h.options());
    QStringListModel model;
    auto view = plainList(listedTexts(source), model);
    QCoreApplication::processEvents();
    scrollSweep(state, *view->verticalScrollBar(), [&] { bench::paintFrame(*view->viewport()); });
}
BENCHMARK(BM_Scroll_PlainListView)->Unit(benchmark::kMillisecond);

// Ten thousand rows, one day heading per 30, in the page's own list inside a scrolling area.
std::vector<history::ListItem> manyItems(int rows) {
    std::vector<history::ListItem> items;
    const Date start = host().wallClock->now();
    for (int i = 0; i < rows; ++i) {
        // Headings are placed by count, not worked out from dates; all rows carry the same `day`.
        // Rows 0 to 29 form the first group, and 10,000 rows get 334 headings.
        if (i % 30 == 0) {
            history::ListItem heading;
            heading.isHeading = true;
            heading.label = QStringLiteral("Monday, Jan 5");
            items.push_back(heading);
        }
        history::ListItem item;
        item.firstOfDay = i % 30 == 0;
        item.lastOfDay = i % 30 == 29;
        item.row.id = Uuid::random();
        item.row.time = QStringLiteral("2:05\u202FPM");
        item.row.text = QString::fromUtf8(texts[i % std::size(texts)]);
        item.day = start;
        items.push_back(std::move(item));
    }
    return items;
}

void BM_FirstPaint_HistoryList10000(benchmark::State& state) {
    const auto items = manyItems(storedRowCount);
    for (auto _ : state) {
        // Declared before the scroll area, so it outlives the list that reads from it.
        HistoryListModel model(host().time.sleeps);
        model.setItems(items);
        // Scrolled as the page scrolls it: no scroll bars, the size known before the rows.
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(windowSize);
        auto* list = new HistoryListView(&model, {});
        // The area takes ownership of the list and deletes it at the end of the iteration, so the
        // delegate's count must be read before then.
        area.setWidget(list);
        area.show();
        bench::paintFrame(*area.viewport());
        // 10,000 layout passes give 1.0, one per row on average. Each iteration overwrites the
        // counter, so the last one is reported.
        state.counters["layouts_per_row"] =
            static_cast<double>(list->rowDelegate()->layoutPasses()) / static_cast<double>(storedRowCount);
    }
}
BENCHMARK(BM_FirstPaint_HistoryList10000)->Unit(benchmark::kMillisecond);

void BM_FirstPaint_PlainListView10000(benchmark::State& state) {
    QStringList strings;
    for (int i = 0; i < storedRowCount; ++i)
        strings << QString::fromUtf8(texts[i % std::size(texts)]);
    for (auto _ : state) {
        QStringListModel model;
        auto view = plainList(strings, model);
        bench::paintFrame(*view);
    }
}
BENCHMARK(BM_FirstPaint_PlainListView10000)->Unit(benchmark::kMillisecond);

void BM_SectionsAndStatistics1000(benchmark::State& state) {
    Host& h = host();
    // Made outside the loop, so creating the calendar is not timed; the bare ICU pass does the
    // same.
    const auto cal = bench::newYorkCalendar();
    const Date now = h.wallClock->now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            history::sections(h.m().localData().history(), now, *cal, icu::Locale("en_US")));
        benchmark::DoNotOptimize(history::statistics(h.m().localData().history(), now, *cal));
    }
}
BENCHMARK(BM_SectionsAndStatistics1000)->Unit(benchmark::kMicrosecond);

// What no grouping can skip: each dictation's day start from the calendar and its words.
void BM_BareIcuPass1000(benchmark::State& state) {
    Host& h = host();
    const auto cal = bench::newYorkCalendar();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const DictationResult& r : h.m().localData().history()) {
            // Reset for each dictation, because ICU calls do nothing once the status holds a
            // failure.
            UErrorCode status = U_ZERO_ERROR;
            cal->setTime(std::chrono::duration<double, std::milli>(r.createdAt.time_since_epoch()).count(), status);
            // Clearing the time of day gives the day's start in the calendar's own zone:
            // 14:05:30.250 becomes 00:00:00.000 of the same date. The fields are only resolved
            // into an instant by `getTime` below.
            cal->set(UCAL_HOUR_OF_DAY, 0);
            cal->set(UCAL_MINUTE, 0);
            cal->set(UCAL_SECOND, 0);
            cal->set(UCAL_MILLISECOND, 0);
            // Both results go into the sum, which is then kept from the optimiser, so neither
            // computation can be dropped.
            sum += static_cast<std::int64_t>(cal->getTime(status)) + history::wordCount(r.finalText);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BareIcuPass1000)->Unit(benchmark::kMicrosecond);

struct PaintCounter final : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the watched widget still paints as usual.
        return false;
    }
};

// A second of level changes at 60 Hz: the list and the rail should not repaint at all.
void BM_LevelChangesAt60Hz(benchmark::State& state) {
    Host& h = host();
    DictationScreen screen(h.m(), h.options());
    screen.resize(windowSize);
    screen.show();
    // Lets the first paints happen before the counters are installed; otherwise they would be
    // counted as repaints.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    PaintCounter list, rail;
    // An item view draws its rows on its viewport, so that is where the list's paint events
    // arrive.
    screen.list()->viewport()->installEventFilter(&list);
    screen.rail()->installEventFilter(&rail);
    for (auto _ : state) {
        for (int i = 0; i < 60; ++i) {
            emit h.m().dictation().changed(DictationController::Field::audioLevel);
            // Turns the loop after every change, since Qt merges updates that wait together into
            // one paint. No real time passes between changes; only their number matches a second
            // at 60 Hz.
            QCoreApplication::processEvents();
        }
    }
    // A total over all iterations, not a figure for each second of changes.
    state.counters["list_repaints"] = list.paints;
    state.counters["rail_repaints"] = rail.paints;
}
BENCHMARK(BM_LevelChangesAt60Hz)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tolvane::bench::runWidgetBenchmarks(argc, argv);
}
