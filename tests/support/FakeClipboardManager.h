/*
 * Claims the CLIPBOARD_MANAGER selection in the constructor and answers requests from a thread of
 * its own until destruction. run() hands each request to serve(); one for SAVE_TARGETS makes
 * save() copy the clipboard into `saved_` and claim CLIPBOARD, after which serve() answers from
 * the copy. The display connection has one user at a time: the constructor, then the thread, then
 * the destructor after the join. A new public method must not call Xlib while the thread runs.
 */
#pragma once
// A clipboard manager on the private desktop, in the test's own process with its own display
// connection, as GNOME's settings daemon is one to the program under test.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Xlib last: it defines macros (Status, Bool) that Qt headers refuse to follow.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include "platform/linux/x11/X11SelectionReply.h"

namespace tolvane::testing {

// A clipboard manager as GNOME's settings daemon is one: asked to save the clipboard, it copies
// every type in one MULTIPLE request, takes the clipboard over and serves the copy.
class FakeClipboardManager {
public:
    // `answers`: false for a manager that takes every request and never replies.
    explicit FakeClipboardManager(bool answers = true) : answers_(answers) {
        display_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        XSetSelectionOwner(display_, atom("CLIPBOARD_MANAGER"), window_, CurrentTime);
        // Claiming a selection reports no result, so the owner is read back. This happens before
        // the thread starts, so owns() needs no lock.
        owns_ = XGetSelectionOwner(display_, atom("CLIPBOARD_MANAGER")) == window_;
        thread_ = std::thread([this] { run(); });
    }
    ~FakeClipboardManager() {
        // The thread notices the flag within about 50 ms when idle. It must be joined before the
        // display closes, as it uses that connection to the end.
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    bool owns() const { return owns_; }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    std::string nameOf(Atom a) {
        char* name = XGetAtomName(display_, a);
        std::string result = name ? name : "";
        XFree(name);
        return result;
    }
    bool next(XEvent& event) {
        while (!stop_) {
            // Events may already wait in Xlib's own queue, where polling the socket would miss
            // them, so the queue is checked first. XPending also sends out buffered requests. The
            // timeout below lets the loop see `stop_` when nothing arrives.
            if (XPending(display_)) {
                XNextEvent(display_, &event);
                return true;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 50);
        }
        return false;
    }
    // Our own conversion's answer, serving nobody meanwhile (we own nothing yet).
    bool convert(Atom target, Atom property) {
        // The clipboard's owner writes its answer into `property` on our window and then sends
        // SelectionNotify, in which a property of None means refusal. Stopping the manager also
        // ends the wait, with false.
        XConvertSelection(display_, atom("CLIPBOARD"), target, property, window_, CurrentTime);
        XEvent event;
        while (next(event))
            if (event.type == SelectionNotify)
                return event.xselection.property != None;
        return false;
    }
    std::vector<unsigned char> take(Atom property, Atom& type, int& format, unsigned long& count) {
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Reading deletes the property, which frees it for the next transfer. The limit counts
        // 32-bit units, so 1 << 20 of them is 4 MiB. A missing property gives the type None and no
        // bytes.
        XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        std::vector<unsigned char> bytes;
        if (data && format == 8)
            bytes.assign(data, data + count);
        // Xlib hands out 32-bit items as longs: on 64-bit Linux three atoms fill 24 bytes here,
        // not 12. This is why save() can read the target list as an array of longs.
        if (data && format == 32)
            bytes.assign(data, data + count * sizeof(long));
        if (data)
            XFree(data);
        return bytes;
    }
    void save() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        if (!convert(atom("TARGETS"), atom("SAVE_LIST")))
            return;
        const auto list = take(atom("SAVE_LIST"), type, format, count);
        const auto* targets = reinterpret_cast<const long*>(list.data());
        std::vector<long> pairs;
        for (unsigned long i = 0; i < count; ++i) {
            const auto name = nameOf(static_cast<Atom>(targets[i]));
            // These targets belong to the selection protocol and hold no clipboard content, so
            // there is nothing to copy.
            if (name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS")
                continue;
            pairs.push_back(targets[i]);
            // Each target gets a property named after its index, such as SAVE_4 for index 4, so
            // the answers to one MULTIPLE request don't overwrite each other.
            pairs.push_back(static_cast<long>(atom(("SAVE_" + std::to_string(i)).c_str())));
        }
        XChangeProperty(display_, window_, atom("SAVE_PAIRS"), atom("ATOM_PAIR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        if (!convert(atom("MULTIPLE"), atom("SAVE_PAIRS")))
            return;
        // The list alternates target and property, hence steps of two. A target whose property was
        // never written has the type None and is left out of the copy.
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const auto bytes = take(static_cast<Atom>(pairs[i + 1]), type, format, count);
            if (type != None)
                saved_[static_cast<Atom>(pairs[i])] = {type, bytes};
        }
        // This comes last because the previous owner has to answer the conversions above; from
        // here on, clipboard requests arrive at our window.
        XSetSelectionOwner(display_, atom("CLIPBOARD"), window_, CurrentTime);
    }
    void serve(const XSelectionRequestEvent& request) {
        // The reply starts as a refusal, and a branch below turns it into a success by naming the
        // property. A target that wasn't saved is thus refused.
        XSelectionEvent reply = x11selection::refusalTo(request);
        if (!answers_)
            return;
        if (request.selection == atom("CLIPBOARD_MANAGER") && request.target == atom("SAVE_TARGETS")) {
            save();
            reply.property = request.property;
        } else if (const auto found = saved_.find(request.target); found != saved_.end()) {
            // The data must be in the requester's property before the event goes out, since that
            // event tells it to read.
            XChangeProperty(display_, request.requestor, request.property, found->second.first, 8,
                            PropModeReplace, found->second.second.data(),
                            static_cast<int>(found->second.second.size()));
            reply.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }
    void run() {
        XEvent event;
        while (next(event))
            if (event.type == SelectionRequest)
                serve(event.xselectionrequest);
    }

    Display* display_ = nullptr;
    Window window_ = None;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool owns_ = false;
    bool answers_ = true;
    // Maps each target to the type and bytes of its answer. Only the thread touches it, and it is
    // empty until a save succeeds.
    std::map<Atom, std::pair<Atom, std::vector<unsigned char>>> saved_;
};

} // namespace tolvane::testing
