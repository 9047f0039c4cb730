#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/Capability.h"

namespace tolvane {

// One accessible object of another application, named the way its accessibility bus names
// it. Values, comparable and hashable; the hash is stable across runs so signatures built
// from it can be compared between sessions.
struct AccessibilityElement {
    std::string busName;
    std::string objectPath;

    bool operator==(const AccessibilityElement&) const = default;
    std::uint64_t stableHash() const;
};

// A range inside a field's text, counted in UTF-16 code units. Either number may be
// negative when an application reports nonsense; readers treat that as they document.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    bool operator==(const TextRange&) const = default;
};

struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const ScreenRect&) const = default;
};

enum class ElementAttribute { focusedUIElement, focusedWindow };
// role and subrole come as the interface's names: AXTextField, AXTextArea, AXWindow,
// AXSecureTextField and so on.
enum class StringAttribute { role, subrole, title, url, value, selectedText };

// One replacement inside a field, carried out by the backend as a single job so nothing
// else reaches the field between its checks and its write.
struct TextWrite {
    AccessibilityElement element;
    // What is replaced; absent: the field's current selection (or the caret).
    std::optional<TextRange> range;
    // When present, the text at `range` must be exactly this (UTF-8 bytes) or nothing is written.
    std::optional<std::string> expectedText;
    std::string text;
    // Runs on the backend's thread right before the field is touched; false writes nothing.
    // The epoch comparison lives here. Asked again before the caret is put after the new text:
    // false then leaves the caret where the user's keys moved it meanwhile.
    std::function<bool()> guard;
    // The caret is left to the field, which moves it along with the text after it, instead of
    // being put right after the new text: a text written before what the user is typing
    // leaves them typing where they were.
    bool keepsCaret = false;
};

enum class TextWriteResult {
    written,        // the text replaced the range and the caret stands right after it (or where
                    // the user's keys moved it since)
    caretNotPlaced, // the text replaced the range, the caret could not be moved after it
    guardRefused,   // the guard said no; nothing was touched
    textMismatch,   // the range does not hold the expected text (or cannot be read); nothing was touched
    failed,         // the field refused the write; the field holds what it held before
};

// The accessibility interface of other applications. Every read answers absent when the
// application does not answer, answers nonsense or answers too late: accessibility data
// is untrusted. All work happens away from the caller's thread; the caller only awaits.
class AccessibilityPort {
public:
    virtual ~AccessibilityPort() = default;

    virtual Capability probe() = 0;
    // Whether this process may use the interface at all.
    virtual QCoro::Task<bool> isTrusted() = 0;
    // The application owning the keyboard focus, or absent.
    virtual QCoro::Task<std::optional<AccessibilityElement>> focusedApplication() = 0;
    virtual QCoro::Task<std::optional<AccessibilityElement>> applicationForProcess(std::int32_t pid) = 0;
    virtual QCoro::Task<std::optional<std::int32_t>> processIdentifier(AccessibilityElement element) = 0;
    virtual QCoro::Task<std::optional<AccessibilityElement>> elementAttribute(AccessibilityElement element,
                                                                                ElementAttribute attribute) = 0;
    virtual QCoro::Task<std::optional<std::string>> stringAttribute(AccessibilityElement element,
                                                                     StringAttribute attribute) = 0;
    virtual QCoro::Task<std::optional<bool>> isFocused(AccessibilityElement element) = 0;
    // At most `limit` children; absent when the list cannot be read.
    virtual QCoro::Task<std::optional<std::vector<AccessibilityElement>>> children(AccessibilityElement element,
                                                                                   std::size_t limit) = 0;
    virtual QCoro::Task<std::optional<TextRange>> selectedTextRange(AccessibilityElement element) = 0;
    virtual QCoro::Task<std::optional<ScreenRect>> frame(AccessibilityElement element) = 0;
    // Whether the selected text may be replaced: absent when the question cannot be answered.
    virtual QCoro::Task<std::optional<bool>> isSelectedTextSettable(AccessibilityElement element) = 0;
    virtual QCoro::Task<std::optional<std::string>> stringForRange(AccessibilityElement element, TextRange range) = 0;
    // Whether the element belongs to web content of a browser engine, whose fields take
    // pasted text only.
    virtual QCoro::Task<bool> isWebContent(AccessibilityElement element) = 0;
    // Whether a password field has the keyboard focus anywhere.
    virtual QCoro::Task<bool> secureInputActive() = 0;
    virtual QCoro::Task<TextWriteResult> write(TextWrite write) = 0;
};

} // namespace tolvane

template <> struct std::hash<tolvane::AccessibilityElement> {
    std::size_t operator()(const tolvane::AccessibilityElement& e) const noexcept {
        return static_cast<std::size_t>(e.stableHash());
    }
};
