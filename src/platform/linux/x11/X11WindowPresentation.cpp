/*
 * Asks the window manager to move or focus a window, and ties a window to the launch that led to
 * it. The calls share no state: each opens a connection, does nothing if there is none, and holds
 * its lock until takeError has been asked for the outcome. Moving and focusing are requests sent
 * to the root window, so a call that logs no error shows only that no X error was reported, not
 * that the window manager complied.
 */
#include "platform/linux/x11/X11WindowPresentation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/Log.h"
#include "platform/linux/x11/X11Display.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("window presentation");
    return logger;
}

constexpr std::size_t longestStartupID = 256;
// Startup-notification messages travel in client messages of 20 bytes each.
constexpr std::size_t chunkBytes = 20;

// Spaces and control characters fail the first comparison. Bytes from 128 up fail one of the two
// whether char is signed or not, because a signed char makes them negative.
bool acceptable(std::string_view id) {
    return !id.empty() && id.size() <= longestStartupID &&
           std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 127; });
}

// A CARDINAL property of one value; none when it is absent.
std::optional<unsigned long> cardinal(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    // A property of another type is reported as a success with no items, so type, format and count
    // are all checked before the value is read. The value fills an unsigned long even where that
    // is 64 bits wide. The buffer is freed below whether or not the value was accepted.
    if (type == XA_CARDINAL && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

// On every workspace at once.
constexpr unsigned long allWorkspaces = 0xFFFFFFFF;

} // namespace

void X11WindowPresentation::bringToCurrentWorkspace(std::uint64_t window) {
    const std::shared_ptr<X11Display> connection = X11Display::open();
    if (!connection)
        return;
    const std::lock_guard lock(connection->lock());
    Display* display = connection->get();
    const Window root = DefaultRootWindow(display);
    const auto current = cardinal(display, root, "_NET_CURRENT_DESKTOP");
    const auto placed = cardinal(display, static_cast<Window>(window), "_NET_WM_DESKTOP");
    // Nothing is sent unless both numbers are known and differ. A window on workspace 2 while 0 is
    // current goes on to the request, and 0 is sent as its new place.
    if (!current || !placed || *placed == *current || *placed == allWorkspaces) {
        connection->takeError();
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    // This names the window to act on; the event itself is sent to the root window, where the
    // window manager listens through the substructure masks.
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "_NET_WM_DESKTOP", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(*current);
    // Source indication: a normal application.
    event.xclient.data.l[1] = 1;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    if (connection->takeError())
        log().error("The window could not be moved to the current workspace.");
}

void X11WindowPresentation::activate(std::uint64_t window) {
    const std::shared_ptr<X11Display> connection = X11Display::open();
    if (!connection)
        return;
    const std::lock_guard lock(connection->lock());
    Display* display = connection->get();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source indication: a pager, which speaks for the user.
    event.xclient.data.l[0] = 2;
    // The caller passes no time of a user action, so none is claimed. The remaining data fields
    // stay zero, which names no active window of the requester's own.
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    if (connection->takeError())
        log().error("The window could not be given the focus.");
}

// Quotes and backslashes get a backslash in front, since a bare one would end or alter the quoted
// value: a"b becomes remove: ID="a\"b". The terminating zero is left to presentingFor.
std::optional<std::string> X11WindowPresentation::removeMessage(std::string_view startupID) {
    if (!acceptable(startupID))
        return std::nullopt;
    std::string quoted = "\"";
    for (const char c : startupID) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return "remove: ID=" + quoted + "\"";
}

void X11WindowPresentation::presentingFor(std::uint64_t window, const std::string& startupID) {
    // Checked before a connection is opened, so a malformed identifier changes nothing on the
    // window and sends nothing.
    const std::optional<std::string> message = removeMessage(startupID);
    if (!message) {
        log().error("A forwarded launch identifier was malformed and is ignored.");
        return;
    }
    const std::shared_ptr<X11Display> connection = X11Display::open();
    if (!connection)
        return;
    const std::lock_guard lock(connection->lock());
    Display* display = connection->get();
    const Window target = static_cast<Window>(window);
    const Atom startupProperty = XInternAtom(display, "_NET_STARTUP_ID", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // Format 8 makes the length a count of bytes, without a terminating zero. removeMessage has
    // already held it to 256, so the cast to int loses nothing.
    XChangeProperty(display, target, startupProperty, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(startupID.data()),
                    static_cast<int>(startupID.size()));

    // The message, its terminating zero included, in 20-byte pieces sent to the root window.
    const Window root = DefaultRootWindow(display);
    // Never mapped, so it is not seen. Its id goes into all pieces and lets a receiver join them
    // and keep them apart from another sender's message, so it must stay the same throughout and
    // live until the last piece is sent.
    const Window sender = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    const std::string text = *message + '\0';
    // A plain 30-byte identifier makes a text of 44 bytes: 11 before the quotes, 2 quotes, 30 and
    // the zero. It leaves in pieces at offsets 0, 20 and 40, the last holding 4 bytes and padded
    // by the zeroed event.
    for (std::size_t offset = 0; offset < text.size(); offset += chunkBytes) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = sender;
        event.xclient.message_type = offset == 0 ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, text.data() + offset, std::min(chunkBytes, text.size() - offset));
        XSendEvent(display, root, False, PropertyChangeMask, &event);
    }
    XDestroyWindow(display, sender);
    if (connection->takeError())
        log().error("The window could not be tied to the launch that asked for it.");
}

} // namespace tolvane
