#include "platform/linux/x11/X11ClipboardWorker.h"

#include "platform/linux/x11/ClientProcess.h"
#include "platform/linux/x11/X11ClientProcess.h"
#include "platform/linux/x11/X11Display.h"
#include "platform/linux/x11/X11SelectionReply.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <stdexcept>

namespace tolvane {

namespace {

// A clipboard manager copies everything we offer before we go; a silent one is not waited for.
constexpr auto kHandOverTimeout = std::chrono::milliseconds(3000);
// How long a compositor that read our copy is given, with no request of its own, to be through
// with its read before we take the clipboard away with us.
constexpr auto kCompositorQuiet = std::chrono::milliseconds(100);
// The longest each of the quit's waits on a compositor's reading may take of its limit.
constexpr auto kCompositorSettle = std::chrono::milliseconds(400);

} // namespace

X11ClipboardWorker::X11ClipboardWorker(PasteSelection kind) : kind_(kind) {
    if (pipe(wake_) != 0)
        return;
    std::promise<bool> ready;
    auto started = ready.get_future();
    X11Display::installErrorHandler();
    thread_ = std::thread([this, &ready] {
        display_ = XOpenDisplay(nullptr);
        int errorBase = 0;
        if (!display_ || !XFixesQueryExtension(display_, &fixesEvent_, &errorBase)) {
            ready.set_value(false);
            return;
        }
        // Xlib's default for a lost server ends the process from this thread, racing the main
        // thread's own end (Qt's, on its own connection) through the process's exit handlers.
        // The worker stops instead: whether the program goes on is the main thread's call.
        XSetIOErrorExitHandler(
            display_, [](Display*, void* worker) { static_cast<X11ClipboardWorker*>(worker)->lost_ = true; },
            this);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        selection_ = atom(kind_ == PasteSelection::primary ? "PRIMARY" : "CLIPBOARD");
        XFixesSelectSelectionInput(display_, window_, selection_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        const long maxRequest = std::max(XExtendedMaxRequestSize(display_), XMaxRequestSize(display_));
        chunk_ = std::min<std::size_t>(std::size_t{256} * 1024, static_cast<std::size_t>(maxRequest) * 4 - 1024);
        // Every client's resource identifiers share the bits outside this mask (the server
        // hands each connection its own base), which is what tells one program's windows.
        resourceMask_ = reinterpret_cast<_XPrivDisplay>(display_)->private4;
        selectRawInput();
        XFlush(display_);
        running_ = true;
        ready.set_value(true);
        run();
        std::deque<std::function<void()>> left;
        {
            std::lock_guard guard(jobsLock_);
            running_ = false;
            left.swap(jobs_);
        }
        if (lost_) {
            // A job posted before a lost connection still answers its caller, who may be waiting
            // on it: each of its requests fails at once.
            for (auto& job : left)
                job();
        } else {
            // Nobody asked at their quit (a pasteboard let go without one): a Wayland session is
            // taken as one whose compositor keeps what it reads.
            if (!handOverAsked_)
                handOverToManager(kHandOverTimeout, std::getenv("WAYLAND_DISPLAY") != nullptr);
            XDestroyWindow(display_, window_);
        }
        XCloseDisplay(display_);
    });
    started.wait();
}

X11ClipboardWorker::~X11ClipboardWorker() {
    quit_ = true;
    if (wake_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

bool X11ClipboardWorker::post(std::function<void()> job) {
    {
        std::lock_guard guard(jobsLock_);
        if (!running_)
            return false;
        jobs_.push_back(std::move(job));
    }
    const char byte = 1;
    return ::write(wake_[1], &byte, 1) == 1;
}

Atom X11ClipboardWorker::atom(const char* name) { return XInternAtom(display_, name, False); }

std::string X11ClipboardWorker::nameOf(Atom a) {
    char* name = XGetAtomName(display_, a);
    std::string result = name ? name : "";
    if (name)
        XFree(name);
    return result;
}

void X11ClipboardWorker::run() {
    while (!quit_ && !lost_) {
        // Jobs before requests: the key monitor's word that a route ended came from an input
        // that the read it leads to follows.
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard guard(jobsLock_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs)
            job();
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            dispatch(event);
        }
        {
            std::lock_guard guard(jobsLock_);
            if (!jobs_.empty())
                continue;
        }
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Once a paste's reads have been quiet a moment, the clipboard is taken anew, the route
        // kept: a program that keeps what it read until the clipboard changes hands (Chromium)
        // then reads it again for the user's own paste, by when their input has ended the route.
        int wait = -1;
        if (const auto quietIn = routes_.untilReadsQuiet()) {
            if (*quietIn <= std::chrono::milliseconds::zero()) {
                if (owning_)
                    take();
                continue;
            }
            wait = static_cast<int>(quietIn->count());
        }
        poll(fds, 2, wait);
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            [[maybe_unused]] const auto n = ::read(wake_[0], buffer, sizeof buffer);
        }
    }
}

void X11ClipboardWorker::dispatch(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == inputOpcode_) {
        if (XGetEventData(display_, &event.xcookie)) {
            handleRawInput(event.xcookie.evtype, event.xcookie.data);
            XFreeEventData(display_, &event.xcookie);
        }
        return;
    }
    if (event.type == fixesEvent_ + XFixesSelectionNotify) {
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notify.selection == selection_ && notify.owner != window_) {
            ++changeCount_;
            if (tracking_ && takers_.size() < kActivityLimit)
                takers_.push_back(programOf(notify.owner));
        }
        return;
    }
    switch (event.type) {
    case SelectionRequest:
        serve(event.xselectionrequest);
        break;
    case SelectionClear:
        if (event.xselectionclear.selection == selection_) {
            owning_ = false;
            offered_.clear();
            offeredIsOurs_ = false;
            forgetRoutes();
        }
        break;
    case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) {
            if (copyAwaitingTake_ == std::make_pair(event.xproperty.window, event.xproperty.atom))
                copyAwaitingTake_.reset();
            continueTransfer(event.xproperty.window, event.xproperty.atom);
        }
        break;
    default:
        break;
    }
}

std::uint64_t X11ClipboardWorker::programOf(XID resource) {
    if (const auto pid = serverRecordedProcess(display_, resource))
        return client_program::ofProcess(*pid);
    // Every client's resource identifiers share the bits outside this mask (the server hands
    // each connection its own base).
    return client_program::ofConnection(resource & ~resourceMask_);
}

std::optional<std::uint64_t> X11ClipboardWorker::routeOf(std::uint64_t reader) {
    if (routedTexts_.empty())
        return std::nullopt;
    std::optional<ProcessFacts> facts;
    if (const auto pid = client_program::processOf(reader); pid && !routedTexts_.count(reader))
        facts = readProcessFacts(*pid);
    return routedProgram(reader, facts, routes_.stamps(kind_));
}

void X11ClipboardWorker::serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply = x11selection::refusalTo(request);
    const Atom property = x11selection::propertyFor(request);
    const bool ours = owning_ && request.selection == selection_ &&
                      x11selection::askedWhileOwned(request, ownedSince_);
    if (ours) {
        // Who asks is looked up now: a short-lived reader is gone by the time anyone else looks.
        const auto reader = programOf(request.requestor);
        if (request.target == atom("MULTIPLE") && request.property != None) {
            answerMultiple(request.requestor, property, reader);
            reply.property = property;
        } else if (answer(request.requestor, request.target, property, reader)) {
            reply.property = property;
        }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
}

bool X11ClipboardWorker::answer(Window requestor, Atom target, Atom property, std::uint64_t reader) {
    // Asking which types we offer, since when, or whether the text is a secret reads
    // nothing of the text itself.
    const Atom hint = atom(passwordManagerHintType);
    const bool isDescription = target == atom("TARGETS") || target == atom("TIMESTAMP") || target == hint;
    // A program we pasted into reads that paste's text; every other reader, whatever window it
    // asks through, gets what the user had copied. While a paste is pending the user's copy
    // too is marked as a secret, so a clipboard manager neither records it again nor takes
    // the clipboard over, which would hand the pending target the user's copy.
    auto routed = routeOf(reader);
    const auto route = routed ? routedTexts_.find(*routed) : routedTexts_.end();
    if (route == routedTexts_.end())
        routed.reset();
    const Offers& offers = routed ? route->second : offered_;
    const bool servesOurs = routed || offeredIsOurs_;
    const std::string secret = passwordManagerHintValue;
    const Offered secretHint{hint, std::vector<std::uint8_t>(secret.begin(), secret.end())};
    const Offered* offer = nullptr;
    if (const auto found = offers.find(target); found != offers.end())
        offer = &found->second;
    else if (target == hint && !routedTexts_.empty() && !offers.empty())
        offer = &secretHint;
    if (target == atom("TARGETS")) {
        std::vector<long> targets{static_cast<long>(atom("TARGETS")), static_cast<long>(atom("TIMESTAMP"))};
        for (const auto& [each, offered] : offers)
            targets.push_back(static_cast<long>(each));
        if (!routedTexts_.empty() && !offers.empty() && !offers.count(hint))
            targets.push_back(static_cast<long>(hint));
        XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        return true;
    }
    if (target == atom("TIMESTAMP")) {
        long stamp = static_cast<long>(announcedAt_);
        XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&stamp), 1);
        return true;
    }
    if (!offer)
        return false;
    const auto& bytes = offer->bytes;
    if (bytes.size() <= chunk_) {
        XChangeProperty(display_, requestor, property, offer->type, 8, PropModeReplace, bytes.data(),
                        static_cast<int>(bytes.size()));
        if (!servesOurs && !isDescription)
            noteCopyRead(requestor, property);
    } else {
        // Too big for one request: hand it over in pieces as the requestor deletes each.
        long size = static_cast<long>(bytes.size());
        XSelectInput(display_, requestor, PropertyChangeMask);
        XChangeProperty(display_, requestor, property, atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers_[{requestor, property}] = Transfer{offer->type, bytes, 0};
    }
    if (servesOurs && tracking_ && readers_.size() < kActivityLimit && !isDescription)
        readers_.push_back(routed ? *routed : reader);
    if (routed && !isDescription)
        routes_.noteRead(kind_, *routed);
    return true;
}

void X11ClipboardWorker::answerMultiple(Window requestor, Atom property, std::uint64_t reader) {
    // Clipboard managers save a clipboard by asking for all its types at once.
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, requestor, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return;
    std::vector<unsigned long> pairs;
    if (format == 32 && data)
        pairs.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
        if (pairs[i + 1] == None || !answer(requestor, static_cast<Atom>(pairs[i]), static_cast<Atom>(pairs[i + 1]), reader))
            pairs[i + 1] = None;
    XChangeProperty(display_, requestor, property, type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
}

bool X11ClipboardWorker::handOverToManager(std::chrono::milliseconds limit, bool compositorKeepsItsRead) {
    handOverAsked_ = true;
    // Only the user's own copy outlives us: a text of ours, or one routed to a program, goes. A
    // clipboard manager keeps the clipboard only.
    if (kind_ != PasteSelection::clipboard || !owning_ || offered_.empty() || offeredIsOurs_ || !routedTexts_.empty())
        return false;
    const Atom manager = atom("CLIPBOARD_MANAGER");
    const bool hasManager = XGetSelectionOwner(display_, manager) != None;
    // Under mutter and Weston our clipboard lives on only in the copy the compositor reads of it,
    // a moment after we take the clipboard: leaving before that read leaves every program
    // nothing, or the text of ours it read last. That read is waited for whoever holds the
    // manager's selection: Weston's own X side holds it and answers a save at once, before it
    // has read a byte. (KWin and sway need not read our X clipboard at all, and keep nothing of
    // it: there our keeper serves the copy on the Wayland clipboard.)
    if (!compositorKeepsItsRead && !hasManager)
        return false;
    const auto deadline = routes_.now() + limit;
    const auto left = [this, deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - routes_.now());
    };
    XEvent event;
    const auto any = [](const XEvent&) { return true; };
    // Answers what the compositor asks until it has asked nothing for a moment, or `within` is
    // over: the user's keys and pointer do not count.
    const auto answerUntilQuiet = [&](std::chrono::milliseconds within) {
        const auto by = routes_.now() + std::min(within, left());
        const auto asks = [](const XEvent& e) { return e.type == SelectionRequest || e.type == PropertyNotify; };
        for (;;) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(by - routes_.now());
            if (rest.count() <= 0 || !waitFor(asks, event, std::min(kCompositorQuiet, rest)))
                return;
            dispatch(event);
        }
    };
    if (compositorKeepsItsRead) {
        // What the compositor read earlier is no proof of what it keeps: Weston loses its read of
        // a copy when a paste reads the clipboard at the same moment, and a copy given back to
        // readers all served it already was not announced anew. Announced again as of our last
        // taking, the copy is read afresh; a copy another program made since stays theirs, as
        // the server refuses a taking older than the last. Not while the compositor still reads
        // the copy just given back: Weston answers both reads into one property, and kept the
        // list of our types as the copy.
        answerUntilQuiet(kCompositorSettle);
        XSetSelectionOwner(display_, selection_, window_, announcedAt_);
        if (XGetSelectionOwner(display_, selection_) != window_)
            return false;
        copyReadSinceAnnounced_ = false;
        copyAwaitingTake_.reset();
        while (!copyReadSinceAnnounced_) {
            if (left().count() <= 0 || !waitFor(any, event, left()))
                return false;
            dispatch(event);
        }
        // mutter and Weston keep what they read only once they have taken it off the property
        // we answered into, and a few turns of their own loops after that: gone before then, we
        // leave them nothing to keep, and every program an empty clipboard. Requests are
        // answered on until the compositor has taken its read and been quiet a moment.
        const auto takenBy = routes_.now() + std::min(kCompositorSettle, left());
        while (copyAwaitingTake_ && routes_.now() < takenBy &&
               waitFor(any, event, std::chrono::duration_cast<std::chrono::milliseconds>(takenBy - routes_.now())))
            dispatch(event);
        answerUntilQuiet(kCompositorSettle);
    }
    if (!hasManager)
        return true;
    XConvertSelection(display_, manager, atom("SAVE_TARGETS"), None, window_, serverTime());
    // The manager reads every target (MULTIPLE included) while we wait, then answers.
    return left().count() > 0 &&
           waitFor([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.selection == manager; },
                   event, left());
}

std::map<std::string, std::vector<std::uint8_t>>
X11ClipboardWorker::copyToKeep(const std::optional<PasteboardSnapshot>& copy) {
    drainEvents();
    std::map<std::string, std::vector<std::uint8_t>> values;
    // The keeper serves the clipboard only.
    if (kind_ != PasteSelection::clipboard)
        return values;
    if (!copy && (!owning_ || offeredIsOurs_ || !routedTexts_.empty()))
        return values;
    for (const auto& [target, offer] : copy ? offersOf(*copy) : offered_) {
        auto name = nameOf(target);
        if (offer.type != target)
            name += '\0' + nameOf(offer.type);
        values.emplace(std::move(name), offer.bytes);
    }
    return values;
}

void X11ClipboardWorker::noteCopyRead(Window requestor, Atom property) {
    copyReadSinceAnnounced_ = true;
    if (!handOverAsked_)
        return;
    XSelectInput(display_, requestor, PropertyChangeMask);
    copyAwaitingTake_ = std::make_pair(requestor, property);
}

void X11ClipboardWorker::continueTransfer(Window requestor, Atom property) {
    const auto found = transfers_.find({requestor, property});
    if (found == transfers_.end())
        return;
    auto& transfer = found->second;
    const auto size = std::min(chunk_, transfer.bytes.size() - transfer.offset);
    XChangeProperty(display_, requestor, property, transfer.type, 8, PropModeReplace,
                    transfer.bytes.data() + transfer.offset, static_cast<int>(size));
    transfer.offset += size;
    if (size == 0) {
        transfers_.erase(found);
        if (routedTexts_.empty() && !offeredIsOurs_)
            noteCopyRead(requestor, property);
    }
    XFlush(display_);
}

bool X11ClipboardWorker::waitFor(const std::function<bool(const XEvent&)>& match, XEvent& out,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = routes_.now() + timeout;
    XFlush(display_);
    for (;;) {
        while (XPending(display_)) {
            XNextEvent(display_, &out);
            if (match(out))
                return true;
            dispatch(out);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - routes_.now());
        if (left.count() <= 0 || lost_)
            return false;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
}

} // namespace tolvane
