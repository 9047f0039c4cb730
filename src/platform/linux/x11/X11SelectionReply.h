#pragma once

#include <X11/Xlib.h>

namespace tolvane::x11selection {

// The answer to a reader's request, refused until a conversion fills in its property: the
// program's clipboard thread and the keeper left after it serve readers the same way.
inline XSelectionEvent refusalTo(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    return reply;
}

// Where a conversion goes: an old reader that names no property gets it under the target's name.
inline Atom propertyFor(const XSelectionRequestEvent& request) {
    return request.property == None ? request.target : request.property;
}

// Only a request made while the selection was ours is answered.
inline bool askedWhileOwned(const XSelectionRequestEvent& request, Time ownedSince) {
    return request.time == CurrentTime || request.time >= ownedSince;
}

} // namespace tolvane::x11selection
