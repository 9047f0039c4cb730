#include "platform/linux/atspi/AtspiAccessibility.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "base/async/Resolution.h"
#include "platform/linux/atspi/AtspiConnection.h"

namespace tolvane {

namespace {

// libatspi keeps one connection per process and cannot move it to a second loop once the
// first is gone, so every port instance shares one thread that lives until exit.
// Whether the main thread's Qt loop iterates GLib's default context, which the AT-SPI
// thread needs for itself.
bool mainLoopUsesGlib() {
    auto* application = QCoreApplication::instance();
    if (!application || !application->eventDispatcher())
        return !qEnvironmentVariableIsSet("QT_NO_GLIB");
    return std::string(application->eventDispatcher()->metaObject()->className()).find("Glib") != std::string::npos;
}

std::shared_ptr<AtspiConnection> sharedConnection() {
    static std::mutex lock;
    static std::shared_ptr<AtspiConnection> connection;
    std::lock_guard guard(lock);
    if (!connection && !mainLoopUsesGlib()) {
        connection = std::make_shared<AtspiConnection>();
        connection->start();
    }
    return connection;
}

} // namespace

AtspiAccessibility::AtspiAccessibility() : connection_(sharedConnection()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

template <class T> QCoro::Task<T> AtspiAccessibility::post(std::function<T(AtspiConnection&)> job) {
    Resolution<T> done;
    const bool queued = connection_ && connection_->post([connection = connection_.get(), job = std::move(job), done]() mutable {
        try {
            done.resolve(job(*connection));
        } catch (...) {
            done.reject(std::current_exception());
        }
    });
    if (!queued)
        done.reject(std::make_exception_ptr(std::runtime_error("The accessibility bus is not connected.")));
    return done.value();
}

Capability AtspiAccessibility::probe() {
    if (!connection_)
        return Capability::no("The accessibility connection needs the main loop off GLib (start with QT_NO_GLIB=1); "
                              "without it Tolvane cannot read or write other applications' fields.");
    if (!connection_->running())
        return Capability::no("The accessibility bus (AT-SPI) is not running. Install at-spi2-core and log in again.");
    return Capability::yes();
}

namespace {
// What a call that could not be made answers: absent, false, or a failed write.
template <class T> T absentValue() {
    if constexpr (std::is_same_v<T, TextWriteResult>)
        return TextWriteResult::failed;
    else
        return T{};
}

template <class T> QCoro::Task<T> orAbsent(QCoro::Task<T> task) {
    try {
        co_return co_await std::move(task);
    } catch (const std::exception&) {
    }
    co_return absentValue<T>();
}
} // namespace

QCoro::Task<bool> AtspiAccessibility::isTrusted() {
    return orAbsent(post<bool>([](AtspiConnection& c) { return c.busAnswers(); }));
}

QCoro::Task<std::optional<AccessibilityElement>> AtspiAccessibility::focusedApplication() {
    return orAbsent(post<std::optional<AccessibilityElement>>([](AtspiConnection& c) { return c.focusedApplication(); }));
}

QCoro::Task<std::optional<AccessibilityElement>> AtspiAccessibility::applicationForProcess(std::int32_t pid) {
    return orAbsent(post<std::optional<AccessibilityElement>>(
                        [pid](AtspiConnection& c) { return c.applicationForProcess(pid); }));
}

QCoro::Task<std::optional<std::int32_t>> AtspiAccessibility::processIdentifier(AccessibilityElement element) {
    return orAbsent(post<std::optional<std::int32_t>>([element](AtspiConnection& c) { return c.processIdentifier(element); }));
}

QCoro::Task<std::optional<AccessibilityElement>> AtspiAccessibility::elementAttribute(AccessibilityElement element,
                                                                                    ElementAttribute attribute) {
    return orAbsent(post<std::optional<AccessibilityElement>>([element, attribute](AtspiConnection& c) {
                        return attribute == ElementAttribute::focusedUIElement ? c.focusedElementOf(element)
                                                                               : c.activeWindowOf(element);
                    }));
}

QCoro::Task<std::optional<std::string>> AtspiAccessibility::stringAttribute(AccessibilityElement element,
                                                                           StringAttribute attribute) {
    return orAbsent(post<std::optional<std::string>>(
                        [element, attribute](AtspiConnection& c) { return c.stringAttribute(element, attribute); }));
}

QCoro::Task<std::optional<bool>> AtspiAccessibility::isFocused(AccessibilityElement element) {
    return orAbsent(post<std::optional<bool>>([element](AtspiConnection& c) { return c.isFocused(element); }));
}

QCoro::Task<std::optional<std::vector<AccessibilityElement>>> AtspiAccessibility::children(AccessibilityElement element,
                                                                                         std::size_t limit) {
    return orAbsent(post<std::optional<std::vector<AccessibilityElement>>>(
                        [element, limit](AtspiConnection& c) { return c.children(element, limit); }));
}

QCoro::Task<std::optional<TextRange>> AtspiAccessibility::selectedTextRange(AccessibilityElement element) {
    return orAbsent(post<std::optional<TextRange>>([element](AtspiConnection& c) { return c.selectedTextRange(element); }));
}

QCoro::Task<std::optional<ScreenRect>> AtspiAccessibility::frame(AccessibilityElement element) {
    return orAbsent(post<std::optional<ScreenRect>>([element](AtspiConnection& c) { return c.frame(element); }));
}

QCoro::Task<std::optional<bool>> AtspiAccessibility::isSelectedTextSettable(AccessibilityElement element) {
    return orAbsent(
        post<std::optional<bool>>([element](AtspiConnection& c) { return c.isSelectedTextSettable(element); }));
}

QCoro::Task<std::optional<std::string>> AtspiAccessibility::stringForRange(AccessibilityElement element, TextRange range) {
    return orAbsent(post<std::optional<std::string>>(
                        [element, range](AtspiConnection& c) { return c.stringForRange(element, range); }));
}

QCoro::Task<bool> AtspiAccessibility::isWebContent(AccessibilityElement element) {
    return orAbsent(post<bool>([element](AtspiConnection& c) { return c.isWebContent(element); }));
}

QCoro::Task<bool> AtspiAccessibility::secureInputActive() {
    return orAbsent(post<bool>([](AtspiConnection& c) { return c.secureInputActive(); }));
}

QCoro::Task<TextWriteResult> AtspiAccessibility::write(TextWrite job) {
    return orAbsent(post<TextWriteResult>([job](AtspiConnection& c) { return c.write(job); }));
}

} // namespace tolvane
