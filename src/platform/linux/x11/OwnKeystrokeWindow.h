#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace tolvane {

// Tells the key monitor which XTest events are ours. Every XTest client shares the server's
// XTEST keyboard, so xdotool or a remote-desktop tool would look just like our paste; only
// events inside the window our sender opens count as ours: from its first fake press until
// the monitor sees the closing key released as often as the sender releases it (once for a
// paste, whose first key goes up last; a typed text's last key may go up several times). A
// window whose release never shows up closes by itself, so a failed send cannot hide the
// user's tools for long.
class OwnKeystrokeWindow {
public:
    static constexpr std::chrono::milliseconds longest{2000};

    // Sender side: just before the first fake press, with the X keycode whose `releases`-th
    // release ends what we send, and how long it may take at most to be seen.
    void open(unsigned closingKeycode, unsigned releases = 1, std::chrono::milliseconds span = longest) {
        std::lock_guard guard(lock_);
        key_ = closingKeycode;
        releasesLeft_ = releases == 0 ? 1 : releases;
        span_ = span;
        openedAt_ = std::chrono::steady_clock::now();
    }
    // Sender side: nothing was sent after all.
    void abandon() {
        std::lock_guard guard(lock_);
        key_.reset();
    }
    // Monitor side, for a key event from our XTEST keyboard: whether it is ours. The
    // closing release is ours too, and closes the window.
    bool claim(unsigned keycode, bool release) {
        std::lock_guard guard(lock_);
        if (!key_)
            return false;
        if (std::chrono::steady_clock::now() - openedAt_ > span_) {
            key_.reset();
            return false;
        }
        if (release && keycode == *key_ && --releasesLeft_ == 0)
            key_.reset();
        return true;
    }
    bool isOpen() {
        std::lock_guard guard(lock_);
        return key_.has_value();
    }

private:
    std::mutex lock_;
    std::optional<unsigned> key_;
    unsigned releasesLeft_ = 0;
    std::chrono::milliseconds span_ = longest;
    std::chrono::steady_clock::time_point openedAt_;
};

} // namespace tolvane
