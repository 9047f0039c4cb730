#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AccessibilityPort.h"
#include "platform/TextOffsets.h"

// The libraries' own struct tags, declared as their headers declare them, which this header
// keeps out of its includers.
typedef struct _AtspiAccessible AtspiAccessible; // NOLINT(bugprone-reserved-identifier)
typedef struct _GMainContext GMainContext;       // NOLINT(bugprone-reserved-identifier)
typedef struct _GMainLoop GMainLoop;             // NOLINT(bugprone-reserved-identifier)

namespace tolvane {

// Everything that touches libatspi, confined to one thread. Methods other than post(),
// start() and stop() run only on that thread, inside jobs.
class AtspiConnection {
public:
    AtspiConnection();
    ~AtspiConnection();

    // False when no accessibility bus could be reached.
    bool start();
    void stop();
    bool running() const { return running_.load(); }
    // Queues a job on the connection's thread; false when the thread is not running.
    bool post(std::function<void()> job);

    bool busAnswers();
    std::optional<AccessibilityElement> focusedApplication();
    std::optional<AccessibilityElement> applicationForProcess(std::int32_t pid);
    std::optional<std::int32_t> processIdentifier(const AccessibilityElement& element);
    std::optional<AccessibilityElement> focusedElementOf(const AccessibilityElement& application);
    std::optional<AccessibilityElement> activeWindowOf(const AccessibilityElement& application);
    std::optional<std::string> stringAttribute(const AccessibilityElement& element, StringAttribute attribute);
    std::optional<bool> isFocused(const AccessibilityElement& element);
    std::optional<std::vector<AccessibilityElement>> children(const AccessibilityElement& element, std::size_t limit);
    std::optional<TextRange> selectedTextRange(const AccessibilityElement& element);
    std::optional<ScreenRect> frame(const AccessibilityElement& element);
    std::optional<bool> isSelectedTextSettable(const AccessibilityElement& element);
    std::optional<std::string> stringForRange(const AccessibilityElement& element, TextRange range);
    bool isWebContent(const AccessibilityElement& element);
    bool secureInputActive();
    TextWriteResult write(const TextWrite& job);

    // Called by the focus listener.
    void noteFocus(AtspiAccessible* accessible, bool gained);

private:
    struct FieldText {
        std::u16string value;
        offsets::OffsetUnit unit;
    };

    AccessibilityElement remember(AtspiAccessible* accessible);
    AtspiAccessible* lookup(const AccessibilityElement& element);
    std::optional<FieldText> readFieldText(AtspiAccessible* accessible);
    // Whether the field shows more than a write of `inserted` over `range` of `before` left,
    // with its caret past `caret`, the write's end: the user's keys went on after it.
    bool userTypedAfter(AtspiAccessible* accessible, const FieldText& before, TextRange range,
                        const std::u16string& inserted, int caret);
    std::optional<TextRange> selectionOf(AtspiAccessible* accessible, const FieldText& text);
    bool hasState(AtspiAccessible* accessible, int state);
    AtspiAccessible* stillFocused();
    AtspiAccessible* findFocused(AtspiAccessible* root);
    AtspiAccessible* activeWindow(AtspiAccessible* application);
    offsets::OffsetUnit unitOf(AtspiAccessible* accessible);
    std::string toolkitOf(AtspiAccessible* accessible);

    void run();

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex stopLock_;
    bool stopAsked_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    AtspiAccessible* desktop_ = nullptr;
    AtspiAccessible* focused_ = nullptr;
    std::map<std::pair<std::string, std::string>, AtspiAccessible*> known_;
    std::map<std::string, std::string> toolkits_;
};

} // namespace tolvane
