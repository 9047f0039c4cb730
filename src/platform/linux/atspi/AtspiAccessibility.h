#pragma once

#include <functional>
#include <memory>

#include "platform/AccessibilityPort.h"

namespace tolvane {

class AtspiConnection;

// The accessibility port over AT-SPI 2. One thread owns the libatspi connection and runs
// its GLib loop; every call becomes a job there and the caller awaits the answer, so the
// main thread never blocks on another application (mid-paste the target may itself be
// waiting for our clipboard). Each bus call gives up after a second.
// libatspi serves its per-application connections on GLib's default context, so that
// thread owns the default context: the main thread's Qt loop must not be GLib's
// (QT_NO_GLIB=1 before the application object); probe() says so otherwise.
class AtspiAccessibility final : public AccessibilityPort {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;

    Capability probe() override;
    QCoro::Task<bool> isTrusted() override;
    QCoro::Task<std::optional<AccessibilityElement>> focusedApplication() override;
    QCoro::Task<std::optional<AccessibilityElement>> applicationForProcess(std::int32_t pid) override;
    QCoro::Task<std::optional<std::int32_t>> processIdentifier(AccessibilityElement element) override;
    QCoro::Task<std::optional<AccessibilityElement>> elementAttribute(AccessibilityElement element,
                                                                        ElementAttribute attribute) override;
    QCoro::Task<std::optional<std::string>> stringAttribute(AccessibilityElement element,
                                                             StringAttribute attribute) override;
    QCoro::Task<std::optional<bool>> isFocused(AccessibilityElement element) override;
    QCoro::Task<std::optional<std::vector<AccessibilityElement>>> children(AccessibilityElement element,
                                                                           std::size_t limit) override;
    QCoro::Task<std::optional<TextRange>> selectedTextRange(AccessibilityElement element) override;
    QCoro::Task<std::optional<ScreenRect>> frame(AccessibilityElement element) override;
    QCoro::Task<std::optional<bool>> isSelectedTextSettable(AccessibilityElement element) override;
    QCoro::Task<std::optional<std::string>> stringForRange(AccessibilityElement element, TextRange range) override;
    QCoro::Task<bool> isWebContent(AccessibilityElement element) override;
    QCoro::Task<bool> secureInputActive() override;
    QCoro::Task<TextWriteResult> write(TextWrite write) override;

private:
    template <class T> QCoro::Task<T> post(std::function<T(AtspiConnection&)> job);

    std::shared_ptr<AtspiConnection> connection_;
};

} // namespace tolvane
