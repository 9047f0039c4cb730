#pragma once

#include "platform/DesktopAppearance.h"

namespace tolvane::testing {

// The desktop's appearance as the test sets it; `set` announces a change like the backend:
// once, and only when the value differs.
class FakeDesktopAppearance final : public DesktopAppearance {
public:
    explicit FakeDesktopAppearance(AppearanceSettings initial = {}) : settings_(initial) {}

    AppearanceSettings current() const override { return settings_; }

    void set(AppearanceSettings next) {
        if (next == settings_)
            return;
        settings_ = next;
        emit changed(settings_);
    }

private:
    AppearanceSettings settings_;
};

} // namespace tolvane::testing
