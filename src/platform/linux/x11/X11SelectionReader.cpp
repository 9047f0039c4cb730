#include "platform/linux/x11/X11SelectionReader.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/Log.h"
#include "platform/linux/x11/X11ClientProcess.h"
#include "platform/linux/x11/X11Display.h"

namespace tolvane {

namespace {

// Targets that describe the selection rather than hold its data.
bool isMetaTarget(const std::string& name) {
    static const char* const meta[] = {"TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
                                       "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "CLIPBOARD_MANAGER"};
    return std::any_of(std::begin(meta), std::end(meta), [&name](const char* m) { return name == m; });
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

// `values` is the user's copy as we served it marked as a secret, taken over by another.
// Whoever took it over (the compositor bridging it to Wayland, a manager) may offer it under
// other type names, or fewer of them: it is ours when every type both offer holds the same
// bytes, the text among them. A password manager's own secret shares no text.
bool isOurMarkedCopy(const std::map<std::string, std::vector<std::uint8_t>>& values,
                     const std::map<std::string, std::vector<std::uint8_t>>& markedCopy) {
    bool sharesText = false;
    for (const auto& [name, bytes] : values) {
        if (name == passwordManagerHintType)
            continue;
        if (const auto kept = markedCopy.find(name); kept != markedCopy.end() && kept->second != bytes)
            return false;
        if (!isTextTarget(name))
            continue;
        // A structured binding is not captured by name: clang before 16 refuses it.
        const auto& text = bytes;
        sharesText = sharesText || std::any_of(markedCopy.begin(), markedCopy.end(), [&](const auto& kept) {
                         return isTextTarget(kept.first) && kept.second == text;
                     });
    }
    return sharesText;
}

} // namespace

X11SelectionReader::X11SelectionReader(const char* selection) {
    X11Display::installErrorHandler();
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return;
    // A lost server fails this reader's waits instead of ending the process from this thread.
    XSetIOErrorExitHandler(
        display_, [](Display*, void* reader) { static_cast<X11SelectionReader*>(reader)->lost_ = true; },
        this);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    selection_ = atom(selection);
    property_ = atom("TOLVANE_SELECTION");
}

X11SelectionReader::~X11SelectionReader() {
    if (!display_)
        return;
    if (!lost_)
        XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

Atom X11SelectionReader::atom(const char* name) const {
    return XInternAtom(display_, name, False);
}

std::string X11SelectionReader::nameOf(Atom a) const {
    char* name = XGetAtomName(display_, a);
    std::string result = name ? name : "";
    if (name)
        XFree(name);
    return result;
}

bool X11SelectionReader::waitFor(int type, Atom about, XEvent& out,
                                 const PasteRoutePolicy::CaptureBudget& budget) {
    XFlush(display_);
    for (;;) {
        while (!lost_ && XPending(display_)) {
            XNextEvent(display_, &out);
            // An answer an owner gave too late for an earlier request is no answer to this one.
            if (type == SelectionNotify && out.type == SelectionNotify && out.xselection.target == about)
                return true;
            if (type == PropertyNotify && out.type == PropertyNotify && out.xproperty.atom == about &&
                out.xproperty.state == PropertyNewValue)
                return true;
        }
        if (lost_ || budget.spent())
            return false;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(budget.left().count()));
    }
}

std::optional<X11SelectionReader::Raw>
X11SelectionReader::fetch(Atom target, const PasteRoutePolicy::CaptureBudget& budget) {
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, selection_, target, property_, window_, CurrentTime);
    XEvent event;
    if (!waitFor(SelectionNotify, target, event, budget))
        throw OverBudget{};
    if (event.xselection.property == None)
        return std::nullopt;
    const long limit = static_cast<long>(PasteRoutePolicy::kCopyLimit / 4);
    Raw raw;
    unsigned long count = 0;
    unsigned long after = 0;
    XData data;
    if (XGetWindowProperty(display_, window_, property_, 0, limit, True, AnyPropertyType, &raw.type,
                           &raw.format, &count, &after, &data.p) != Success)
        return std::nullopt;
    data.holds(raw.format, count);
    if (after > 0)
        throw Unusable{};
    if (raw.type != atom("INCR")) {
        if (raw.format == 8 && data.p)
            raw.bytes.assign(data.p, data.p + count);
        else if (raw.format == 32 && data.p)
            raw.items.assign(reinterpret_cast<unsigned long*>(data.p),
                             reinterpret_cast<unsigned long*>(data.p) + count);
        return raw;
    }
    // Incremental: the owner writes piece after piece as we delete each.
    for (;;) {
        if (!waitFor(PropertyNotify, property_, event, budget))
            throw OverBudget{};
        XData piece;
        if (XGetWindowProperty(display_, window_, property_, 0, limit, True, AnyPropertyType, &raw.type,
                               &raw.format, &count, &after, &piece.p) != Success)
            throw Unusable{};
        piece.holds(raw.format, count);
        if (count == 0)
            return raw;
        if (raw.format == 8 && piece.p)
            raw.bytes.insert(raw.bytes.end(), piece.p, piece.p + count);
        if (!PasteRoutePolicy::CaptureBudget::fits(raw.bytes.size()))
            throw Unusable{};
    }
}

std::optional<PasteboardSnapshot>
X11SelectionReader::readCopy(const PasteRoutePolicy::CaptureBudget& budget,
                             const std::map<std::string, std::vector<std::uint8_t>>& markedCopy) {
    if (!ready())
        return std::nullopt;
    PasteboardSnapshot snapshot;
    const Window owner = XGetSelectionOwner(display_, selection_);
    if (owner == None)
        return snapshot;
    PasteboardItemSnapshot item;
    // A marked text another connection of this very program serves is one of ours, not a secret.
    const bool foreignOwner = serverRecordedProcess(display_, owner) != std::optional<pid_t>(::getpid());
    std::size_t offered = 0;
    try {
        const auto targets = fetch(atom("TARGETS"), budget);
        if (!targets || targets->format != 32)
            return std::nullopt; // an owner that will not list its types cannot be kept whole
        const Atom hint = atom(passwordManagerHintType);
        const bool marked =
            std::find(targets->items.begin(), targets->items.end(), hint) != targets->items.end();
        if (marked && markedCopy.empty() && foreignOwner) {
            // Another program's secret (the user's copy we served marked is the one marked copy
            // that is not): its mark says so, and the secret itself is not read.
            item.values[passwordManagerHintType] = {};
            snapshot.items.push_back(std::move(item));
            return snapshot;
        }
        std::vector<std::pair<Atom, std::string>> wanted;
        for (const unsigned long target : targets->items) {
            auto name = nameOf(static_cast<Atom>(target));
            const bool listed = std::any_of(wanted.begin(), wanted.end(),
                                            [&name](const auto& each) { return each.second == name; });
            if (!name.empty() && !isMetaTarget(name) && !listed)
                wanted.emplace_back(static_cast<Atom>(target), std::move(name));
        }
        offered = wanted.size();
        std::size_t total = 0;
        for (const auto& [target, name] : wanted) {
            auto data = fetch(target, budget);
            if (!data || data->format != 8)
                continue; // refused, or not content
            total += data->bytes.size();
            if (!PasteRoutePolicy::CaptureBudget::fits(total))
                return std::nullopt;
            item.values[name] = std::move(data->bytes);
            if (data->type != target)
                item.dataTypes[name] = nameOf(data->type);
        }
    } catch (const OverBudget&) {
        // Read only to tell how far it got: none of it is kept.
        const auto taken = item.values.size();
        PasteboardSnapshot partial{{std::move(item)}};
        forget(partial);
        if (!lost_)
            Logger("clipboard").info(PasteRoutePolicy::overBudgetLine(taken, offered));
        return std::nullopt;
    } catch (const Unusable&) {
        return std::nullopt;
    }
    if (item.values.count(passwordManagerHintType)) {
        if (isOurMarkedCopy(item.values, markedCopy)) {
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

std::optional<std::string> X11SelectionReader::readText(const PasteRoutePolicy::CaptureBudget& budget) {
    if (!ready())
        return std::nullopt;
    try {
        if (const auto text = fetch(atom("UTF8_STRING"), budget); text && text->format == 8)
            return std::string(text->bytes.begin(), text->bytes.end());
    } catch (const OverBudget&) {
        // A silent owner holds nothing of ours.
    } catch (const Unusable&) {
    }
    return std::nullopt;
}

} // namespace tolvane
