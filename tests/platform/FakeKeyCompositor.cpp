#include "FakeKeyCompositor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <utility>

#include "fake-input-server-protocol.h"
#include "virtual-keyboard-unstable-v1-server-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-server-protocol.h"

namespace tolvane::testing {

namespace {

FakeKeyCompositor& of(wl_resource* resource) {
    return *static_cast<FakeKeyCompositor*>(wl_resource_get_user_data(resource));
}

std::string keyLine(std::uint32_t key, std::uint32_t state) {
    return "key " + std::to_string(key) + (state == WL_KEYBOARD_KEY_STATE_PRESSED ? " down" : " up");
}

const struct zwp_virtual_keyboard_v1_interface keyboardRequests = {
    .keymap =
        [](wl_client*, wl_resource* resource, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
            std::string text(size, '\0');
            const bool read = pread(fd, text.data(), size, 0) == static_cast<ssize_t>(size);
            close(fd);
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
            wl_resource_set_implementation(keyboard, &keyboardRequests, &of(manager), nullptr);
            of(manager).record("new keyboard");
        },
};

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

// The keymap of the offered layout, as a compositor hands it to every keyboard of its seat.
void sendKeymap(wl_resource* keyboard, const FakeKeyCompositor::Layout& offer) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", offer.layout.c_str(), offer.variant.c_str(), ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (text) {
        const std::size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("fake-keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size))
            wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                    static_cast<std::uint32_t>(size));
        if (fd >= 0)
            close(fd);
    }
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
}

const struct wl_keyboard_interface keyboardOfSeatRequests = {
    .release = [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
};

const struct wl_seat_interface seatRequests = {
    .get_pointer = [](wl_client*, wl_resource*, std::uint32_t) {},
    .get_keyboard =
        [](wl_client* client, wl_resource* seat, std::uint32_t id) {
            auto* keyboard =
                wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
            wl_resource_set_implementation(keyboard, &keyboardOfSeatRequests, nullptr, nullptr);
            sendKeymap(keyboard, of(seat).layout());
        },
    .get_touch = [](wl_client*, wl_resource*, std::uint32_t) {},
    .release = [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
};

void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(seat, &seatRequests, data, nullptr);
    wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD);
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

const struct zwlr_foreign_toplevel_handle_v1_interface handleRequests = {
    .set_maximized = nullptr,
    .unset_maximized = nullptr,
    .set_minimized = nullptr,
    .unset_minimized = nullptr,
    .activate = nullptr,
    .close = nullptr,
    .set_rectangle = nullptr,
    .destroy = [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
    .set_fullscreen = nullptr,
    .unset_fullscreen = nullptr,
};

void forgetHandle(wl_resource* handle) {
    for (auto& [number, window] : of(handle).windows())
        std::erase(window.handles, handle);
}

const struct zwlr_foreign_toplevel_manager_v1_interface windowListRequests = {
    .stop =
        [](wl_client*, wl_resource* manager) {
            zwlr_foreign_toplevel_manager_v1_send_finished(manager);
            wl_resource_destroy(manager);
        },
};

void forgetWindowList(wl_resource* list) {
    std::erase(of(list).windowLists(), list);
}

void bindWindowList(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* list = wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface,
                                    static_cast<int>(version), id);
    wl_resource_set_implementation(list, &windowListRequests, data, forgetWindowList);
    auto& compositor = *static_cast<FakeKeyCompositor*>(data);
    compositor.windowLists().push_back(list);
    for (auto& [number, window] : compositor.windows())
        compositor.announce(list, window);
}

} // namespace

void FakeKeyCompositor::announce(wl_resource* list, Window& window) {
    auto* handle =
        wl_resource_create(wl_resource_get_client(list), &zwlr_foreign_toplevel_handle_v1_interface,
                           wl_resource_get_version(list), 0);
    wl_resource_set_implementation(handle, &handleRequests, this, forgetHandle);
    zwlr_foreign_toplevel_manager_v1_send_toplevel(list, handle);
    window.handles.push_back(handle);
    tell(handle, window);
}

void FakeKeyCompositor::tell(wl_resource* handle, const Window& window) {
    zwlr_foreign_toplevel_handle_v1_send_title(handle, window.title.c_str());
    zwlr_foreign_toplevel_handle_v1_send_app_id(handle, window.appId.c_str());
    wl_array states;
    wl_array_init(&states);
    if (window.active)
        *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t))) =
            ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    zwlr_foreign_toplevel_handle_v1_send_state(handle, &states);
    wl_array_release(&states);
    zwlr_foreign_toplevel_handle_v1_send_done(handle);
}

void FakeKeyCompositor::onCompositor(std::function<void()> change) {
    std::promise<void> done;
    auto doneFuture = done.get_future();
    {
        std::lock_guard guard(lock_);
        changes_.push_back([&change, &done] {
            change();
            done.set_value();
        });
    }
    doneFuture.wait();
}

int FakeKeyCompositor::openWindow(const std::string& appId, const std::string& title) {
    int number = 0;
    onCompositor([&] {
        number = nextWindow_++;
        Window& window = windows_[number] = Window{appId, title, false, {}};
        for (auto* list : windowLists_)
            announce(list, window);
    });
    return number;
}

void FakeKeyCompositor::activate(int number) {
    onCompositor([&] {
        for (auto& [each, window] : windows_) {
            window.active = each == number;
            for (auto* handle : window.handles)
                tell(handle, window);
        }
    });
}

void FakeKeyCompositor::closeWindow(int number) {
    onCompositor([&] {
        const auto found = windows_.find(number);
        if (found == windows_.end())
            return;
        for (auto* handle : found->second.handles) {
            wl_resource_set_destructor(handle, nullptr);
            zwlr_foreign_toplevel_handle_v1_send_closed(handle);
        }
        windows_.erase(found);
    });
}

FakeKeyCompositor::FakeKeyCompositor(Offer offer, Layout layout)
    : layout_(std::move(layout)), display_(wl_display_create()) {
    const char* name = wl_display_add_socket_auto(display_);
    if (!name)
        throw std::runtime_error("the fake compositor found no socket name under XDG_RUNTIME_DIR");
    socket_ = name;
    wl_global_create(display_, &wl_seat_interface, 1, this, bindSeat);
    if (offer.virtualKeyboard)
        wl_global_create(display_, &zwp_virtual_keyboard_manager_v1_interface, 1, this, bindManager);
    if (offer.fakeInput)
        wl_global_create(display_, &org_kde_kwin_fake_input_interface, 4, this, bindFakeInput);
    if (offer.windows)
        wl_global_create(display_, &zwlr_foreign_toplevel_manager_v1_interface, 3, this, bindWindowList);
    thread_ = std::thread([this] {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stopping_) {
            wl_event_loop_dispatch(loop, 10);
            std::vector<std::function<void()>> changes;
            {
                std::lock_guard guard(lock_);
                changes.swap(changes_);
            }
            for (const auto& change : changes)
                change();
            wl_display_flush_clients(display_);
        }
    });
}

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
    return std::exchange(log_, {});
}

} // namespace tolvane::testing
