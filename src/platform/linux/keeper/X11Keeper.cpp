// The X11 side of tolvane-clipboard-keeper: the copy served as the CLIPBOARD's owner until
// another client takes it (SelectionClear), large values in pieces (INCR).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/linux/x11/X11SelectionReply.h"
#include "platform/linux/keeper/Keeper.h"

namespace tolvane::clipboard_keeper {

namespace {

using Clock = std::chrono::steady_clock;
// A reader that deletes no piece for this long is given up on; its transfer's memory with it.
constexpr auto kReaderSilence = std::chrono::seconds(5);

// What a target is answered with. The type may differ from the target asked for, and the bytes
// belong to the Values passed to serveOnX11.
struct Offer {
    Atom type;
    const std::vector<std::uint8_t>* bytes;
};

// One value on its way in pieces. offset counts the bytes already written to the requestor's
// property, and lastPiece is when the latest write happened, which dropSilentReaders measures
// from.
struct Transfer {
    Atom type;
    const std::vector<std::uint8_t>* bytes;
    std::size_t offset = 0;
    Clock::time_point lastPiece;
};

// A requestor gone mid-transfer is no reason to end: its errors are ignored.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Owns the selection through an unmapped window. Call take first and serveUntilTaken only if it
// succeeded. Requests are answered from offers_, and values larger than chunk_ go on in
// transfers_, driven by the requestor's property deletions. The Values given to the constructor
// must outlive the object.
class X11Keeper {
public:
    X11Keeper(Display* display, const Values& values) : display_(display) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        // serverTime waits for a property event on this window, and without this mask it would
        // wait forever.
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = atom("CLIPBOARD");
        const long maxRequest = std::max(XExtendedMaxRequestSize(display_), XMaxRequestSize(display_));
        // Request sizes count units of four bytes, and 1024 bytes are left for the request around
        // the data. A maximum of 65535 units gives 262140 - 1024 = 261116 bytes; larger maxima are
        // capped at 262144. The extended size is 0 where the server lacks it, hence the larger of
        // the two above.
        chunk_ =
            std::min<std::size_t>(std::size_t{256} * 1024, static_cast<std::size_t>(maxRequest) * 4 - 1024);
        for (const auto& [name, bytes] : values) {
            // "TARGET" or "TARGET\0TYPE".
            const auto split = name.find('\0');
            // "TEXT\0UTF8_STRING" is offered as TEXT and answered with type UTF8_STRING; a name
            // without a NUL serves as both. If two names give the same target, emplace keeps the
            // first.
            const Atom target = atom(name.substr(0, split).c_str());
            const Atom type = split == std::string::npos ? target : atom(name.substr(split + 1).c_str());
            offers_.emplace(target, Offer{type, &bytes});
        }
    }

    bool take() {
        // A real server time is needed in place of CurrentTime: requests are checked against it
        // and TIMESTAMP reports it.
        ownedSince_ = serverTime();
        XSetSelectionOwner(display_, clipboard_, window_, ownedSince_);
        // XSetSelectionOwner reports no refusal, so the owner is asked for afterwards.
        return XGetSelectionOwner(display_, clipboard_) == window_;
    }

    void serveUntilTaken() {
        while (!done_) {
            // Empties Xlib's queue before sleeping. Events already read from the socket would not
            // wake poll, and a request could sit there unanswered. XPending also sends out
            // buffered requests.
            while (!done_ && XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                dispatch(event);
            }
            if (done_)
                break;
            dropSilentReaders();
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            // Without transfers there is nothing to time out, so it sleeps until the server
            // speaks. With some it wakes each second, so a silent reader is dropped soon after its
            // five seconds are over.
            if (poll(&fd, 1, transfers_.empty() ? -1 : 1000) < 0 && errno != EINTR)
                break;
            if (fd.revents & (POLLHUP | POLLERR))
                break;
        }
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    Time serverTime() {
        // A zero-length append to our own window comes back with the server's time.
        const Atom stamp = atom("TOLVANE_TIMESTAMP");
        // Appending nothing leaves the property's content alone but still raises a PropertyNotify,
        // which carries the time.
        XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        for (;;) {
            XWindowEvent(display_, window_, PropertyChangeMask, &event);
            if (event.xproperty.atom == stamp)
                return event.xproperty.time;
        }
    }

    void dispatch(XEvent& event) {
        switch (event.type) {
        case SelectionClear:
            if (event.xselectionclear.selection == clipboard_)
                done_ = true;
            break;
        case SelectionRequest:
            serve(event.xselectionrequest);
            break;
        case PropertyNotify:
            // Our own writes to a requestor's property raise PropertyNewValue. Reacting to those
            // would overwrite a piece before it was read.
            if (event.xproperty.state == PropertyDelete)
                continueTransfer(event.xproperty.window, event.xproperty.atom);
            break;
        default:
            break;
        }
    }

    // The reply starts as a refusal and names a property only once the answer has been written
    // there. The event must go out after the property is set, as the requestor reads it on being
    // told.
    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply = x11selection::refusalTo(request);
        const Atom property = x11selection::propertyFor(request);
        if (request.selection == clipboard_ && x11selection::askedWhileOwned(request, ownedSince_)) {
            // MULTIPLE needs a property from the requestor, because that is where its list of
            // pairs stands.
            if (request.target == atom("MULTIPLE") && request.property != None) {
                answerMultiple(request.requestor, property);
                reply.property = property;
            } else if (answer(request.requestor, request.target, property)) {
                reply.property = property;
            }
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    // Writes one target's value to the requestor's property and returns whether it could; false
    // leaves the caller to mark the refusal. Used both for single requests and for each pair of a
    // MULTIPLE.
    bool answer(Window requestor, Atom target, Atom property) {
        if (target == atom("TARGETS")) {
            // Xlib takes format 32 data as an array of long, even where long has 64 bits, so a
            // vector of 32-bit integers would be misread.
            std::vector<long> targets{static_cast<long>(atom("TARGETS")),
                                      static_cast<long>(atom("TIMESTAMP")),
                                      static_cast<long>(atom("MULTIPLE"))};
            for (const auto& [each, offer] : offers_)
                targets.push_back(static_cast<long>(each));
            XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets.data()),
                            static_cast<int>(targets.size()));
            return true;
        }
        if (target == atom("TIMESTAMP")) {
            long stamp = static_cast<long>(ownedSince_);
            XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&stamp), 1);
            return true;
        }
        const auto found = offers_.find(target);
        if (found == offers_.end())
            return false;
        const auto& bytes = *found->second.bytes;
        if (bytes.size() <= chunk_) {
            XChangeProperty(display_, requestor, property, found->second.type, 8, PropModeReplace,
                            bytes.data(), static_cast<int>(bytes.size()));
            return true;
        }
        // Too big for one request: handed over in pieces as the requestor deletes each.
        long size = static_cast<long>(bytes.size());
        // Selected before INCR is written: the requestor may delete the property at once, and that
        // deletion is what starts the first piece.
        XSelectInput(display_, requestor, PropertyChangeMask);
        XChangeProperty(display_, requestor, property, atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        // A new request for the same window and property replaces a transfer still under way
        // there.
        transfers_[{requestor, property}] = Transfer{found->second.type, &bytes, 0, Clock::now()};
        return true;
    }

    // The property holds pairs of target and destination property. Each is answered in turn, a
    // failed one gets None as its property, and the list is written back. With no PNG offered,
    // (TARGETS, A, image/png, B) comes back as (TARGETS, A, image/png, None).
    void answerMultiple(Window requestor, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, requestor, property, 0, 4096, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success)
            return;
        std::vector<unsigned long> pairs;
        if (format == 32 && data)
            pairs.assign(reinterpret_cast<unsigned long*>(data),
                         reinterpret_cast<unsigned long*>(data) + count);
        if (data)
            XFree(data);
        // Stopping at i + 1 ignores an unpaired last atom.
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
            if (pairs[i + 1] == None ||
                !answer(requestor, static_cast<Atom>(pairs[i]), static_cast<Atom>(pairs[i + 1])))
                pairs[i + 1] = None;
        XChangeProperty(display_, requestor, property, type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    }

    void continueTransfer(Window requestor, Atom property) {
        const auto found = transfers_.find({requestor, property});
        // Other deletions arrive here as well, such as that of the closing empty piece, whose
        // transfer is already erased.
        if (found == transfers_.end())
            return;
        auto& transfer = found->second;
        // The size reaches 0 once everything is sent, and that empty piece is how INCR marks the
        // end. With chunk_ at 262144, a value of 600000 bytes goes as 262144, 262144, 75712 and 0.
        const auto size = std::min(chunk_, transfer.bytes->size() - transfer.offset);
        XChangeProperty(display_, requestor, property, transfer.type, 8, PropModeReplace,
                        transfer.bytes->data() + transfer.offset, static_cast<int>(size));
        transfer.offset += size;
        transfer.lastPiece = Clock::now();
        if (size == 0)
            transfers_.erase(found);
        XFlush(display_);
    }

    void dropSilentReaders() {
        const auto now = Clock::now();
        std::erase_if(transfers_,
                      [now](const auto& each) { return now - each.second.lastPiece > kReaderSilence; });
    }

    Display* display_;
    Window window_ = None;
    Atom clipboard_ = None;
    Time ownedSince_ = CurrentTime;
    std::size_t chunk_ = 0;
    std::map<Atom, Offer> offers_;
    // Keyed by window and property, so one requestor can receive several large values at once
    // through MULTIPLE.
    std::map<std::pair<Window, Atom>, Transfer> transfers_;
    bool done_ = false;
};

} // namespace

int serveOnX11(const Values& values) {
    // Xlib's default handler ends the process on an error, so a requestor's vanished window would
    // take the clipboard copy with it.
    XSetErrorHandler(ignoreErrors);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        answer("not kept: no X display answers\n");
        return 1;
    }
    {
        X11Keeper keeper(display, values);
        if (!keeper.take()) {
            answer("not kept: the X server did not give us the clipboard\n");
            XCloseDisplay(display);
            return 1;
        }
        answer("kept\n");
        keeper.serveUntilTaken();
    }
    XCloseDisplay(display);
    return 0;
}

} // namespace tolvane::clipboard_keeper
