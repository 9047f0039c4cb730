/*
 * Finds the process behind an X11 resource, asking the server's own records first and the window's
 * _NET_WM_PID property only when those give nothing. Each query hands back memory that is released
 * here.
 */
#include "platform/linux/x11/X11ClientProcess.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

namespace tolvane {

std::optional<pid_t> serverRecordedProcess(Display* display, XID resource) {
    int eventBase = 0;
    int errorBase = 0;
    // A server older than client ids (1.2) refuses the query, which the error handler counts.
    if (resource == None || !XResQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;
    // The mask limits the answer to process ids; the loop still checks each entry's type and
    // passes over ids that are not positive.
    XResClientIdSpec spec{resource, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::optional<pid_t> pid;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success && ids) {
        for (long i = 0; i < count; ++i)
            if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID && XResGetClientPid(&ids[i]) > 0)
                pid = XResGetClientPid(&ids[i]);
        XResClientIdsDestroy(count, ids);
    }
    return pid;
}

std::optional<pid_t> windowProcess(Display* display, Window window) {
    if (const auto pid = serverRecordedProcess(display, window))
        return pid;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    // Asks for a single 32-bit item, which Xlib delivers as an unsigned long whatever that type's
    // width, hence the cast below.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
    // Freed outside the check, since a property of the wrong type or length can come with a buffer
    // too.
    if (data)
        XFree(data);
    return pid;
}

} // namespace tolvane
