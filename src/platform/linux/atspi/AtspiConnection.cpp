#include "platform/linux/atspi/AtspiConnection.h"

#include <atspi/atspi.h>
// GIO names a structure member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/Log.h"


namespace tolvane {

namespace {

constexpr std::size_t kMaxKnownElements = 4096;      // handles kept for elements we named
constexpr std::size_t kFocusSearchBudget = 2500;
constexpr int kFocusSearchDepth = 48;

struct GErrorSink {
    GError* error = nullptr;
    ~GErrorSink() {
        if (error)
            g_error_free(error);
    }
    GError** operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

template <class T> struct GObjectRef {
    T* p = nullptr;
    explicit GObjectRef(T* object) : p(object) {}
    ~GObjectRef() {
        if (p)
            g_object_unref(p);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

void onFocusEvent(AtspiEvent* event, void* data) {
    auto* connection = static_cast<AtspiConnection*>(data);
    if (event && event->source)
        connection->noteFocus(event->source, event->detail1 != 0);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// libatspi ends the whole process when it finds no accessibility bus, so the bus's address is
// asked for first, the way libatspi itself finds it: the environment, else the session bus.
bool accessibilityBusReachable() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        return true;
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool reachable = false;
    if (reply) {
        const gchar* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        reachable = address && *address;
        g_variant_unref(reply);
    } else {
        g_clear_error(&error);
    }
    g_object_unref(session);
    return reachable;
}

// libatspi connects once per process and remembers that it tried: a second try after a failure
// finds no bus and ends the process, so the first answer stands for every connection.
bool connectedToBus() {
    static std::mutex lock;
    static std::optional<bool> connected;
    std::lock_guard guard(lock);
    if (!connected) {
        // 2: the bus named no address, refused the connection or never answered its greeting.
        connected = atspi_init() != 2;
        if (!*connected)
            Logger("accessibility").error(
                "The accessibility bus did not answer: other programs' fields cannot be read or written");
    }
    return *connected;
}

} // namespace

AtspiConnection::AtspiConnection() = default;

AtspiConnection::~AtspiConnection() { stop(); }

bool AtspiConnection::start() {
    if (!accessibilityBusReachable())
        return false;
    // Shared with the thread: a bus that takes a connection and never answers keeps libatspi's
    // first call waiting far longer than start() waits.
    auto ready = std::make_shared<std::promise<bool>>();
    auto started = ready->get_future();
    thread_ = std::thread([this, ready] {
        // libatspi attaches its connections to each application to GLib's default context
        // whatever main context it is given, so this thread runs that context and nothing
        // else may iterate it (the main thread's Qt loop must not use GLib; see probe()).
        context_ = g_main_context_default();
        g_main_context_ref(context_);
        // Past a failed connection every libatspi call that needs the bus ends the process.
        if (!connectedToBus()) {
            ready->set_value(false);
            return;
        }
        atspi_set_timeout(1000, 1000);
        desktop_ = atspi_get_desktop(0);
        // States stay in libatspi's cache, which its own event handling keeps current:
        // turning the cache off makes that handling call back into the bus while it
        // dispatches, and the connection deadlocks.
        auto* listener = atspi_event_listener_new(onFocusEvent, this, nullptr);
        atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
        loop_ = g_main_loop_new(context_, FALSE);
        {
            std::lock_guard guard(stopLock_);
            running_ = !stopAsked_;
        }
        ready->set_value(running_ && busAnswers());
        if (running_)
            g_main_loop_run(loop_);
        running_ = false;
        atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
        g_object_unref(listener);
        for (auto& [key, accessible] : known_)
            g_object_unref(accessible);
        known_.clear();
        if (focused_)
            g_object_unref(focused_);
        focused_ = nullptr;
        if (desktop_)
            g_object_unref(desktop_);
        desktop_ = nullptr;
        g_main_loop_unref(loop_);
    });
    if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return false;
    return started.get();
}

void AtspiConnection::stop() {
    if (!thread_.joinable())
        return;
    {
        // Under the lock the thread either has not yet started its loop, and sees the request,
        // or runs it, and gets the quit.
        std::lock_guard guard(stopLock_);
        stopAsked_ = true;
        if (running_)
            post([this] { g_main_loop_quit(loop_); });
    }
    thread_.join();
    g_main_context_unref(context_);
    context_ = nullptr;
}

bool AtspiConnection::post(std::function<void()> job) {
    if (!running_)
        return false;
    auto* boxed = new std::function<void()>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
    return true;
}

AccessibilityElement AtspiConnection::remember(AtspiAccessible* accessible) {
    auto* object = ATSPI_OBJECT(accessible);
    AccessibilityElement element{object->app && object->app->bus_name ? object->app->bus_name : "",
                                 object->path ? object->path : ""};
    auto key = std::make_pair(element.busName, element.objectPath);
    if (known_.find(key) == known_.end()) {
        if (known_.size() >= kMaxKnownElements) {
            for (auto& [k, a] : known_)
                g_object_unref(a);
            known_.clear();
        }
        known_.emplace(std::move(key), static_cast<AtspiAccessible*>(g_object_ref(accessible)));
    }
    return element;
}

AtspiAccessible* AtspiConnection::lookup(const AccessibilityElement& element) {
    const auto found = known_.find({element.busName, element.objectPath});
    return found == known_.end() ? nullptr : found->second;
}

bool AtspiConnection::busAnswers() {
    if (!desktop_)
        return false;
    GErrorSink error;
    atspi_accessible_get_child_count(desktop_, &error);
    return !error.failed();
}

void AtspiConnection::noteFocus(AtspiAccessible* accessible, bool gained) {
    if (gained) {
        if (focused_)
            g_object_unref(focused_);
        focused_ = static_cast<AtspiAccessible*>(g_object_ref(accessible));
    } else if (focused_ == accessible) {
        g_object_unref(focused_);
        focused_ = nullptr;
    }
}

bool AtspiConnection::hasState(AtspiAccessible* accessible, int state) {
    // One fresh read: a cached state outlives an application that quit while focused,
    // and misses a focus it took before we listened.
    atspi_accessible_clear_cache(accessible);
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.p, static_cast<AtspiStateType>(state));
}

// A reference of our own to the focused element, while it still says it is focused. libatspi
// delivers events while it waits for any answer from the bus, so a focus event can replace or
// clear `focused_` in the middle of a call that reads it; every reader works on this copy.
AtspiAccessible* AtspiConnection::stillFocused() {
    if (!focused_)
        return nullptr;
    GObjectRef<AtspiAccessible> focused(static_cast<AtspiAccessible*>(g_object_ref(focused_)));
    if (!hasState(focused.p, ATSPI_STATE_FOCUSED))
        return nullptr;
    return std::exchange(focused.p, nullptr);
}

AtspiAccessible* AtspiConnection::activeWindow(AtspiAccessible* application) {
    GErrorSink error;
    const int count = atspi_accessible_get_child_count(application, &error);
    for (int i = 0; i < count && i < 256; ++i) {
        GErrorSink childError;
        GObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(application, i, &childError));
        if (child && hasState(child.p, ATSPI_STATE_ACTIVE))
            return static_cast<AtspiAccessible*>(g_object_ref(child.p));
    }
    return nullptr;
}

// Depth-first, bounded like every walk over another application's tree.
AtspiAccessible* AtspiConnection::findFocused(AtspiAccessible* root) {
    std::vector<std::pair<AtspiAccessible*, int>> stack{{static_cast<AtspiAccessible*>(g_object_ref(root)), 0}};
    std::size_t visits = 0;
    AtspiAccessible* found = nullptr;
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!found && visits++ < kFocusSearchBudget) {
            if (hasState(node, ATSPI_STATE_FOCUSED)) {
                found = static_cast<AtspiAccessible*>(g_object_ref(node));
            } else if (depth < kFocusSearchDepth) {
                GErrorSink error;
                const int count = atspi_accessible_get_child_count(node, &error);
                for (int i = 0; i < count && static_cast<std::size_t>(i) < kFocusSearchBudget; ++i) {
                    GErrorSink childError;
                    if (auto* child = atspi_accessible_get_child_at_index(node, i, &childError))
                        stack.emplace_back(child, depth + 1);
                }
            }
        }
        g_object_unref(node);
    }
    return found;
}

namespace {

// The process behind an accessible, asked of the bus.
std::optional<std::int32_t> processOf(AtspiAccessible* accessible) {
    GErrorSink error;
    const auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(accessible, &error));
    if (error.failed() || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace

std::optional<AccessibilityElement> AtspiConnection::focusedApplication() {
    if (GObjectRef<AtspiAccessible> focused(stillFocused()); focused)
        if (const std::optional<std::int32_t> pid = processOf(focused.p))
            if (std::optional<AccessibilityElement> application = applicationForProcess(*pid))
                return application;
    // Focus moved before we listened: the application with the active window.
    if (!desktop_)
        return std::nullopt;
    GErrorSink error;
    const int count = atspi_accessible_get_child_count(desktop_, &error);
    for (int i = 0; i < count && i < 512; ++i) {
        GErrorSink childError;
        GObjectRef<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop_, i, &childError));
        if (!application)
            continue;
        GObjectRef<AtspiAccessible> window(activeWindow(application.p));
        if (window)
            return remember(application.p);
    }
    return std::nullopt;
}

std::optional<AccessibilityElement> AtspiConnection::applicationForProcess(std::int32_t pid) {
    if (!desktop_ || pid <= 0)
        return std::nullopt;
    GErrorSink error;
    const int count = atspi_accessible_get_child_count(desktop_, &error);
    for (int i = 0; i < count && i < 512; ++i) {
        GErrorSink childError;
        GObjectRef<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop_, i, &childError));
        if (application && processOf(application.p) == pid)
            return remember(application.p);
    }
    return std::nullopt;
}

std::optional<std::int32_t> AtspiConnection::processIdentifier(const AccessibilityElement& element) {
    auto* accessible = lookup(element);
    if (!accessible)
        return std::nullopt;
    GErrorSink error;
    const auto pid = atspi_accessible_get_process_id(accessible, &error);
    if (error.failed())
        return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

std::optional<AccessibilityElement> AtspiConnection::focusedElementOf(const AccessibilityElement& application) {
    auto* app = lookup(application);
    if (!app)
        return std::nullopt;
    if (GObjectRef<AtspiAccessible> focused(stillFocused()); focused) {
        const std::optional<std::int32_t> owner = processOf(focused.p);
        if (owner && owner == processOf(app))
            return remember(focused.p);
    }
    GObjectRef<AtspiAccessible> window(activeWindow(app));
    if (!window)
        return std::nullopt;
    GObjectRef<AtspiAccessible> found(findFocused(window.p));
    if (!found || found.p == window.p)
        return std::nullopt;
    return remember(found.p);
}

std::optional<AccessibilityElement> AtspiConnection::activeWindowOf(const AccessibilityElement& application) {
    auto* app = lookup(application);
    if (!app)
        return std::nullopt;
    GObjectRef<AtspiAccessible> window(activeWindow(app));
    if (!window)
        return std::nullopt;
    return remember(window.p);
}

} // namespace tolvane
