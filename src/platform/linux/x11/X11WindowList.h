#pragma once

#include <memory>

#include "platform/ApplicationDirectory.h"
#include "platform/WindowListPort.h"

namespace tolvane {

class X11Display;

// The window manager's stacking list (EWMH): window numbers are XIDs, layer 0 holds the
// ordinary application windows. Applications are named by the desktop entry they were
// started from, else their WM_CLASS class, else their executable.
class X11WindowList final : public WindowListPort {
public:
    // `applications`: the installed programs' desktop entries, which tell what a program is.
    explicit X11WindowList(std::shared_ptr<ApplicationDirectory> applications = nullptr);
    ~X11WindowList() override;

    Capability probe() override;
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    std::optional<std::int32_t> frontmostProcess() override;
    std::optional<WindowListEntry> activeWindow() override;
    ProcessPortrait portrait(std::int32_t pid) override;
    std::optional<bool> entryNamesTerminal(std::int32_t pid) override;
    std::optional<std::string> applicationIdentifier(std::int32_t pid) override;

    // The identifier of a process as read from /proc, for tests and the composition root.
    static std::optional<std::string> desktopEntryOf(std::int32_t pid);

private:
    // The WM_CLASS class of the first listed window of the process.
    std::optional<std::string> windowClassOf(std::int32_t pid);

    std::shared_ptr<X11Display> display_;
    std::shared_ptr<ApplicationDirectory> applications_;
};

} // namespace tolvane
