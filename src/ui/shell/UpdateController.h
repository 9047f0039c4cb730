#pragma once

namespace tolvane::ui {

// The one update checker of the process, used by the tray menu and the settings screen.
class UpdateController final {
public:
    // Made on first use over the system's update feed.
    static UpdateController& shared();

    // Whether the deployment names a feed and its signing key.
    bool isConfigured() const;
    // Whether a check may start now (none is running).
    bool canCheckForUpdates() const;
    // Checks the feed and reports the outcome in a dialog; nothing when not configured.
    void checkForUpdates();
};

} // namespace tolvane::ui
