// What one insertion into a real application costs, beside one plain AT-SPI round trip (the
// field's text read once) in the same run, so the counter "x_get_text" holds whatever the
// machine. Aims: an accessibility insertion under 30 round trips, a paste under 400 (a paste
// waits for the application to show it: 40 ms polls and the application's own work). A text
// typed key by key (where the user's copy could not be set aside) is measured at 37 and 200
// characters: our keys go out with no wait between them, so what is left is the application's
// own work and the look that sees the text arrive.
// Needs the private desktop: QT_NO_GLIB=1 scripts/with-desktop build/<dir>/bench/bench_insertion
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "context/AccessibilityContextReader.h"
#include "context/TextInsertionService.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/x11/XTestKeystrokes.h"
#include "support/EventLoop.h"

using namespace tolvane;
using tolvane::testing::runTask;

namespace {

// The port as a browser's field would answer: readable, but written only by pasting.
class PasteOnlyAccessibility final : public AccessibilityPort {
public:
    // Shares ownership of the real port. Apart from isWebContent, the calls go straight through to
    // it, so a measured paste still pays for real AT-SPI traffic.
    explicit PasteOnlyAccessibility(std::shared_ptr<AccessibilityPort> real) : real_(std::move(real)) {}
    Capability probe() override { return real_->probe(); }
    QCoro::Task<bool> isTrusted() override { return real_->isTrusted(); }
    QCoro::Task<std::optional<AccessibilityElement>> focusedApplication() override { return real_->focusedApplication(); }
    QCoro::Task<std::optional<AccessibilityElement>> applicationForProcess(std::int32_t pid) override {
        return real_->applicationForProcess(pid);
    }
    QCoro::Task<std::optional<std::int32_t>> processIdentifier(AccessibilityElement e) override {
        return real_->processIdentifier(e);
    }
    QCoro::Task<std::optional<AccessibilityElement>> elementAttribute(AccessibilityElement e, ElementAttribute a) override {
        return real_->elementAttribute(e, a);
    }
    QCoro::Task<std::optional<std::string>> stringAttribute(AccessibilityElement e, StringAttribute a) override {
        return real_->stringAttribute(e, a);
    }
    QCoro::Task<std::optional<bool>> isFocused(AccessibilityElement e) override { return real_->isFocused(e); }
    QCoro::Task<std::optional<std::vector<AccessibilityElement>>> children(AccessibilityElement e, std::size_t l) override {
        return real_->children(e, l);
    }
    QCoro::Task<std::optional<TextRange>> selectedTextRange(AccessibilityElement e) override {
        return real_->selectedTextRange(e);
    }
    QCoro::Task<std::optional<ScreenRect>> frame(AccessibilityElement e) override { return real_->frame(e); }
    QCoro::Task<std::optional<bool>> isSelectedTextSettable(AccessibilityElement e) override {
        return real_->isSelectedTextSettable(e);
    }
    QCoro::Task<std::optional<std::string>> stringForRange(AccessibilityElement e, TextRange r) override {
        return real_->stringForRange(e, r);
    }
    // The one answer not taken from the real port: every element counts as web content, whatever
    // the application says.
    QCoro::Task<bool> isWebContent(AccessibilityElement) override {
        co_return true;
    }
    QCoro::Task<bool> secureInputActive() override { return real_->secureInputActive(); }
    // Still forwarded, not refused: nothing in this class blocks a direct write. Whether the paste
    // route was taken shows only in the outcome, which the benchmarks check.
    QCoro::Task<TextWriteResult> write(TextWrite job) override { return real_->write(std::move(job)); }

private:
    std::shared_ptr<AccessibilityPort> real_;
};

// The real clipboard, whose copy cannot be set aside (as one too large to take whole): the
// insertion types the text instead.
class CopyTooLargePasteboard final : public PasteboardPort {
public:
    explicit CopyTooLargePasteboard(std::shared_ptr<PasteboardPort> real) : real_(std::move(real)) {}
    Capability probe() override { return real_->probe(); }
    // Answers at once with no snapshot and never asks the real clipboard; the stop token has
    // nothing to stop. Writes, release and restore still reach the real one.
    QCoro::Task<std::optional<PasteboardSnapshot>> capture(std::stop_token) override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::int64_t>> writeText(std::string text) override {
        return real_->writeText(std::move(text));
    }
    QCoro::Task<std::optional<std::int64_t>> writeTextFor(std::string text, std::uint64_t program,
                                                          std::optional<PasteboardSnapshot> others) override {
        return real_->writeTextFor(std::move(text), program, std::move(others));
    }
    QCoro::Task<void> release(std::uint64_t program) override { return real_->release(program); }
    QCoro::Task<bool> restore(std::int64_t count, PasteboardSnapshot snapshot) override {
        return real_->restore(count, std::move(snapshot));
    }
    QCoro::Task<PasteboardActivity> activity() override { return real_->activity(); }
    QCoro::Task<std::uint64_t> programOf(std::uint32_t window) override { return real_->programOf(window); }
    QCoro::Task<bool> handOverToManager(std::chrono::milliseconds limit, bool compositorKeepsItsRead) override {
        return real_->handOverToManager(limit, compositorKeepsItsRead);
    }

private:
    std::shared_ptr<PasteboardPort> real_;
};

// The test application and the real ports, shared by all benchmarks. The order of the fields
// matters: the reader is built from accessibility and windows, so both must be declared before it.
struct Desk {
    QProcess app;
    std::shared_ptr<AtspiAccessibility> accessibility = std::make_shared<AtspiAccessibility>();
    std::shared_ptr<X11WindowList> windows = std::make_shared<X11WindowList>();
    std::shared_ptr<X11Pasteboard> pasteboard = std::make_shared<X11Pasteboard>();
    std::shared_ptr<XTestKeystrokes> keystrokes = std::make_shared<XTestKeystrokes>();
    std::shared_ptr<AccessibilityContextReader> reader =
        std::make_shared<AccessibilityContextReader>(accessibility, windows);
    // Filled by start() and then reused by every benchmark, so finding the field is not part of
    // any measurement.
    FocusedTargetRef target;

    // Blocks up to 5 s for each piece of output. On a timeout or when the application has ended,
    // it returns what has arrived so far, perhaps an empty string, so callers must check the text.
    std::string readLine() {
        while (!app.canReadLine() && app.waitForReadyRead(5000)) {
        }
        return app.readLine().trimmed().toStdString();
    }
    // One line out, one line back. Reading the answer even when the caller ignores it keeps
    // requests and answers paired, and holds the caller until the application has replied.
    std::string command(const std::string& line) {
        app.write(QByteArray::fromStdString(line + "\n"));
        return readLine();
    }

    // Starts the application, waits for its "ready" line, then tries for up to 15 s to capture its
    // text field. Returns true only when the captured target is a text field that still has the
    // focus; target is usable only then.
    bool start() {
        auto environment = QProcessEnvironment::systemEnvironment();
        // Forces X11, since the window list, clipboard and keystrokes used here are the X11 ones.
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // main sets this variable for the bench process alone; without the removal the child would
        // inherit it.
        environment.remove("QT_NO_GLIB");
        app.setProcessEnvironment(environment);
        app.start(TOLVANE_QT_FIELDS_APP, {});
        if (readLine().rfind("ready", 0) != 0)
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000) {
            // Asked again on each round, so a focus lost or not yet granted does not spoil the
            // remaining tries.
            command("focus line");
            // An exception counts as "not ready yet": the loop pauses and tries again until the
            // time is up.
            try {
                const auto application = runTask(reader->checkCapturePrivacy({}));
                target = runTask(reader->captureFocusedTarget(application));
                if (target->role == "AXTextField" && runTask(reader->isTargetStillFocused(target)))
                    return true;
            } catch (const std::exception&) {
            }
            // Waits 50 ms in an event loop, not in a sleep, so that this thread's Qt events are
            // still handled meanwhile.
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return false;
    }
    // Asks the application to quit and gives it 3 s; if it is still running then, QProcess's own
    // destructor kills it.
    ~Desk() {
        app.write("quit\n");
        app.waitForFinished(3000);
    }
};

// Benchmark functions receive only their State, so the desk reaches them through this pointer. It
// owns nothing, and main sets it just for the time of the run.
Desk* desk = nullptr;

// The yardstick: one read of the value of the same element that the insertions write to.
void BM_GetTextRoundTrip(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(runTask(desk->accessibility->stringAttribute(desk->target->element, StringAttribute::value)));
}

// One service serves all iterations here, unlike in the paste benchmarks, and is shut down after
// the loop.
void BM_AccessibilityInsertion(benchmark::State& state) {
    auto service = TextInsertionService::create({desk->reader, desk->accessibility, desk->pasteboard, desk->keystrokes});
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        desk->command("set line - 0");
        state.ResumeTiming();
        // The waving hand lies outside the basic plane: the text is 13 code points but 14 UTF-16
        // units and 16 UTF-8 bytes, so a mix-up of length units can show.
        const auto result = runTask(service->insert("hello there \U0001F44B", Uuid::random(), false, desk->target));
        // Adds 1 for any other outcome, so a time earned by a different route is not mistaken for
        // this one.
        failures += result.outcome != InsertionOutcome::accessibilityReplacement;
    }
    state.counters["failures"] = failures;
    runTask(service->shutdown());
}

void BM_PasteInsertion(benchmark::State& state) {
    auto pasteOnly = std::make_shared<PasteOnlyAccessibility>(desk->accessibility);
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        desk->command("set line - 0");
        // A new service for each iteration, because the shutdown below ends the previous one.
        // Creating it stays outside the measurement.
        auto service = TextInsertionService::create({desk->reader, pasteOnly, desk->pasteboard, desk->keystrokes});
        state.ResumeTiming();
        const auto result = runTask(service->insert("hello there", {}, false, desk->target));
        state.PauseTiming();
        failures += result.outcome != InsertionOutcome::pasteboardPaste;
        runTask(service->shutdown()); // gives the clipboard back now, outside the measurement
        // The next iteration opens with PauseTiming, which needs a running timer, so the timer
        // must be started again here.
        state.ResumeTiming();
    }
    state.counters["failures"] = failures;
}

// From the insertion's start to the field showing every character typed.
void BM_TypedInsertion(benchmark::State& state) {
    auto pasteOnly = std::make_shared<PasteOnlyAccessibility>(desk->accessibility);
    auto tooLarge = std::make_shared<CopyTooLargePasteboard>(desk->pasteboard);
    const std::string sentence = "Please send the report before noon. ";
    std::string text;
    // The sentence has 36 characters. For 37 it is repeated twice (72) and cut to one sentence and
    // a "P"; for 200, six times (216) and cut. It is plain ASCII, so bytes equal characters and
    // the cut cannot split one.
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += sentence;
    text.resize(static_cast<std::size_t>(state.range(0)));
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        desk->command("set line - 0");
        auto service = TextInsertionService::create({desk->reader, pasteOnly, tooLarge, desk->keystrokes});
        state.ResumeTiming();
        const auto result = runTask(service->insert(text, {}, false, desk->target));
        state.PauseTiming();
        // Typed text is reported with the paste outcome as well, so the outcome alone would let a
        // real paste pass; the typed flag tells them apart.
        failures += result.outcome != InsertionOutcome::pasteboardPaste || !result.typed;
        runTask(service->shutdown());
        state.ResumeTiming();
    }
    state.counters["failures"] = failures;
}

} // namespace

BENCHMARK(BM_GetTextRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AccessibilityInsertion)->Unit(benchmark::kMicrosecond);
// The count is fixed because the library would otherwise choose it from CPU time, and a paste that
// mostly waits uses little of that and would be repeated far too often.
BENCHMARK(BM_PasteInsertion)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TypedInsertion)->Arg(37)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    // Must come before the application object, since Qt chooses its event dispatcher while
    // building it.
    qputenv("QT_NO_GLIB", "1"); // the AT-SPI thread needs GLib's default context
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Built after the application object and so destroyed before it. The early return below also
    // runs its destructor, which tells the field application to quit.
    Desk instance;
    if (!instance.start()) {
        std::fprintf(stderr, "bench_insertion: no focused Qt field; run it inside scripts/with-desktop.\n");
        return 1;
    }
    desk = &instance;
    benchmark::RunSpecifiedBenchmarks();
    desk = nullptr;
    return 0;
}
