// The Wayland side of tolvane-clipboard-keeper: the copy offered through the data-control
// protocol until the compositor cancels our source.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include "platform/linux/keeper/Keeper.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tolvane::clipboard_keeper {

namespace {

// A reader that takes nothing for this long is given up on, so one stuck reader cannot keep the
// copy from the next.
constexpr int kReaderSilenceMs = 5000;

// The state the listeners share, handed to them as their data pointer. It lives on the stack of
// serveOnWayland, which also runs the event loop, so the callbacks need no locking.
struct Keeper {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    const Values* values = nullptr;
    bool done = false;
};

// Writes the value into the reader's pipe and closes it, which the reader sees as the end of the
// data. It runs inside event dispatch, so other requests wait until it returns.
void writeValue(int fd, const std::vector<std::uint8_t>& bytes) {
    // Without O_NONBLOCK a full pipe would block in write, and the silence limit below would have
    // no effect.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The limit starts afresh at each wait, so a slow reader that keeps taking bytes may
            // need far longer than five seconds in total.
            pollfd waiting{fd, POLLOUT, 0};
            if (poll(&waiting, 1, kReaderSilenceMs) > 0)
                continue;
        }
        // Reached on silence or a write error. A reader that has closed its end gives EPIPE here,
        // since main ignores SIGPIPE.
        break;
    }
    ::close(fd);
}

// Runs during the first roundtrip and takes the first seat and the first manager announced. The
// manager is bound at version 2 at most, the newest these listeners handle: an advertised 1 stays
// 1, a 3 becomes 2.
void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto& keeper = *static_cast<Keeper*>(data);
    if (!keeper.seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        keeper.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!keeper.manager && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        keeper.manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_data_control_manager_v1_interface, version < 2 ? version : 2));
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

void onSend(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
    const auto& values = *static_cast<Keeper*>(data)->values;
    const auto found = type ? values.find(type) : values.end();
    // The descriptor is ours even when there is nothing to send. Left open, it would keep the
    // reader waiting for an end of file.
    if (found == values.end()) {
        ::close(fd);
        return;
    }
    writeValue(fd, found->second);
}

// Someone copied something else: our copy is no one's clipboard any more.
void onCancelled(void* data, zwlr_data_control_source_v1*) {
    static_cast<Keeper*>(data)->done = true;
}

void onDataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
// The compositor announces selections here, our own included. We read none of them, so the offer
// is destroyed at once; it is null when the clipboard is empty.
void onSelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}
// The device is no longer usable after this event, so the loop ends just as it does on a cancel.
void onFinished(void* data, zwlr_data_control_device_v1*) {
    static_cast<Keeper*>(data)->done = true;
}
void onPrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

} // namespace

// Binds the globals, offers the copy under each of its types, then dispatches events until a
// listener sets done. The values are borrowed and must outlive the call.
int serveOnWayland(const Values& values) {
    Keeper keeper;
    keeper.values = &values;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        const std::string line =
            std::string("not kept: no Wayland compositor answers (") + std::strerror(errno) + ")\n";
        answer(line.c_str());
        return 1;
    }
    // Static because libwayland keeps the pointer to a listener and does not copy the table.
    static const wl_registry_listener registryListener{onGlobal, onGlobalRemove};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &keeper);
    // Returns after the compositor has sent its globals, so onGlobal has had its chance to fill in
    // seat and manager.
    wl_display_roundtrip(display);
    if (!keeper.seat || !keeper.manager) {
        answer("not kept: the compositor offers no data-control clipboard\n");
        return 1;
    }
    static const zwlr_data_control_device_v1_listener deviceListener{onDataOffer, onSelection, onFinished,
                                                                     onPrimarySelection};
    static const zwlr_data_control_source_v1_listener sourceListener{onSend, onCancelled};
    auto* device = zwlr_data_control_manager_v1_get_data_device(keeper.manager, keeper.seat);
    zwlr_data_control_device_v1_add_listener(device, &deviceListener, &keeper);
    auto* source = zwlr_data_control_manager_v1_create_data_source(keeper.manager);
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, &keeper);
    for (const auto& [type, value] : values)
        zwlr_data_control_source_v1_offer(source, type.c_str());
    zwlr_data_control_device_v1_set_selection(device, source);
    // set_selection has no reply of its own. The roundtrip makes the compositor process it first,
    // so a protocol error shows as a negative result and a cancel as done, before "kept" is said.
    if (wl_display_roundtrip(display) < 0 || keeper.done) {
        answer("not kept: the compositor did not take the copy\n");
        return 1;
    }
    answer("kept\n");
    // Dispatch sends pending requests, sleeps until events come and runs the callbacks. A lost
    // connection makes it negative and ends the loop too.
    while (!keeper.done && wl_display_dispatch(display) >= 0) {
    }
    zwlr_data_control_source_v1_destroy(source);
    zwlr_data_control_device_v1_destroy(device);
    zwlr_data_control_manager_v1_destroy(keeper.manager);
    wl_seat_destroy(keeper.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

} // namespace tolvane::clipboard_keeper
