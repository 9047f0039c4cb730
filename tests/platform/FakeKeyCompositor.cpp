/*
 * Runs a small Wayland server on its own thread and turns the key requests clients send into text
 * lines a test can read. The constructor opens the socket, publishes the chosen globals and only
 * then starts the thread. When a client binds a global, a bind function creates a resource that
 * carries the compositor as user data, so the static request tables can find their way back to it.
 * Their handlers run on the server thread and append through `record`, while the test thread
 * empties the same log with `take`. The log is guarded by a mutex.
 */
#include "FakeKeyCompositor.h"

#include <unistd.h>

#include <wayland-server.h>

#include <cstring>
#include <stdexcept>

#include "fake-input-server-protocol.h"
#include "virtual-keyboard-unstable-v1-server-protocol.h"

namespace tolvane::testing {

namespace {

// Works only for resources whose user data is the compositor, which the bind functions and
// `create_virtual_keyboard` see to.
FakeKeyCompositor& of(wl_resource* resource) {
    return *static_cast<FakeKeyCompositor*>(wl_resource_get_user_data(resource));
}

std::string keyLine(std::uint32_t key, std::uint32_t state) {
    return "key " + std::to_string(key) + (state == WL_KEYBOARD_KEY_STATE_PRESSED ? " down" : " up");
}

const struct zwp_virtual_keyboard_v1_interface keyboardRequests = {
    .keymap =
        [](wl_client*, wl_resource* resource, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
            // The descriptor arrives open and belongs to this handler, so it is closed whether or
            // not the read worked. Reading with `pread` at offset 0 ignores the file position the
            // client left behind, which would be at the end after writing.
            std::string text(size, '\0');
            const bool read = pread(fd, text.data(), size, 0) == static_cast<ssize_t>(size);
            close(fd);
            // The size counts the terminating zero byte, so an honest keymap ends in '\0'. The
            // empty check has to precede `back()`, which is undefined on an empty string.
            const bool xkb = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && read && !text.empty() &&
                             text.back() == '\0' && text.find("xkb_keymap") != std::string::npos;
            of(resource).record(xkb ? "keymap xkb" : "keymap unreadable");
        },
    .key = [](wl_client*, wl_resource* resource, std::uint32_t, std::uint32_t key,
              std::uint32_t state) { of(resource).record(keyLine(key, state)); },
    .modifiers = [](wl_client*, wl_resource* resource, std::uint32_t depressed, std::uint32_t, std::uint32_t,
                    std::uint32_t) { of(resource).record("mods " + std::to_string(depressed)); },
    .destroy = [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
};

const struct zwp_virtual_keyboard_manager_v1_interface managerRequests = {
    .create_virtual_keyboard =
        [](wl_client* client, wl_resource* manager, wl_resource*, std::uint32_t id) {
            auto* keyboard = wl_resource_create(client, &zwp_virtual_keyboard_v1_interface, 1, id);
            // The keyboard takes over the manager's user data, so its key and modifier requests
            // reach the same log.
            wl_resource_set_implementation(keyboard, &keyboardRequests, &of(manager), nullptr);
            of(manager).record("new keyboard");
        },
};

// libwayland aborts the process when a request arrives whose handler is null, so a client under
// test may send only the two requests filled in here.
const struct org_kde_kwin_fake_input_interface fakeInputRequests = {
    .authenticate = [](wl_client*, wl_resource* resource, const char* application,
                       const char*) { of(resource).record(std::string("authenticate ") + application); },
    .pointer_motion = nullptr,
    .button = nullptr,
    .axis = nullptr,
    .touch_down = nullptr,
    .touch_motion = nullptr,
    .touch_up = nullptr,
    .touch_cancel = nullptr,
    .touch_frame = nullptr,
    .pointer_motion_absolute = nullptr,
    .keyboard_key = [](wl_client*, wl_resource* resource, std::uint32_t key,
                       std::uint32_t state) { of(resource).record(keyLine(key, state)); },
};

void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    // Nothing of ours asks the seat for anything; it is only named.
    auto* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(seat, nullptr, data, nullptr);
}

void bindManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* manager =
        wl_resource_create(client, &zwp_virtual_keyboard_manager_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(manager, &managerRequests, data, nullptr);
}

void bindFakeInput(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* input =
        wl_resource_create(client, &org_kde_kwin_fake_input_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(input, &fakeInputRequests, data, nullptr);
}

} // namespace

FakeKeyCompositor::FakeKeyCompositor(Offer offer) : display_(wl_display_create()) {
    const char* name = wl_display_add_socket_auto(display_);
    if (!name)
        throw std::runtime_error("the fake compositor found no socket name under XDG_RUNTIME_DIR");
    socket_ = name;
    // The globals are created before the thread starts, because libwayland's display is not made
    // for use from two threads at once.
    wl_global_create(display_, &wl_seat_interface, 1, this, bindSeat);
    if (offer.virtualKeyboard)
        wl_global_create(display_, &zwp_virtual_keyboard_manager_v1_interface, 1, this, bindManager);
    if (offer.fakeInput)
        wl_global_create(display_, &org_kde_kwin_fake_input_interface, 4, this, bindFakeInput);
    thread_ = std::thread([this] {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stopping_) {
            // Waiting at most 20 ms bounds how long the destructor waits for an idle loop to see
            // `stopping_`.
            wl_event_loop_dispatch(loop, 20);
            wl_display_flush_clients(display_);
        }
    });
}

// The thread must be joined before the display is touched from here. Clients go next, since
// destroying the display does not destroy them.
FakeKeyCompositor::~FakeKeyCompositor() {
    stopping_ = true;
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
}

void FakeKeyCompositor::record(std::string line) {
    std::lock_guard guard(lock_);
    log_.push_back(std::move(line));
}

std::vector<std::string> FakeKeyCompositor::take() {
    std::lock_guard guard(lock_);
    // Moving the lines out and leaving an empty log under one lock means no line is lost or
    // returned twice.
    return std::exchange(log_, {});
}

} // namespace tolvane::testing
