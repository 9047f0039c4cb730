// Reading another client's clipboard and taking ownership of ours.
#include <X11/Xatom.h>

#include <algorithm>
#include <stdexcept>

#include <string.h>
#include <unistd.h>

#include "platform/linux/x11/ClientProcess.h"
#include "platform/linux/x11/X11ClipboardWorker.h"
// After the worker: Qt before Xlib.
#include "platform/linux/x11/X11ClientProcess.h"

namespace tolvane {

namespace {

constexpr std::size_t kSnapshotLimit = 64u << 20; // a clipboard larger than this is not kept
constexpr auto kTypeTimeout = std::chrono::milliseconds(1000);

// Targets that describe the selection rather than hold its data.
bool isMetaTarget(const std::string& name) {
    static const char* const meta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                       "INSERT_SELECTION", "INSERT_PROPERTY", "CLIPBOARD_MANAGER"};
    for (const char* m : meta)
        if (name == m)
            return true;
    return false;
}

bool isTextTarget(const std::string& name) {
    return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name.rfind("text/plain", 0) == 0;
}

// A property's value as Xlib hands it over, overwritten before it is freed: it may be a secret
// read only to tell whose it is.
struct XData {
    unsigned char* p = nullptr;
    std::size_t size = 0;
    void holds(int format, unsigned long count) {
        size = count * (format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1);
    }
    ~XData() {
        if (p) {
            explicit_bzero(p, size);
            XFree(p);
        }
    }
};

} // namespace

Time X11ClipboardWorker::serverTime() {
    // A zero-length append to our own window comes back with the server's time.
    const Atom stamp = atom("TOLVANE_TIMESTAMP");
    XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    if (waitFor([&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == stamp;
        }, event, kTypeTimeout))
        return event.xproperty.time;
    return CurrentTime;
}

std::optional<X11ClipboardWorker::Raw> X11ClipboardWorker::fetch(Atom target) {
    const Atom property = atom("TOLVANE_SELECTION");
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, clipboard_, target, property, window_, CurrentTime);
    XEvent event;
    if (!waitFor([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window_; }, event,
                 kTypeTimeout))
        throw std::runtime_error("silent");
    if (event.xselection.property == None)
        return std::nullopt;
    Raw raw;
    unsigned long count = 0;
    unsigned long after = 0;
    XData data;
    if (XGetWindowProperty(display_, window_, property, 0, static_cast<long>(kSnapshotLimit / 4), True, AnyPropertyType,
                           &raw.type, &raw.format, &count, &after, &data.p) != Success)
        return std::nullopt;
    data.holds(raw.format, count);
    if (after > 0)
        throw std::runtime_error("oversized");
    if (raw.type != atom("INCR")) {
        if (raw.format == 8 && data.p)
            raw.bytes.assign(data.p, data.p + count);
        else if (raw.format == 32 && data.p)
            raw.items.assign(reinterpret_cast<unsigned long*>(data.p), reinterpret_cast<unsigned long*>(data.p) + count);
        return raw;
    }
    // Incremental: the owner writes piece after piece as we delete each.
    for (;;) {
        if (!waitFor([&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            }, event, kTypeTimeout))
            throw std::runtime_error("silent");
        XData piece;
        if (XGetWindowProperty(display_, window_, property, 0, static_cast<long>(kSnapshotLimit / 4), True,
                               AnyPropertyType, &raw.type, &raw.format, &count, &after, &piece.p) != Success)
            throw std::runtime_error("unreadable");
        piece.holds(raw.format, count);
        if (count == 0)
            return raw;
        if (raw.format == 8 && piece.p)
            raw.bytes.insert(raw.bytes.end(), piece.p, piece.p + count);
        if (raw.bytes.size() > kSnapshotLimit)
            throw std::runtime_error("oversized");
    }
}

std::optional<PasteboardSnapshot> X11ClipboardWorker::capture() {
    PasteboardSnapshot snapshot;
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None)
        return snapshot;
    PasteboardItemSnapshot item;
    // A marked text another connection of this very program serves is one of ours, not a secret.
    const bool foreignOwner =
        owner != window_ && serverRecordedProcess(display_, owner) != std::optional<pid_t>(::getpid());
    if (owner == window_) {
        for (const auto& [target, offer] : offered_) {
            const auto name = nameOf(target);
            item.values[name] = offer.bytes;
            if (offer.type != target)
                item.dataTypes[name] = nameOf(offer.type);
        }
    } else {
        try {
            const auto targets = fetch(atom("TARGETS"));
            if (!targets || targets->format != 32)
                return std::nullopt; // an owner that will not list its types cannot be kept whole
            const Atom hint = atom(passwordManagerHintType);
            const bool marked =
                std::find(targets->items.begin(), targets->items.end(), hint) != targets->items.end();
            if (marked && markedCopy_.empty() && foreignOwner) {
                // Another program's secret (the user's copy we served marked is the one marked
                // copy that is not): its mark says so, and the secret itself is not read.
                item.values[passwordManagerHintType] = {};
                snapshot.items.push_back(std::move(item));
                return snapshot;
            }
            std::size_t total = 0;
            for (const unsigned long target : targets->items) {
                const auto name = nameOf(static_cast<Atom>(target));
                if (name.empty() || isMetaTarget(name) || item.values.count(name))
                    continue;
                auto data = fetch(static_cast<Atom>(target));
                if (!data || data->format != 8)
                    continue; // refused, or not content
                total += data->bytes.size();
                if (total > kSnapshotLimit)
                    return std::nullopt;
                item.values[name] = std::move(data->bytes);
                if (data->type != static_cast<Atom>(target))
                    item.dataTypes[name] = nameOf(data->type);
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (item.values.count(passwordManagerHintType) && owner != window_) {
        if (isOurMarkedCopy(item.values)) {
            item.values.erase(passwordManagerHintType);
            item.dataTypes.erase(passwordManagerHintType);
        } else if (foreignOwner) {
            // Read only to tell it from ours: none of it is kept.
            PasteboardSnapshot secret{{std::move(item)}};
            forget(secret);
            item = PasteboardItemSnapshot{{{passwordManagerHintType, {}}}};
        }
    }
    if (!item.values.empty())
        snapshot.items.push_back(std::move(item));
    return snapshot;
}

bool X11ClipboardWorker::isOurMarkedCopy(
    const std::map<std::string, std::vector<std::uint8_t>>& values) const {
    // Whoever took our marked copy over (the compositor bridging it to Wayland, a manager) may
    // offer it under other type names, or fewer of them: it is ours when every type both offer
    // holds the same bytes, the text among them. A password manager's own secret shares no text.
    bool sharesText = false;
    for (const auto& [name, bytes] : values) {
        if (name == passwordManagerHintType)
            continue;
        if (const auto kept = markedCopy_.find(name); kept != markedCopy_.end() && kept->second != bytes)
            return false;
        if (!isTextTarget(name))
            continue;
        // A structured binding is not captured by name: clang before 16 refuses it.
        const auto& text = bytes;
        sharesText = sharesText || std::any_of(markedCopy_.begin(), markedCopy_.end(), [&](const auto& kept) {
                         return isTextTarget(kept.first) && kept.second == text;
                     });
    }
    return sharesText;
}

bool X11ClipboardWorker::take() {
    const Time now = serverTime();
    if (offered_.empty() && routes_.empty()) {
        XSetSelectionOwner(display_, clipboard_, None, now);
        owning_ = false;
        offeredIsOurs_ = false;
        XFlush(display_);
        return true;
    }
    const bool owned = owning_;
    XSetSelectionOwner(display_, clipboard_, window_, now);
    owning_ = XGetSelectionOwner(display_, clipboard_) == window_;
    // Taken again while we held it, it has been ours all along: a busy program's request,
    // stamped with the time of the Ctrl+V queued for it, is still for us to answer.
    if (!owned)
        ownedSince_ = now;
    announcedAt_ = now;
    if (!owning_) {
        offered_.clear();
        offeredIsOurs_ = false;
        routes_.clear();
        routedAt_.clear();
        routesRead_.clear();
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
    routes_[program] = textOffers(text);
    routesRead_.erase(program); // a new paste, not read yet
    // A helper the program starts from now on to paste with reads its text too.
    routedAt_.emplace(program, ticksSinceBoot());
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
    routesRead_.erase(program);
    if (!owning_ || !routes_.erase(program))
        return false;
    routedAt_.erase(program);
    // With nothing left to serve (the user's clipboard was empty) the clipboard is let go.
    if (routes_.empty() && offered_.empty())
        take();
    return true;
}

void X11ClipboardWorker::drainEvents() {
    XSync(display_, False);
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
}

PasteboardActivity X11ClipboardWorker::activity() {
    drainEvents();
    // Whether whoever took the clipboard keeps a text of ours alive or offers something new
    // is told by what it offers, read once for each change.
    if (!takers_.empty() && !owning_ && ownerTextCount_ != changeCount_) {
        ownerTextCount_ = changeCount_;
        ownerText_.reset();
        try {
            if (const auto text = fetch(atom("UTF8_STRING")); text && text->format == 8)
                ownerText_ = std::string(text->bytes.begin(), text->bytes.end());
        } catch (const std::exception&) {
            // A silent or oversized owner holds nothing of ours.
        }
    }
    std::optional<std::string> ownerText;
    if (!takers_.empty() && !owning_)
        ownerText = ownerText_;
    readersSeen_ = readers_.size();
    return PasteboardActivity{readers_, takers_, changeCount_, ownerText};
}

bool X11ClipboardWorker::restore(std::int64_t recordedChangeCount, const PasteboardSnapshot& snapshot) {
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
    const bool servedAlready = owning_ && routes_.empty() && !offeredIsOurs_ && same(offered_, offers);
    routes_.clear();
    routedAt_.clear();
    routesRead_.clear();
    offered_ = std::move(offers);
    offeredIsOurs_ = false;
    copyReadSinceRestore_ = false;
    return servedAlready || take();
}

} // namespace tolvane
