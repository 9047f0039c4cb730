#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/async/Resolution.h"
#include "platform/PasteRoutePolicy.h"
#include "platform/PasteboardPort.h"
#include "platform/linux/wayland/ClipboardKeeper.h"

namespace tolvane {

class X11ClipboardWorker;
class X11SelectionReader;

// The X11 CLIPBOARD selection, served and read by a thread of our own with its own
// connection, so a slow or silent owner never stalls the main thread and our clipboard
// keeps answering the target application while the main thread waits for the paste.
// XFixes reports every change of owner; only other clients' changes move the count.
class X11Pasteboard final : public PasteboardPort {
public:
    // The primary selection is served the same way (what a middle click and xterm's Shift+Insert
    // paste); no keeper serves it after us.
    explicit X11Pasteboard(ClipboardKeeperRoad keeper = {}, PasteSelection selection = PasteSelection::clipboard);
    ~X11Pasteboard() override;

    Capability probe() override;
    QCoro::Task<std::optional<PasteboardSnapshot>> capture(std::stop_token token) override;
    QCoro::Task<std::optional<std::int64_t>> writeText(std::string text) override;
    QCoro::Task<std::optional<std::int64_t>> writeTextFor(std::string text, std::uint64_t program,
                                                          std::optional<PasteboardSnapshot> others) override;
    QCoro::Task<void> release(std::uint64_t program) override;
    void endRouteOnInput(std::uint64_t program, UserInput input) override;
    QCoro::Task<bool> restore(std::int64_t recordedChangeCount, PasteboardSnapshot snapshot) override;
    QCoro::Task<PasteboardActivity> activity() override;
    QCoro::Task<std::uint64_t> programOf(std::uint32_t window) override;
    QCoro::Task<bool> handOverToManager(std::chrono::milliseconds limit, bool compositorKeepsItsRead) override;
    // Where no clipboard manager kept it, `tolvane-clipboard-keeper --x11` serves it after us.
    QCoro::Task<bool> keepAfterQuit(std::optional<PasteboardSnapshot> copy,
                                    std::chrono::milliseconds limit) override;

private:
    std::shared_ptr<X11ClipboardWorker> worker_;
    ClipboardKeeperRoad keeper_;
    PasteSelection selection_;
    // Captures of another program's copy under way, each on a thread of its own that ends within
    // the capture's budget; the last ones are waited for when the pasteboard goes.
    struct Reading {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Reading> reading_;
    // The last read of a new owner's text (`activity`), settled once it ended. An owner serves
    // one reader at a time: a capture or another look waits for it rather than share the owner
    // with it (a copy too large to take would hold both up past their budgets).
    std::shared_ptr<Resolution<>> ownerTextRead_;
    QCoro::Task<void> ownerTextReadEnded();
    // `read` on a thread and a connection of its own to the selection (`reading_`).
    template <class T> QCoro::Task<T> readSelection(std::function<T(X11SelectionReader&)> read);
};

} // namespace tolvane
