#include "platform/linux/x11/X11Pasteboard.h"

#include <stdexcept>

#include "base/async/Resolution.h"
#include "platform/linux/x11/X11ClipboardWorker.h"
#include "platform/linux/x11/X11SelectionReader.h"
#include "platform/linux/wayland/WaylandPipes.h"

namespace tolvane {

namespace {

template <class T> QCoro::Task<T> onWorker(const std::shared_ptr<X11ClipboardWorker>& worker,
                                           std::function<T(X11ClipboardWorker&)> job, T unavailable) {
    Resolution<T> done;
    if (!worker->post([worker = worker.get(), job = std::move(job), done]() mutable { done.resolve(job(*worker)); }))
        done.resolve(unavailable);
    return done.value();
}

} // namespace

X11Pasteboard::X11Pasteboard(ClipboardKeeperRoad keeper, PasteSelection selection)
    : worker_(std::make_shared<X11ClipboardWorker>(selection)), keeper_(std::move(keeper)), selection_(selection) {}
X11Pasteboard::~X11Pasteboard() = default;

Capability X11Pasteboard::probe() {
    if (!worker_->running())
        return Capability::no(
            "No X11 clipboard is available (Wayland without Xwayland?), so Tolvane can neither "
            "paste nor leave text on the clipboard; dictated text that cannot be written into the "
            "field is kept in History.");
    return Capability::yes();
}

QCoro::Task<void> X11Pasteboard::ownerTextReadEnded() {
    if (const std::shared_ptr<Resolution<>> reading = ownerTextRead_)
        co_await reading->value();
}

QCoro::Task<std::optional<PasteboardSnapshot>> X11Pasteboard::capture(std::stop_token) {
    QCoro::Task<void> ownerFree = ownerTextReadEnded();
    co_await std::move(ownerFree);
    using Start = std::optional<X11ClipboardWorker::CaptureStart>;
    // Plain statements: temporaries inside a co_await expression are destroyed twice by GCC 12
    // (a known coroutine miscompilation).
    std::function<Start(X11ClipboardWorker&)> job = [](X11ClipboardWorker& w) { return w.startCapture(); };
    QCoro::Task<Start> starting = onWorker<Start>(worker_, std::move(job), std::nullopt);
    auto start = co_await std::move(starting);
    if (!start)
        co_return std::nullopt;
    if (start->ours)
        co_return holdsWhatItsTypesSay(*start->ours) ? std::move(start->ours) : std::nullopt;
    // Another program's copy is read on a thread and connection of its own, within the budget;
    // the clipboard's thread serves readers and requests meanwhile.
    QCoro::Task<std::optional<PasteboardSnapshot>> reading = readSelection<std::optional<PasteboardSnapshot>>(
        [start = std::move(*start)](X11SelectionReader& reader) -> std::optional<PasteboardSnapshot> {
            auto copy = reader.readCopy(start.budget, start.markedCopy);
            if (copy && holdsWhatItsTypesSay(*copy))
                return copy;
            return std::nullopt;
        });
    co_return co_await std::move(reading);
}

template <class T> QCoro::Task<T> X11Pasteboard::readSelection(std::function<T(X11SelectionReader&)> read) {
    std::erase_if(reading_, [](const Reading& reading) { return reading.finished->load(); });
    Resolution<T> done;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const char* selection = selection_ == PasteSelection::primary ? "PRIMARY" : "CLIPBOARD";
    reading_.push_back({std::jthread([done, finished, selection, read = std::move(read)]() mutable {
                            X11SelectionReader reader(selection);
                            done.resolve(read(reader));
                            *finished = true;
                        }),
                        finished});
    return done.value();
}

QCoro::Task<std::optional<std::int64_t>> X11Pasteboard::writeText(std::string text) {
    return onWorker<std::optional<std::int64_t>>(
        worker_, [text](X11ClipboardWorker& w) { return w.writeText(text); }, std::nullopt);
}

QCoro::Task<std::optional<std::int64_t>> X11Pasteboard::writeTextFor(std::string text, std::uint64_t program,
                                                                     std::optional<PasteboardSnapshot> others) {
    return onWorker<std::optional<std::int64_t>>(
        worker_,
        [text, program, others](X11ClipboardWorker& w) { return w.writeTextFor(text, program, others); },
        std::nullopt);
}

QCoro::Task<void> X11Pasteboard::release(std::uint64_t program) {
    co_await onWorker<bool>(worker_, [program](X11ClipboardWorker& w) { return w.release(program); }, false);
}

void X11Pasteboard::endRouteOnInput(std::uint64_t program, UserInput input) {
    // The clipboard's thread sees the raw input itself, in the server's order; this is for a
    // server without XInput2, and costs nothing where the route has ended already.
    worker_->post([worker = worker_.get(), program, input] { worker->endRouteOnInput(program, input); });
}

QCoro::Task<bool> X11Pasteboard::restore(std::int64_t recordedChangeCount, PasteboardSnapshot snapshot) {
    return onWorker<bool>(
        worker_,
        [recordedChangeCount, snapshot](X11ClipboardWorker& w) { return w.restore(recordedChangeCount, snapshot); },
        false);
}

QCoro::Task<PasteboardActivity> X11Pasteboard::activity() {
    QCoro::Task<void> ownerFree = ownerTextReadEnded();
    co_await std::move(ownerFree);
    using Start = std::optional<X11ClipboardWorker::ActivityStart>;
    // Plain statements: temporaries inside a co_await expression are destroyed twice by GCC 12
    // (a known coroutine miscompilation).
    std::function<Start(X11ClipboardWorker&)> job = [](X11ClipboardWorker& w) { return w.startActivity(); };
    QCoro::Task<Start> starting = onWorker<Start>(worker_, std::move(job), std::nullopt);
    auto start = co_await std::move(starting);
    if (!start)
        co_return PasteboardActivity{};
    if (!start->readOwnerText)
        co_return std::move(start->activity);
    // The owner's text is read on a thread and connection of its own, within the budget; a
    // silent or oversized owner holds nothing of ours.
    const auto budget = *start->readOwnerText;
    // Held across the wait: the pasteboard may be gone when the read ends.
    const std::shared_ptr<X11ClipboardWorker> worker = worker_;
    const auto read = std::make_shared<Resolution<>>();
    ownerTextRead_ = read;
    QCoro::Task<std::optional<std::string>> reading = readSelection<std::optional<std::string>>(
        [budget](X11SelectionReader& reader) { return reader.readText(budget); });
    auto text = co_await std::move(reading);
    const auto count = start->activity.changeCount;
    start->activity.ownerText = text;
    worker->post([on = worker.get(), count, text = std::move(text)] { on->noteOwnerText(count, text); });
    // Settled after the note is queued: a look that waited finds the text kept.
    read->resolve();
    co_return std::move(start->activity);
}

QCoro::Task<std::uint64_t> X11Pasteboard::programOf(std::uint32_t window) {
    return onWorker<std::uint64_t>(
        worker_, [window](X11ClipboardWorker& w) { return w.programOf(window); }, std::uint64_t{0});
}

QCoro::Task<bool> X11Pasteboard::handOverToManager(std::chrono::milliseconds limit, bool compositorKeepsItsRead) {
    return onWorker<bool>(
        worker_,
        [limit, compositorKeepsItsRead](X11ClipboardWorker& w) { return w.handOverToManager(limit, compositorKeepsItsRead); },
        false);
}

QCoro::Task<bool> X11Pasteboard::keepAfterQuit(std::optional<PasteboardSnapshot> copy,
                                               std::chrono::milliseconds limit) {
    if (keeper_.program.empty() || selection_ != PasteSelection::clipboard)
        co_return false;
    // Plain statements: temporaries inside a co_await expression are destroyed twice by GCC 12
    // (a known coroutine miscompilation).
    std::function<clipboard_keeper::Values(X11ClipboardWorker&)> job =
        [copy = std::move(copy)](X11ClipboardWorker& w) { return w.copyToKeep(copy); };
    QCoro::Task<clipboard_keeper::Values> read =
        onWorker<clipboard_keeper::Values>(worker_, std::move(job), {});
    const auto values = co_await std::move(read);
    if (values.empty())
        co_return false;
    const int answer = clipboard_keeper::start(keeper_, values, {"--x11"});
    if (answer < 0)
        co_return false;
    const auto said = co_await wayland_pipes::readAll(answer, 256, limit, limit);
    co_return said.has_value() && std::string(said->begin(), said->end()) == "kept\n";
}

} // namespace tolvane
