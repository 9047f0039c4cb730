#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "context/FocusedTarget.h"
#include "model/DictationResult.h"
#include "model/StageTimings.h"
#include "platform/AccessibilityPort.h"

namespace tolvane {

enum class InsertionStrategy { accessibility, verifiedWindowPaste, clipboardOnly };
BOOST_DESCRIBE_ENUM(InsertionStrategy, accessibility, verifiedWindowPaste, clipboardOnly)

enum class SelectionEditOutcome { applied, focusChanged, selectionChanged, unverified, failed };
BOOST_DESCRIBE_ENUM(SelectionEditOutcome, applied, focusChanged, selectionChanged, unverified, failed)

// Why a caller replaces text it inserted earlier; picks the swap's eligibility and deadline.
enum class DeferredSwapPurpose { finalTranscript, polish, ultraPolish, ultraOffer };
BOOST_DESCRIBE_ENUM(DeferredSwapPurpose, finalTranscript, polish, ultraPolish, ultraOffer)

// The proof that a text we wrote sits, untouched, at a known place in a known field.
struct InsertionReceipt {
    Uuid id;
    Uuid sessionID;
    std::string text;        // as the field shows it, boundary spaces included
    std::string contentText; // as the caller gave it
    std::string boundaryPrefix;
    std::string boundarySuffix;
    ContinuousInstant insertedAt{};
    std::string bundleIdentifier;
    std::uint32_t windowID = 0;
    std::string elementSignature;
    std::int64_t cursorOffsetAfterInsert = 0;
    TextRange insertedRange;
    InsertionStrategy strategy = InsertionStrategy::accessibility;
    std::int32_t processIdentifier = 0;
    AccessibilityElement element;
    double expiresAfterMilliseconds = 1200.0;
    std::uint64_t inputEpochAfterInsert = 0;
};

struct SelectionEditReceipt {
    FocusedTargetRef target;
    std::string originalText;
    std::string replacementText;
    TextRange replacementRange;
    std::uint64_t inputEpochAfterWrite = 0;
};

// What a text left on the clipboard asks of the user, in the program it was left for.
enum class ClipboardAdvice {
    pasteWithControlV,
    pasteWithControlShiftV, // a terminal, where Ctrl+V reaches the shell as a key of its own
    noPasteKey,             // no key there pastes the clipboard (xterm pastes its PRIMARY): History has it
    mayHaveLanded,          // our paste went out and may yet land: a paste of the user's could type it twice
    // Nothing was left: the user's own copy was too large to set aside, so it stays on the
    // clipboard untouched and History has the text.
    copyNotSetAside,
};

struct InsertionResult {
    InsertionOutcome outcome = InsertionOutcome::failed;
    std::optional<InsertionReceipt> receipt;
    ClipboardAdvice advice = ClipboardAdvice::pasteWithControlV;
    // The text went in key by key, not by a paste (it is still told as one in History).
    bool typed = false;
};

// The key the user pastes the clipboard with in `target`'s program.
ClipboardAdvice clipboardAdviceFor(const FocusedTarget& target);

struct DeferredSwapResult {
    DeferredSwapOutcome outcome = DeferredSwapOutcome::receiptMissing;
    std::optional<std::string> appliedText;
    std::optional<double> latencyMilliseconds;
};

struct SelectionEditResult {
    SelectionEditOutcome outcome = SelectionEditOutcome::failed;
    std::optional<SelectionEditReceipt> receipt;
};

// The text around an insertion point, read just before writing.
struct InsertionBoundary {
    std::string textBeforeCursor;
    std::string textAfterCursor;
    TextRange selectedRange;
};

// Where the caret stood in the field when the key was released, for a text written after the
// user has typed on: it goes there, before what they typed. `textBefore` is the end of the field
// just before the caret (a bounded tail), so a field edited before that point is told apart.
struct InsertionAnchor {
    AccessibilityElement element;
    TextRange caret;
    std::string textBefore;
};

// The last text pasted into a target that cannot be read back, for spacing the next one.
struct OpaqueInsertionMarker {
    std::int32_t processIdentifier = 0;
    AccessibilityElement window;
    std::string text;
    Date insertedAt{};
    // The program's typed keys then: clicks and switching away do not count.
    std::uint64_t typingEpochAfterInsert = 0;
    // The keys then that went to a window nobody could name.
    std::uint64_t unattributedTypingEpochAfterInsert = 0;
};

struct PendingInsertionReceipt {
    Uuid sessionID;
    std::int32_t processIdentifier = 0;
    std::optional<DeferredSwapOutcome> invalidationReason;
};

namespace receipt_state {
struct Pending {
    PendingInsertionReceipt pending;
};
struct Live {
    InsertionReceipt receipt;
    FocusedTargetRef target;
};
struct InFlight {
    InsertionReceipt receipt;
    FocusedTargetRef target;
    Uuid claim;
};
struct Invalidated {
    InsertionReceipt receipt;
    DeferredSwapOutcome reason;
};
} // namespace receipt_state
using InsertionReceiptState =
    std::variant<receipt_state::Pending, receipt_state::Live, receipt_state::InFlight, receipt_state::Invalidated>;

namespace receipt_claim {
struct Acquired {
    InsertionReceipt receipt;
    FocusedTargetRef target;
    Uuid claim;
};
struct Invalidated {
    InsertionReceipt receipt;
    DeferredSwapOutcome reason;
};
struct Unavailable {};
} // namespace receipt_claim
using InsertionReceiptClaim = std::variant<receipt_claim::Acquired, receipt_claim::Invalidated, receipt_claim::Unavailable>;

// Typographic quotes folded to straight ones, so an editor that "smartens" what we wrote
// still reads back as what we wrote.
std::string foldQuotes(std::string_view text);

} // namespace tolvane
