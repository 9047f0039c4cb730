#include "platform/linux/wayland/WaylandConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

#include <wayland-client.h>

namespace tolvane {

WaylandConnection::WaylandConnection(std::string socket) {
    display_ = wl_display_connect(socket.empty() ? nullptr : socket.c_str());
    if (!display_) {
        failure_ = socket.empty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                       ? "no Wayland compositor named (WAYLAND_DISPLAY is not set)"
                       : std::string("the Wayland compositor could not be reached (") + std::strerror(errno) + ")";
        return;
    }
    start();
}

WaylandConnection::WaylandConnection(ConnectedSocket socket) {
    display_ = wl_display_connect_to_fd(socket.fd);
    if (!display_) {
        failure_ = std::string("the Wayland connection could not be set up (") + std::strerror(errno) + ")";
        return;
    }
    start();
}

void WaylandConnection::start() {
    static const wl_registry_listener listener = {&WaylandConnection::onGlobal, &WaylandConnection::onGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    if (wl_display_roundtrip(display_) < 0) {
        lose("the Wayland compositor closed the connection while listing its facilities");
        return;
    }
    readable_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Read);
    connect(readable_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    writable_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Write);
    writable_->setEnabled(false);
    connect(writable_.get(), &QSocketNotifier::activated, this, [this] { flush(); });
    // Requests made anywhere during an event-loop turn leave together before the loop sleeps, and
    // events another read queued (a roundtrip's) are handled before it does.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
        idle_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { dispatchPending(); });
}

WaylandConnection::~WaylandConnection() {
    disconnect(idle_);
    readable_.reset();
    writable_.reset();
    if (registry_)
        wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

void WaylandConnection::onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                                 std::uint32_t version) {
    static_cast<WaylandConnection*>(data)->globals_.push_back({name, interface ? interface : "", version});
}

void WaylandConnection::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto& globals = static_cast<WaylandConnection*>(data)->globals_;
    std::erase_if(globals, [name](const Global& global) { return global.name == name; });
}

std::optional<WaylandConnection::Global> WaylandConnection::global(std::string_view interface) const {
    const auto found = std::ranges::find(globals_, interface, &Global::interface);
    if (found == globals_.end())
        return std::nullopt;
    return *found;
}

void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t maxVersion) {
    const auto found = global(interface.name);
    return found ? bind(*found, interface, maxVersion) : nullptr;
}

void* WaylandConnection::bind(const Global& global, const wl_interface& interface, std::uint32_t maxVersion) {
    if (!connected() || global.interface != interface.name)
        return nullptr;
    return wl_registry_bind(registry_, global.name, &interface, std::min(global.version, maxVersion));
}

bool WaylandConnection::roundtrip() {
    if (!connected())
        return false;
    if (wl_display_roundtrip(display_) < 0) {
        lose("the Wayland compositor closed the connection");
        return false;
    }
    return true;
}

void WaylandConnection::flush() {
    if (!connected())
        return;
    if (wl_display_flush(display_) >= 0) {
        writable_->setEnabled(false);
    } else if (errno == EAGAIN) {
        // The socket is full: the rest leaves when the compositor has read some.
        writable_->setEnabled(true);
    } else {
        lose("the connection to the Wayland compositor broke");
    }
}

void WaylandConnection::readEvents() {
    if (!connected())
        return;
    while (wl_display_prepare_read(display_) != 0)
        wl_display_dispatch_pending(display_);
    if (wl_display_read_events(display_) < 0) {
        lose("the connection to the Wayland compositor broke");
        return;
    }
    dispatchPending();
}

void WaylandConnection::dispatchPending() {
    if (!connected())
        return;
    if (wl_display_dispatch_pending(display_) < 0) {
        lose("the Wayland compositor reported an error on our connection");
        return;
    }
    flush();
}

void WaylandConnection::lose(const std::string& why) {
    if (lost_)
        return;
    lost_ = true;
    failure_ = why;
    if (readable_)
        readable_->setEnabled(false);
    if (writable_)
        writable_->setEnabled(false);
    emit lost();
}

} // namespace tolvane
