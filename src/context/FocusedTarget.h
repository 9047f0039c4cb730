#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "platform/AccessibilityPort.h"
#include "platform/KeystrokePort.h"

namespace tolvane {

// How text reaches a target: written through the accessibility interface (pasted when
// that fails), or pasted into the window of an editor that shows no readable field.
enum class FocusedTargetKind { editableElement, opaqueEditorWindow };
BOOST_DESCRIBE_ENUM(FocusedTargetKind, editableElement, opaqueEditorWindow)

inline constexpr const char* kSecureTextFieldSubrole = "AXSecureTextField";
// A terminal's screen, as the accessibility bus shows it: text, but a shell's, not a field's.
inline constexpr const char* kTerminalSubrole = "AXTerminal";

// A window no accessibility client sees, named by its window-manager number; no bus names it,
// so every accessibility read of it answers absent.
AccessibilityElement offBusWindowElement(std::uint32_t window);
// A Wayland window no accessibility client sees, which has no number any client can use: it is
// known by its program, as the compositor names its active window.
AccessibilityElement offBusWaylandWindowElement(std::int32_t pid);
bool isOffBusWindow(const AccessibilityElement& element);

// The field (or editor window) a dictation was aimed at when the key went down. Made once
// by the context reader and shared, never changed; whether it still has the focus is
// asked again before every write.
struct FocusedTarget {
    AccessibilityElement element;
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::uint32_t> windowIdentifier;
    std::string elementSignature;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    FocusedTargetKind kind = FocusedTargetKind::editableElement;
    // How a paste reaches it; absent where none of ours can (a window that shows no field and
    // is neither a browser nor a terminal, or no window at all): the text waits on the
    // clipboard for the user's own paste.
    std::optional<PasteShortcut> pasteShortcut = PasteShortcut::controlV;
    // A program where no key pastes the clipboard (xterm pastes only its PRIMARY selection, by
    // Shift+Insert).
    bool pastesNoClipboard = false;
    // The program told the bus the focus is on no field (a page's body, as Firefox says it): a
    // paste there lands nowhere, and the text waits on the clipboard for the user's own.
    bool focusInNoField = false;
    Date capturedAt{};

    bool isSecure() const { return subrole && *subrole == kSecureTextFieldSubrole; }
    bool isTerminal() const {
        return pasteShortcut == PasteShortcut::controlShiftV || pasteShortcut == PasteShortcut::shiftInsert;
    }
};
using FocusedTargetRef = std::shared_ptr<const FocusedTarget>;

// Process, element hash, role and subrole joined by ":", the placeholders standing in for
// what the element does not report.
std::string elementSignature(std::int32_t pid, const AccessibilityElement& element,
                             const std::optional<std::string>& role, const std::optional<std::string>& subrole);

// Editors whose text area exposes nothing writable, but whose window takes a verified paste.
struct EditorCompatibilityProfile {
    std::string bundleIdentifier;
    std::string displayName;
    bool allowsVerifiedWindowPaste = false;

    bool operator==(const EditorCompatibilityProfile&) const = default;
};

// Exact, case-sensitive lookup; "Visual Studio Code" also answers to the names its Linux
// builds go by ("code", "Code").
std::optional<EditorCompatibilityProfile> compatibilityProfile(const std::optional<std::string>& bundleIdentifier);

} // namespace tolvane
