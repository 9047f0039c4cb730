#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandKeystrokes.h"

namespace tolvane {

namespace {
// keyboard_key arrived in the fourth version.
constexpr std::uint32_t kKeyboardVersion = 4;
} // namespace

FakeInputKeystrokes::FakeInputKeystrokes(std::shared_ptr<WaylandConnection> connection,
                                         std::shared_ptr<SleepSource> sleeps, HeldModifiers held)
    : WaylandKeystrokes(std::move(connection), std::move(sleeps), std::move(held)) {
    if (!connection_->connected()) {
        capability_ = Capability::no(connection_->failure());
        return;
    }
    const auto global = connection_->global(org_kde_kwin_fake_input_interface.name);
    if (!global) {
        capability_ = Capability::no(
            "the compositor offers no fake input: KWin offers it only to a program whose desktop entry "
            "declares it, so install Tolvane's entry (scripts/install-desktop-entry) and start Tolvane "
            "again");
        return;
    }
    if (global->version < kKeyboardVersion) {
        capability_ = Capability::no("the compositor's fake input cannot press keys (version " +
                                     std::to_string(global->version) + ")");
        return;
    }
    input_ = static_cast<org_kde_kwin_fake_input*>(
        connection_->bind(*global, org_kde_kwin_fake_input_interface, kKeyboardVersion));
    if (!input_) {
        capability_ = Capability::no("the compositor's fake input could not be bound");
        return;
    }
    org_kde_kwin_fake_input_authenticate(input_, "Tolvane",
                                         "Pastes what you dictate into the focused window");
    if (!connection_->roundtrip())
        capability_ =
            Capability::no("the compositor refused its fake input (" + connection_->failure() + ")");
}

FakeInputKeystrokes::~FakeInputKeystrokes() {
    // The interface has no destructor request in the version we speak.
    if (input_)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input_));
}

std::vector<PasteKeyStep> FakeInputKeystrokes::steps(PasteShortcut shortcut) const {
    return pasteKeySteps(shortcut, std::nullopt);
}

bool FakeInputKeystrokes::send(const std::vector<PasteKeyStep>& steps) {
    if (!input_ || !connection_->connected())
        return false;
    for (const auto& step : steps)
        org_kde_kwin_fake_input_keyboard_key(
            input_, step.key, step.pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    connection_->flush();
    return connection_->connected();
}

} // namespace tolvane
