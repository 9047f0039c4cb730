#pragma once

#include <string>

namespace tolvane {

// The desktop's own accessibility switch, the one a screen reader turns on: org.a11y.Status
// IsEnabled on the accessibility bus launcher (which keeps GNOME's toolkit-accessibility
// setting in step with it). Firefox and GTK join the accessibility bus only while it is on,
// so without it their fields cannot be read or written. It is turned on while Tolvane runs
// and put back as it was when Tolvane ends, unless someone else changed it meanwhile.
class AccessibilityStatusSwitch {
public:
    AccessibilityStatusSwitch();
    // Puts the switch back (see restore()).
    ~AccessibilityStatusSwitch();
    AccessibilityStatusSwitch(const AccessibilityStatusSwitch&) = delete;
    AccessibilityStatusSwitch& operator=(const AccessibilityStatusSwitch&) = delete;

    // What happened, for the log: turned on, found on, or why it could not be read or set.
    const std::string& outcome() const { return outcome_; }
    // Turns the switch off again if this object turned it on and it is still on; once.
    void restore();

private:
    bool turnedOn_ = false;
    std::string outcome_;
};

} // namespace tolvane
