#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Qt before Xlib: Xlib defines macros (Bool, Status) that Qt headers refuse to follow.
#include "platform/PasteRoutePolicy.h"
#include "platform/PasteboardPort.h"

#include <X11/Xlib.h>

namespace tolvane {

// The thread behind X11Pasteboard, serving one selection. Everything but post() runs on that
// thread.
class X11ClipboardWorker {
public:
    explicit X11ClipboardWorker(PasteSelection kind = PasteSelection::clipboard);
    ~X11ClipboardWorker();

    bool running() const { return running_.load(); }
    bool post(std::function<void()> job);

    // A capture's first step: what we serve, when the clipboard is ours; else what reading
    // another owner's copy (on a connection of its own, `X11SelectionReader`) needs from here.
    struct CaptureStart {
        std::optional<PasteboardSnapshot> ours;
        std::map<std::string, std::vector<std::uint8_t>> markedCopy;
        PasteRoutePolicy::CaptureBudget budget;
    };
    std::optional<CaptureStart> startCapture();
    std::optional<std::int64_t> writeText(const std::string& text);
    std::optional<std::int64_t> writeTextFor(const std::string& text, std::uint64_t program,
                                             const std::optional<PasteboardSnapshot>& others);
    bool release(std::uint64_t program);
    // The user's input in `program` seen elsewhere (the key monitor): ends its route if read.
    void endRouteOnInput(std::uint64_t program, UserInput input);
    bool restore(std::int64_t recordedChangeCount, const PasteboardSnapshot& snapshot);
    // What `PasteboardPort::activity` reports, but for the text of an owner that took the
    // clipboard since: when that text is not known yet for this change, `readOwnerText` holds the
    // budget to read it in, on a connection of its own (`X11SelectionReader`), never on this
    // thread, which goes on serving readers; `noteOwnerText` keeps what was read.
    struct ActivityStart {
        PasteboardActivity activity;
        std::optional<PasteRoutePolicy::CaptureBudget> readOwnerText;
    };
    ActivityStart startActivity();
    void noteOwnerText(std::int64_t changeCount, const std::optional<std::string>& text);
    // The program of the client that created `resource`, asked of the server now.
    std::uint64_t programOf(XID resource);
    // Quitting: a clipboard manager, where one runs, is asked to keep the user's copy we serve
    // (SAVE_TARGETS); true once it said it has. Where the compositor keeps its own read of our
    // clipboard, that read comes first. Waits at most `limit`, serving readers meanwhile.
    bool handOverToManager(std::chrono::milliseconds limit, bool compositorKeepsItsRead);
    // What a keeper is to serve after us: `copy`, or when absent the user's copy we serve now
    // (nothing while a text of ours is served); each type named "TARGET\0TYPE" where its data
    // is offered as another type.
    std::map<std::string, std::vector<std::uint8_t>>
    copyToKeep(const std::optional<PasteboardSnapshot>& copy);

private:
    struct Offered {
        Atom type;
        std::vector<std::uint8_t> bytes;
    };
    struct Transfer {
        Atom type;
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
    };

    void run();
    void dispatch(XEvent& event);
    void serve(const XSelectionRequestEvent& request);
    // Puts one target's answer for `program` into the requestor's property; false when the
    // target is not one we hold.
    bool answer(Window requestor, Atom target, Atom property, std::uint64_t reader);
    void answerMultiple(Window requestor, Atom property, std::uint64_t reader);
    // The user's key presses and clicks, raw, on this connection: the server sends them here
    // before the window they go to sees them, so before any read they lead to. Absent XInput2,
    // only the key monitor's word (`endRouteOnInput`) ends a route.
    void selectRawInput();
    void handleRawInput(int type, const void* data);
    void endRoutesOnInput(std::uint64_t program, UserInput input);
    // `program` is served what every other reader is from now on.
    bool endRoute(std::uint64_t program);
    // No program is served a text of its own any more (the clipboard is someone else's, or the
    // user's copy is back for everyone).
    void forgetRoutes();
    // The program whose text `reader` is served, when one is routed to it.
    std::optional<std::uint64_t> routeOf(std::uint64_t reader);
    void continueTransfer(Window requestor, Atom property);
    // The user's copy was read in full into `property` of `requestor`.
    void noteCopyRead(Window requestor, Atom property);
    void drainEvents();
    // Waits (serving others meanwhile) for an event `match` accepts; false after `timeout`.
    bool waitFor(const std::function<bool(const XEvent&)>& match, XEvent& out,
                 std::chrono::milliseconds timeout);
    using Offers = std::map<Atom, Offered>;
    Offers textOffers(const std::string& text);
    Offers offersOf(const PasteboardSnapshot& snapshot);
    // Owns the clipboard for what `offered_` and `routedTexts_` hold, or lets it go when both
    // are empty, as of `asOf` (the server's time now when none is given): the server refuses a
    // taking older than the last change of owner, so whoever took it since keeps it.
    bool take(Time asOf = CurrentTime);
    std::optional<std::int64_t> startTracking(std::optional<std::uint64_t> replaced = std::nullopt);
    Time serverTime();
    Atom atom(const char* name);
    std::string nameOf(Atom atom);

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> quit_{false};
    // The X server went away under the connection (Xwayland restarted, the session ending).
    std::atomic<bool> lost_{false};
    int wake_[2] = {-1, -1};
    std::mutex jobsLock_;
    std::deque<std::function<void()>> jobs_;

    Display* display_ = nullptr;
    Window window_ = None;
    int fixesEvent_ = 0;
    const PasteSelection kind_;
    Atom selection_ = None;
    // What a reader is served: its program's own text where it has one, `offered_` otherwise.
    Offers offered_;
    bool offeredIsOurs_ = false; // `offered_` is a text of ours, not the user's copy
    // Which programs are served a text of their own, and until when; the text each is served.
    PasteRoutePolicy routes_;
    std::map<std::uint64_t, Offers> routedTexts_;
    int inputOpcode_ = -1; // XInput2's, where the server has it
    // The user's copy as we last served it marked as a secret: a program that takes it over,
    // mark and all, hands back the user's copy, not a secret.
    std::map<std::string, std::vector<std::uint8_t>> markedCopy_;
    bool owning_ = false;
    // The quit has asked already, within its own limit, whatever the answer: the thread's end
    // does not ask again (a manager or compositor that stayed silent then would only hold the
    // end up).
    bool handOverAsked_ = false;
    // Someone has read the user's copy in full since the quit announced it again: under mutter
    // and Weston that is the compositor keeping it for when we are gone.
    bool copyReadSinceAnnounced_ = false;
    // The property the quit's last such read was answered into, until its reader deletes it, as
    // every reader does with what it read: only then has the compositor the copy in hand.
    std::optional<std::pair<Window, Atom>> copyAwaitingTake_;
    Time ownedSince_ = CurrentTime;
    Time announcedAt_ = CurrentTime; // our last taking, as TIMESTAMP answers: what we serve changed then
    std::int64_t changeCount_ = 0;
    std::size_t chunk_ = 0;
    std::map<std::pair<Window, Atom>, Transfer> transfers_;
    // Since our last write: who was served a text of ours, who took the clipboard after it.
    static constexpr std::size_t kActivityLimit = 256;
    bool tracking_ = false; // from a text write until the next restore
    std::vector<std::uint64_t> readers_;
    std::size_t readersSeen_ = 0; // how many of `readers_` the last look reported
    std::vector<std::uint64_t> takers_;
    // What the owner that took the clipboard from us offers as text, read once per change.
    std::optional<std::string> ownerText_;
    std::int64_t ownerTextCount_ = -1;
    std::uint64_t resourceMask_ = 0;
};

} // namespace tolvane
