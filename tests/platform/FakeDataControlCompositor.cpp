#include "platform/FakeDataControlCompositor.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wayland-server.h>

#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace tolvane::testing {

namespace {

struct Selection {
    FakeDataControlCompositor::Values values; // the user's program's copy
    FakeDataControlCompositor::Owner owner = FakeDataControlCompositor::Owner::answers;
    wl_resource* source = nullptr; // or a client's source
};

struct SourceData {
    std::vector<std::string> types;
    bool used = false;
};

} // namespace

// The compositor whose thread this is: every request is handled there.
thread_local FakeDataControlCompositor::State* serving = nullptr;

struct FakeDataControlCompositor::State {
    wl_display* display = nullptr;
    wl_event_loop* loop = nullptr;
    int wake = -1;
    wl_event_source* waking = nullptr;
    bool quit = false;
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    std::vector<wl_resource*> devices;
    std::shared_ptr<Selection> selection; // null: the clipboard is empty
    std::vector<std::thread> writers;
    std::vector<int> heldOpen; // reads a silent owner never answers

    std::vector<std::string> typesOf(const Selection& s) const {
        if (s.source)
            return static_cast<SourceData*>(wl_resource_get_user_data(s.source))->types;
        std::vector<std::string> types;
        for (const auto& [type, value] : s.values)
            types.push_back(type);
        return types;
    }
    void announce(wl_resource* device) {
        if (!selection) {
            zwlr_data_control_device_v1_send_selection(device, nullptr);
            return;
        }
        wl_resource* offer =
            wl_resource_create(wl_resource_get_client(device), &zwlr_data_control_offer_v1_interface,
                               wl_resource_get_version(device), 0);
        wl_resource_set_implementation(
            offer, &offerImplementation, new std::shared_ptr<Selection>(selection), [](wl_resource* r) {
                delete static_cast<std::shared_ptr<Selection>*>(wl_resource_get_user_data(r));
            });
        zwlr_data_control_device_v1_send_data_offer(device, offer);
        for (const auto& type : typesOf(*selection))
            zwlr_data_control_offer_v1_send_offer(offer, type.c_str());
        zwlr_data_control_device_v1_send_selection(device, offer);
    }
    void select(std::shared_ptr<Selection> next) {
        if (selection && selection->source && (!next || next->source != selection->source))
            zwlr_data_control_source_v1_send_cancelled(selection->source);
        selection = std::move(next);
        for (auto* device : devices)
            announce(device);
    }
    void write(int fd, std::string bytes, Owner owner) {
        if (owner == Owner::silent) {
            heldOpen.push_back(fd);
            return;
        }
        writers.emplace_back([fd, bytes = std::move(bytes), owner] {
            // Blocking writes on a thread of their own; the reader may close early.
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
            if (owner == Owner::slow) {
                for (int n = 0; n < 9; ++n) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (::write(fd, "x", 1) != 1)
                        break;
                }
                ::close(fd);
                return;
            }
            if (owner == Owner::after50ms || owner == Owner::after150ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(owner == Owner::after50ms ? 50 : 150));
            const std::string chunk = owner == Owner::endless ? std::string(1 << 20, 'x') : bytes;
            do {
                std::size_t at = 0;
                while (at < chunk.size()) {
                    const auto n = ::write(fd, chunk.data() + at, chunk.size() - at);
                    if (n <= 0) {
                        ::close(fd);
                        return;
                    }
                    at += static_cast<std::size_t>(n);
                }
            } while (owner == Owner::endless);
            ::close(fd);
        });
    }

    static State& of(wl_resource*) { return *serving; }

    // The request tables are defined after the class: their handlers use its members, which a
    // table initialised inside the class could not yet see.
    static const struct zwlr_data_control_offer_v1_interface offerImplementation;
    static const struct zwlr_data_control_source_v1_interface sourceImplementation;
    static const struct zwlr_data_control_device_v1_interface deviceImplementation;
    static const struct zwlr_data_control_manager_v1_interface managerImplementation;
    static const struct wl_seat_interface seatImplementation;
};

const struct zwlr_data_control_offer_v1_interface FakeDataControlCompositor::State::offerImplementation {
    [](wl_client*, wl_resource* offer, const char* type, int fd) {
        auto& state = of(offer);
        const auto& selection = *static_cast<std::shared_ptr<Selection>*>(wl_resource_get_user_data(offer));
        if (state.selection != selection) {
            ::close(fd);
            return;
        }
        if (selection->source) {
            zwlr_data_control_source_v1_send_send(selection->source, type, fd);
            ::close(fd);
            return;
        }
        const auto found = selection->values.find(type);
        if (found == selection->values.end()) {
            ::close(fd);
            return;
        }
        state.write(fd, found->second, selection->owner);
    },
        [](wl_client*, wl_resource* offer) { wl_resource_destroy(offer); },
};

const struct zwlr_data_control_source_v1_interface FakeDataControlCompositor::State::sourceImplementation {
    [](wl_client*, wl_resource* source, const char* type) {
        static_cast<SourceData*>(wl_resource_get_user_data(source))->types.emplace_back(type);
    },
        [](wl_client*, wl_resource* source) { wl_resource_destroy(source); },
};

const struct zwlr_data_control_device_v1_interface FakeDataControlCompositor::State::deviceImplementation {
    [](wl_client*, wl_resource* device, wl_resource* source) {
        auto& state = of(device);
        if (!source) {
            state.select(nullptr);
            return;
        }
        auto next = std::make_shared<Selection>();
        next->source = source;
        state.select(std::move(next));
    },
        [](wl_client*, wl_resource* device) { wl_resource_destroy(device); },
        [](wl_client*, wl_resource*, wl_resource*) {},
};

const struct zwlr_data_control_manager_v1_interface FakeDataControlCompositor::State::managerImplementation {
    [](wl_client* client, wl_resource* manager, std::uint32_t id) {
        wl_resource* source = wl_resource_create(client, &zwlr_data_control_source_v1_interface,
                                                 wl_resource_get_version(manager), id);
        wl_resource_set_implementation(source, &sourceImplementation, new SourceData, [](wl_resource* r) {
            auto& state = of(r);
            // A source that goes while it is the clipboard empties it.
            if (state.selection && state.selection->source == r) {
                state.selection->source = nullptr;
                state.selection.reset();
                for (auto* device : state.devices)
                    state.announce(device);
            }
            delete static_cast<SourceData*>(wl_resource_get_user_data(r));
        });
    },
        [](wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
            wl_resource* device = wl_resource_create(client, &zwlr_data_control_device_v1_interface,
                                                     wl_resource_get_version(manager), id);
            wl_resource_set_implementation(device, &deviceImplementation, nullptr,
                                           [](wl_resource* r) { std::erase(of(r).devices, r); });
            auto& state = of(manager);
            state.devices.push_back(device);
            state.announce(device);
        },
        [](wl_client*, wl_resource* manager) { wl_resource_destroy(manager); },
};

const struct wl_seat_interface FakeDataControlCompositor::State::seatImplementation {
    [](wl_client*, wl_resource*, std::uint32_t) {}, [](wl_client*, wl_resource*, std::uint32_t) {},
        [](wl_client*, wl_resource*, std::uint32_t) {},
        [](wl_client*, wl_resource* seat) { wl_resource_destroy(seat); },
};

FakeDataControlCompositor::FakeDataControlCompositor(bool offersDataControl)
    : state_(std::make_unique<State>()) {
    auto& state = *state_;
    state.display = wl_display_create();
    state.loop = wl_display_get_event_loop(state.display);
    wl_global_create(state.display, &wl_seat_interface, 1, nullptr,
                     [](wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
                         wl_resource* seat =
                             wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
                         wl_resource_set_implementation(seat, &State::seatImplementation, nullptr, nullptr);
                         wl_seat_send_capabilities(seat, 0);
                     });
    if (offersDataControl)
        wl_global_create(
            state.display, &zwlr_data_control_manager_v1_interface, 2, nullptr,
            [](wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
                wl_resource* manager = wl_resource_create(client, &zwlr_data_control_manager_v1_interface,
                                                          static_cast<int>(version), id);
                wl_resource_set_implementation(manager, &State::managerImplementation, nullptr, nullptr);
            });
    state.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state.waking = wl_event_loop_add_fd(
        state.loop, state.wake, WL_EVENT_READABLE,
        [](int fd, std::uint32_t, void* data) {
            auto& state = *static_cast<State*>(data);
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(fd, &count, sizeof count);
            std::deque<std::function<void()>> jobs;
            {
                std::lock_guard guard(state.lock);
                jobs.swap(state.jobs);
            }
            for (auto& job : jobs)
                job();
            return 0;
        },
        &state);
    thread_ = std::thread([&state] {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
        serving = &state;
        while (!state.quit) {
            wl_display_flush_clients(state.display);
            wl_event_loop_dispatch(state.loop, -1);
        }
        wl_display_destroy_clients(state.display);
        wl_event_source_remove(state.waking);
    });
}

FakeDataControlCompositor::~FakeDataControlCompositor() {
    onServer<bool>([this] {
        for (int fd : state_->heldOpen)
            ::close(fd);
        state_->quit = true;
        return true;
    });
    thread_.join();
    for (auto& writer : state_->writers)
        writer.join();
    wl_display_destroy(state_->display);
    ::close(state_->wake);
}

template <class T> T FakeDataControlCompositor::onServer(std::function<T()> job) {
    std::promise<T> done;
    auto result = done.get_future();
    {
        std::lock_guard guard(state_->lock);
        state_->jobs.push_back([&] {
            done.set_value(job());
            wl_display_flush_clients(state_->display);
        });
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(state_->wake, &one, sizeof one);
    return result.get();
}

int FakeDataControlCompositor::connectClient() {
    return onServer<int>([this] {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return -1;
        wl_client_create(state_->display, fds[0]);
        return fds[1];
    });
}

void FakeDataControlCompositor::userCopies(Values values, Owner owner) {
    onServer<bool>([this, values = std::move(values), owner] {
        auto next = std::make_shared<Selection>();
        next->values = values;
        next->owner = owner;
        state_->select(std::move(next));
        return true;
    });
}

void FakeDataControlCompositor::userClears() {
    onServer<bool>([this] {
        state_->select(nullptr);
        return true;
    });
}

FakeDataControlCompositor::Paste FakeDataControlCompositor::paste(const std::string& type) {
    return onServer<Paste>([this, type] {
        Paste paste;
        const auto& selection = state_->selection;
        if (!selection)
            return paste;
        if (!selection->source) {
            if (const auto found = selection->values.find(type); found != selection->values.end())
                paste.value = found->second;
            return paste;
        }
        const auto types = state_->typesOf(*selection);
        if (std::find(types.begin(), types.end(), type) == types.end())
            return paste;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return paste;
        zwlr_data_control_source_v1_send_send(selection->source, type.c_str(), fds[1]);
        ::close(fds[1]);
        paste.pipe = fds[0];
        return paste;
    });
}

FakeDataControlCompositor::Held FakeDataControlCompositor::held() {
    return onServer<Held>([this] {
        Held held;
        if (state_->selection) {
            held.types = state_->typesOf(*state_->selection);
            std::sort(held.types.begin(), held.types.end());
            held.byClient = state_->selection->source != nullptr;
        }
        return held;
    });
}

int FakeDataControlCompositor::clients() {
    return onServer<int>([this] {
        int count = 0;
        wl_client* client = nullptr;
        wl_client_for_each(client, wl_display_get_client_list(state_->display)) {
            ++count;
        }
        return count;
    });
}

std::shared_ptr<void> FakeDataControlCompositor::freeze() {
    auto thaw = std::make_shared<std::promise<void>>();
    {
        std::lock_guard guard(state_->lock);
        state_->jobs.push_back([frozen = thaw->get_future().share()] { frozen.wait(); });
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(state_->wake, &one, sizeof one);
    return {nullptr, [thaw](void*) { thaw->set_value(); }};
}

void FakeDataControlCompositor::finishDevices() {
    onServer<bool>([this] {
        for (auto* device : state_->devices)
            zwlr_data_control_device_v1_send_finished(device);
        state_->devices.clear();
        return true;
    });
}

} // namespace tolvane::testing
