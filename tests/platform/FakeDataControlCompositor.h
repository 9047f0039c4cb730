#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_event_loop;
struct wl_event_source;

namespace tolvane::testing {

// A tiny Wayland compositor on a thread of its own: a seat and the data-control clipboard,
// with the clipboard rules compositors keep (one selection per seat, the replaced source
// cancelled, every data-control device told of each change). The test plays the user's other
// programs: copying (`userCopies`) and pasting (`paste`).
class FakeDataControlCompositor {
public:
    using Values = std::map<std::string, std::string>;
    // How the program holding the user's copy answers a read: at once, never, without end, a
    // byte every tenth of a second for nine tenths (a program converting an image per type), or
    // whole after 50 or 150 ms (a program converting each type of a copy).
    enum class Owner { answers, silent, endless, slow, after50ms, after150ms };

    explicit FakeDataControlCompositor(bool offersDataControl = true);
    ~FakeDataControlCompositor();

    // A connected socket for one client, to hand to WaylandConnection.
    int connectClient();
    void userCopies(Values values, Owner owner = Owner::answers);
    void userClears();
    // What a program pasting `type` now receives: read through the returned pipe when a client
    // of ours owns the clipboard (the caller reads it while its own event loop runs); absent
    // when the clipboard is empty or lacks the type.
    struct Paste {
        std::optional<std::string> value; // the user's program answered at once
        int pipe = -1;                    // a client's source answers here
    };
    Paste paste(const std::string& type);
    // The types on the clipboard now, and whether one of our clients offers them.
    struct Held {
        std::vector<std::string> types;
        bool byClient = false;
        bool operator==(const Held&) const = default;
    };
    Held held();
    // Clients connected now (ours, and any process of ours that serves a copy).
    int clients();
    // The compositor ends every data-control device's access to the clipboard.
    void finishDevices();
    // The compositor answers nothing, not even a sync, until the returned hold goes (a hung one).
    std::shared_ptr<void> freeze();

    struct State;

private:
    template <class T> T onServer(std::function<T()> job);

    std::unique_ptr<State> state_;
    std::thread thread_;
};

} // namespace tolvane::testing
