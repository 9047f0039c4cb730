// Taking ownership of our clipboard, and what it serves.
#include <X11/Xatom.h>

#include <algorithm>

#include "platform/linux/x11/ClientProcess.h"
#include "platform/linux/x11/X11ClipboardWorker.h"

namespace tolvane {

namespace {

// The server answers a round trip of our own at once; silent this long, it is gone.
constexpr auto kServerAnswer = std::chrono::milliseconds(1000);

} // namespace

Time X11ClipboardWorker::serverTime() {
    // A zero-length append to our own window comes back with the server's time.
    const Atom stamp = atom("TOLVANE_TIMESTAMP");
    XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    if (waitFor(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == stamp;
            },
            event, kServerAnswer))
        return event.xproperty.time;
    return CurrentTime;
}

std::optional<X11ClipboardWorker::CaptureStart> X11ClipboardWorker::startCapture() {
    CaptureStart start{std::nullopt, markedCopy_, routes_.startCapture()};
    if (XGetSelectionOwner(display_, selection_) != window_)
        return start;
    PasteboardItemSnapshot item;
    for (const auto& [target, offer] : offered_) {
        const auto name = nameOf(target);
        item.values[name] = offer.bytes;
        if (offer.type != target)
            item.dataTypes[name] = nameOf(offer.type);
    }
    start.ours = PasteboardSnapshot{};
    if (!item.values.empty())
        start.ours->items.push_back(std::move(item));
    return start;
}

bool X11ClipboardWorker::take(Time asOf) {
    Time now = asOf != CurrentTime ? asOf : serverTime();
    if (offered_.empty() && routedTexts_.empty()) {
        XSetSelectionOwner(display_, selection_, None, now);
        owning_ = false;
        offeredIsOurs_ = false;
        XFlush(display_);
        return true;
    }
    const bool owned = owning_;
    XSetSelectionOwner(display_, selection_, window_, now);
    Window owner = XGetSelectionOwner(display_, selection_);
    // Refused as of a past time with nobody holding it: what changed since was its owner going
    // (a program that quit), not a copy the user made, so there is nobody's copy to keep.
    if (owner == None && asOf != CurrentTime) {
        now = serverTime();
        XSetSelectionOwner(display_, selection_, window_, now);
        owner = XGetSelectionOwner(display_, selection_);
    }
    owning_ = owner == window_;
    // Taken again while we held it, it has been ours all along: a busy program's request,
    // stamped with the time of the Ctrl+V queued for it, is still for us to answer.
    if (!owned)
        ownedSince_ = now;
    announcedAt_ = now;
    if (!owning_) {
        offered_.clear();
        offeredIsOurs_ = false;
        forgetRoutes();
    }
    return owning_;
}

X11ClipboardWorker::Offers X11ClipboardWorker::textOffers(const std::string& text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const Atom utf8 = atom("UTF8_STRING");
    Offers offers{
        {utf8, {utf8, bytes}},
        {atom("text/plain;charset=utf-8"), {atom("text/plain;charset=utf-8"), bytes}},
        {atom("TEXT"), {utf8, bytes}},
    };
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        offers.emplace(XA_STRING, Offered{XA_STRING, bytes});
        offers.emplace(atom("text/plain"), Offered{atom("text/plain"), bytes});
    }
    // Offered with the text from the first moment: a manager reads a new clipboard at once.
    const std::string secret = passwordManagerHintValue;
    const Atom hint = atom(passwordManagerHintType);
    offers.emplace(hint, Offered{hint, std::vector<std::uint8_t>(secret.begin(), secret.end())});
    return offers;
}

X11ClipboardWorker::Offers X11ClipboardWorker::offersOf(const PasteboardSnapshot& snapshot) {
    Offers offers;
    for (const auto& item : snapshot.items) {
        for (const auto& [name, bytes] : item.values) {
            const Atom target = atom(name.c_str());
            const auto type = item.dataTypes.find(name);
            offers.emplace(target, Offered{type == item.dataTypes.end() ? target : atom(type->second.c_str()), bytes});
        }
    }
    return offers;
}

std::optional<std::int64_t> X11ClipboardWorker::startTracking(std::optional<std::uint64_t> replaced) {
    // Requests served while taking it were for what we offered before.
    tracking_ = false;
    if (!take())
        return std::nullopt;
    // A read nobody has looked at yet still tells whether its paste landed: it is kept for the
    // next look, however soon a new write follows it.
    // A program given a new text of its own read the one it replaces, which is no read of the new.
    readers_.erase(readers_.begin(),
                   readers_.begin() + static_cast<std::ptrdiff_t>(std::min(readersSeen_, readers_.size())));
    if (replaced)
        std::erase(readers_, *replaced);
    readersSeen_ = 0;
    takers_.clear();
    tracking_ = true;
    // Let the owner-change notice of our own write arrive before the count is read.
    drainEvents();
    return changeCount_;
}

std::optional<std::int64_t> X11ClipboardWorker::writeText(const std::string& text) {
    // Programs with a paste of their own pending keep reading it.
    offered_ = textOffers(text);
    offeredIsOurs_ = true;
    return startTracking();
}

std::optional<std::int64_t> X11ClipboardWorker::writeTextFor(const std::string& text, std::uint64_t program,
                                                             const std::optional<PasteboardSnapshot>& others) {
    routedTexts_[program] = textOffers(text);
    // A new paste, not read yet. A helper the program starts from now on to paste with reads its
    // text too.
    routes_.open(kind_, program, ticksSinceBoot());
    if (others || !owning_) {
        offered_ = others ? offersOf(*others) : Offers{};
        offeredIsOurs_ = false;
        markedCopy_.clear();
        if (others && !others->items.empty())
            markedCopy_ = others->items.front().values;
    }
    return startTracking(program);
}

bool X11ClipboardWorker::release(std::uint64_t program) {
    drainEvents();
    return endRoute(program);
}

bool X11ClipboardWorker::endRoute(std::uint64_t program) {
    routes_.close(kind_, program);
    if (!owning_ || !routedTexts_.erase(program))
        return false;
    // With nothing left to serve (the user's clipboard was empty) the clipboard is let go.
    if (routedTexts_.empty() && offered_.empty())
        take();
    return true;
}

void X11ClipboardWorker::forgetRoutes() {
    routes_.closeAll(kind_);
    routedTexts_.clear();
}

void X11ClipboardWorker::drainEvents() {
    XSync(display_, False);
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
}

X11ClipboardWorker::ActivityStart X11ClipboardWorker::startActivity() {
    drainEvents();
    readersSeen_ = readers_.size();
    ActivityStart start{PasteboardActivity{readers_, takers_, changeCount_, std::nullopt}, std::nullopt};
    if (takers_.empty() || owning_)
        return start;
    // Whether whoever took the clipboard keeps a text of ours alive or offers something new
    // is told by what it offers, read once for each change.
    if (ownerTextCount_ == changeCount_)
        start.activity.ownerText = ownerText_;
    else
        start.readOwnerText = routes_.startCapture();
    return start;
}

void X11ClipboardWorker::noteOwnerText(std::int64_t changeCount, const std::optional<std::string>& text) {
    // A read that finished after the clipboard changed hands again says nothing of the new owner.
    if (changeCount != changeCount_)
        return;
    ownerTextCount_ = changeCount;
    ownerText_ = text;
}

bool X11ClipboardWorker::restore(std::int64_t recordedChangeCount, const PasteboardSnapshot& snapshot) {
    // The time before the look at who took the clipboard: the copy is given back as of then, so a
    // copy the user makes after the look, while this thread waits for the server, is not taken
    // from them (the server refuses a taking older than theirs).
    const Time asOf = serverTime();
    drainEvents();
    // Whoever took the clipboard since that count owns it, whatever it holds: a copy of the
    // very words just pasted is the user's own as much as any other. The caller may name a
    // later count when it knows the taker held only our text for a clipboard manager.
    if (changeCount_ != recordedChangeCount)
        return false;
    tracking_ = false;
    readers_.clear();
    readersSeen_ = 0;
    auto offers = offersOf(snapshot);
    const auto same = [](const Offers& a, const Offers& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.first == y.first && x.second.type == y.second.type && x.second.bytes == y.second.bytes;
        });
    };
    // Every reader is served the user's copy already (each route ended at its user's input): the
    // clipboard is not taken anew, which would tell a program reading it for the user's own paste
    // right now that it changed hands mid-read, and Chromium then pastes nothing.
    const bool servedAlready = owning_ && routedTexts_.empty() && !offeredIsOurs_ && same(offered_, offers);
    forgetRoutes();
    offered_ = std::move(offers);
    offeredIsOurs_ = false;
    return servedAlready || take(asOf);
}

} // namespace tolvane
