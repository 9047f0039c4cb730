#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

struct wl_display;
struct wl_registry;
struct wl_interface;
class QSocketNotifier;

namespace tolvane {

// Our own connection to the Wayland compositor, beside whatever connection the toolkit has (our
// windows may well be on Xwayland), for the facilities the compositor gives any client: the
// clipboard through data-control, keys through a virtual keyboard or fake input. Its events are
// dispatched on the thread that made it (the main thread) from the Qt event loop.
class WaylandConnection final : public QObject {
    Q_OBJECT
public:
    struct Global {
        std::uint32_t name = 0;
        std::string interface;
        std::uint32_t version = 0;
        bool operator==(const Global&) const = default;
    };

    // Connects to `socket` (a name under $XDG_RUNTIME_DIR or an absolute path), or to
    // $WAYLAND_DISPLAY when empty, and learns the compositor's globals before returning.
    explicit WaylandConnection(std::string socket = {});
    // Over a socket already connected to a compositor, which it takes over.
    struct ConnectedSocket {
        int fd = -1;
    };
    explicit WaylandConnection(ConnectedSocket socket);
    ~WaylandConnection() override;
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // False when the compositor could not be reached or has closed the connection since.
    bool connected() const { return display_ != nullptr && !lost_; }
    // Why not, in a sentence for the start-up log.
    const std::string& failure() const { return failure_; }
    wl_display* display() const { return display_; }

    const std::vector<Global>& globals() const { return globals_; }
    std::optional<Global> global(std::string_view interface) const;
    // Binds the first global offering `interface`, at its version but no higher than `maxVersion`;
    // null when the compositor does not offer it. The caller owns the proxy and destroys it
    // before this connection.
    void* bind(const wl_interface& interface, std::uint32_t maxVersion);
    // Binds one particular global (as several seats are told apart).
    void* bind(const Global& global, const wl_interface& interface, std::uint32_t maxVersion);
    // Waits until the compositor has answered everything asked so far and its events are
    // dispatched; false when the connection is lost. Blocks: for start-up and short exchanges.
    bool roundtrip();
    // Sends what is queued now rather than when the event loop next goes idle.
    void flush();

signals:
    // The compositor closed the connection or it broke; every proxy is useless from now on.
    void lost();

private:
    void start();
    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    void readEvents();
    void dispatchPending();
    void lose(const std::string& why);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::vector<Global> globals_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QMetaObject::Connection idle_;
    bool lost_ = false;
    std::string failure_;
};

} // namespace tolvane
