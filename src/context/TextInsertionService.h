#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "context/AccessibilityContextReader.h"
#include "context/InputInterruptionEpochStore.h"
#include "context/InsertionRecords.h"
#include "context/SelectedTextSnapshot.h"
#include "model/CleanupLevel.h"
#include "platform/KeystrokePort.h"
#include "platform/PasteRoutePolicy.h"
#include "platform/PasteboardPort.h"

namespace tolvane {

// Puts dictated text into the captured target and keeps the proofs (receipts) that let
// later steps replace, read back or undo it only while the field provably still shows it.
// Every failure is an outcome; nothing here throws. Operations are coroutines on the main
// loop; the ports do the blocking work elsewhere. Background work (receipt watchers, the
// clipboard restoration) holds the service weakly.
class TextInsertionService : public std::enable_shared_from_this<TextInsertionService> {
    struct Private {};

public:
    struct Dependencies {
        std::shared_ptr<AccessibilityContextReader> reader;
        std::shared_ptr<AccessibilityPort> accessibility;
        std::shared_ptr<PasteboardPort> pasteboard;
        std::shared_ptr<KeystrokePort> keystrokes;
        std::shared_ptr<SleepSource> sleeps = SleepSource::system();
        std::shared_ptr<ContinuousClockSource> clock = ContinuousClockSource::system();
        std::shared_ptr<WallClockSource> wallClock = WallClockSource::system();
        // A Wayland session: the clipboard and the paste keystroke are Xwayland's, so only a
        // target whose window Xwayland lists can receive the paste; a Wayland window's field is
        // written through accessibility, or the text is left on the clipboard for the user.
        bool pasteOnlyIntoX11Windows = false;
        // On a Wayland session, the road into a Wayland window (a target with no X window): the
        // clipboard its paste reads, where the compositor lets a program set it, and the paste
        // keys, where it also lets a program send them. Without that clipboard the text waits on
        // `pasteboard`, which some compositors (mutter) carry over to Wayland windows.
        std::shared_ptr<PasteboardPort> waylandPasteboard = nullptr;
        std::shared_ptr<KeystrokePort> waylandKeystrokes = nullptr;
        // The X11 primary selection: a program whose keys paste only it (xterm) is pasted into by
        // Shift+Insert with the text served there, to it alone. Without it (null), such a
        // program's take waits on the clipboard.
        std::shared_ptr<PasteboardPort> primaryPasteboard = nullptr;
    };

    TextInsertionService(Private, Dependencies dependencies);
    static std::shared_ptr<TextInsertionService> create(Dependencies dependencies);

    // The input monitor records the user's key presses and clicks here, synchronously.
    InputInterruptionEpochStore& inputEpochs() { return *inputEpochs_; }

    // With an `anchor` (read by `anchorAt` at the key's release) a field written through
    // accessibility gets the text where the caret stood then, before whatever the user typed
    // since, their caret left where it is. A paste can only land at the caret as it is now.
    QCoro::Task<InsertionResult> insert(std::string text, std::optional<Uuid> sessionID, bool expectsSwap,
                                        FocusedTargetRef target,
                                        std::optional<InsertionAnchor> anchor = std::nullopt);
    QCoro::Task<std::optional<InsertionAnchor>> anchorAt(FocusedTargetRef target);
    QCoro::Task<bool> canVerifyReplacement(FocusedTargetRef target);
    // `input`: what the user did there, for the pastes it may end (`endPastesAfterInput`).
    void invalidateReceipts(std::int32_t pid, DeferredSwapOutcome reason, UserInput input = UserInput::key);
    // The user pressed a key or clicked in `pid`'s window (absent: a window nobody could name).
    // A paste its program has read is over: it reads the user's copy from now on. Synchronous,
    // so the read this input may lead to (the user's own Ctrl+V) finds the route ended. Input the
    // route policy says ends no route (a scroll, a modifier alone) leaves every paste as it is.
    void endPastesAfterInput(std::optional<std::int32_t> pid, UserInput input = UserInput::key);
    void releaseReceipt(Uuid sessionID);
    // Keeps a live receipt usable for `milliseconds` after its insertion, for the final
    // transcript's swap: an early text waits there for its final however long the engine
    // takes, since the swap still finds it untouched, focused and unedited or leaves it.
    void extendReceipt(Uuid sessionID, double milliseconds);
    // The receipt table entry of a dictation, for callers that report on it.
    std::optional<InsertionReceiptState> receiptState(Uuid sessionID) const;

    QCoro::Task<DeferredSwapResult> swapInsertedText(Uuid sessionID, std::string text, CleanupLevel level,
                                                     DeferredSwapPurpose purpose, bool isEnabled);
    // (inserted text with its boundary spaces, the field's edited text), once the user has
    // typed and paused; nothing when they did not edit, edited too much or left the field.
    QCoro::Task<std::optional<std::pair<std::string, std::string>>>
    readBackInsertedText(InsertionReceipt receipt, std::string text, FocusedTargetRef target,
                         double timeLimitMilliseconds, std::stop_token token = {});
    QCoro::Task<SelectionEditResult> replaceSelection(SelectedTextSnapshot snapshot, std::string replacement);
    QCoro::Task<bool> undoSelectionEdit(SelectionEditReceipt receipt);

    // A paste answered as left on the clipboard that its target took after all, with what it
    // became (`pasteboardPaste` when the field shows it, else `pasteboardPasteUnverified`).
    // Called on the main loop, at most once per paste.
    using LatePasteHandler = std::function<void(Uuid sessionID, InsertionOutcome outcome)>;
    void setOnLatePaste(LatePasteHandler handler) { onLatePaste_ = std::move(handler); }
    // Awaited before a paste begins: its shortcut must not mix with a key the user holds for
    // something else (the dictation key of the next take). A write through accessibility,
    // which sends no keys, never waits for it.
    using KeystrokeGate = std::function<QCoro::Task<void>()>;
    void setKeystrokeGate(KeystrokeGate gate) { keystrokeGate_ = std::move(gate); }

    // Ends the background work: a pending clipboard restoration runs at once, watchers stop.
    QCoro::Task<void> shutdown();
    // Quitting, once `shutdown` has given the user's copy back: the clipboard serves it only while
    // we run, so the desktop's clipboard manager is asked to keep it, or on Wayland a process of
    // ours. True once one has.
    QCoro::Task<bool> handOverClipboardToManager(std::chrono::milliseconds limit);

    static std::optional<DeferredSwapOutcome> deferredSwapEligibility(CleanupLevel level, DeferredSwapPurpose purpose,
                                                                      bool isEnabled, InsertionStrategy strategy);

private:
    enum class PasteOutcome {
        pasted,           // the field shows the change
        pastedUnverified, // the target read our clipboard; nothing shows whether it landed
        leftOnClipboard,  // the target has not read it yet: it stays on the clipboard
        copiedOver,       // unread, and someone copied something else over it
        focusLost,
        keystrokeFailed,
        clipboardUnwritable,
        unreachable, // no paste of ours reaches the window
        // The user's copy could not be set aside (too large to take whole): nothing was pasted.
        copyNotSetAside,
        typed,           // typed key by key instead, and the field shows it
        typedUnverified, // typed key by key instead; nothing shows whether it landed
    };
    struct PasteBaseline {
        std::optional<std::string> value;
        std::optional<TextRange> selectedRange;
    };
    // One paste of ours whose target may still act on the shortcut we sent it.
    struct PendingPaste {
        FocusedTargetRef target;
        std::optional<std::uint64_t> targetProgram;
        std::optional<PasteBaseline> baseline;
        std::string text;
        std::optional<Uuid> sessionID;
        bool answeredOnClipboard = false; // the user was told the text waits on the clipboard
        std::size_t readsSeen = 0;        // its reads in the activity of our latest write
        std::uint64_t epochAtRead = 0;    // its program's input epoch when its read was seen
        bool released = false;            // its program reads what everyone else does
        PasteRoute route;                 // what the route policy judges its end by
    };
    // Shared, so a task that suspended while a newer paste took the hold over still holds
    // the very entries it looked at.
    using PasteRef = std::shared_ptr<PendingPaste>;
    // The user's earlier clipboard while a paste of ours may still land; shared by the paste,
    // the task that watches it, and a newer paste that takes it over, pending pastes and all.
    struct HeldClipboard {
        std::shared_ptr<PasteboardPort> pasteboard; // the clipboard it was taken from
        PasteboardSnapshot snapshot;
        std::int64_t changeCount = 0;  // right after our latest write
        std::vector<PasteRef> pastes;  // oldest first; each program reads its own paste's text
        bool handedOver = false;       // a newer paste holds it now
        bool settled = false;          // given back, or someone copied something since
        // Moves whenever another task takes the hold over: a task that finds it moved after a
        // suspension acts on the clipboard no more.
        std::uint64_t generation = 0;
        std::shared_ptr<InputInterruptionEpochStore> epochs;
        // When each paste's route is over, on the service's clock.
        std::shared_ptr<const PasteRoutePolicy> routes;
        // The user's copy was another program's secret: `snapshot` is empty, and nothing of it
        // is given back or handed on.
        bool secret = false;
    };
    using HeldRef = std::shared_ptr<HeldClipboard>;
    // What the clipboard says about our latest write.
    struct ClipboardState {
        bool newerCopy = false; // someone other than a clipboard manager took the clipboard
        bool stale = false;     // the hold was taken over or settled while we looked
        std::int64_t restorableCount = 0;
        // For the quit's log line: who took the clipboard since our write, how often our text
        // was read, and whether what the owner offers now is a text of ours.
        std::vector<std::uint64_t> takers;
        std::size_t reads = 0;
        bool ownerOffersOurs = false;
    };

    // Receipts (this file's companions: ReceiptConfirmation.cpp, DeferredSwap.cpp).
    QCoro::Task<std::optional<InsertionReceipt>> confirmInsertion(std::optional<Uuid> sessionID, std::string text,
                                                                  std::string written,
                                                                  std::optional<InsertionBoundary> boundary,
                                                                  FocusedTargetRef target);
    void discardPendingReceipt(Uuid sessionID);
    void renewLiveReceipt(InsertionReceipt receipt, FocusedTargetRef target);
    void invalidateReceipt(Uuid sessionID, DeferredSwapOutcome reason);
    void invalidateWatchedReceipt(Uuid sessionID, Uuid receiptID, DeferredSwapOutcome reason);
    void publishReceipt(InsertionReceipt receipt, FocusedTargetRef target);
    static QCoro::Task<void> watchLiveReceipt(std::weak_ptr<TextInsertionService> service, InsertionReceipt receipt,
                                              FocusedTargetRef target, std::stop_token token);
    InsertionReceiptClaim claimReceipt(Uuid sessionID);
    void releaseClaim(Uuid sessionID, Uuid claim);
    std::optional<DeferredSwapOutcome> checkClaim(Uuid sessionID, Uuid claim);
    InsertionReceipt makeReceipt(Uuid sessionID, const std::string& readBack, const std::string& text,
                                 const std::string& written, TextRange inserted, const FocusedTarget& target);

    // Nothing when the caret has not moved from the anchor or the field changed before it; the
    // caller then writes at the caret (AnchoredInsertion.cpp).
    QCoro::Task<std::optional<InsertionResult>> insertAtAnchor(std::string text, InsertionAnchor anchor);

    // Paste (PasteInsertion.cpp).
    // `text` as pasted, spaced after what precedes it; `bare` without our spacing, for a text
    // left on the clipboard for the user's own paste.
    QCoro::Task<InsertionResult> pasteRoad(std::string text, std::string bare, FocusedTargetRef target,
                                           bool afterFailedWrite, std::optional<Uuid> sessionID);
    QCoro::Task<PasteOutcome> pasteIntoTarget(std::string text, std::string bare, FocusedTargetRef target,
                                              std::optional<Uuid> sessionID);
    // The paste shortcut, or `typed` key by key, through the same gate.
    QCoro::Task<PasteDelivery> sendPasteKeys(FocusedTargetRef target, std::optional<std::u32string> typed = {});
    // Where the user's copy cannot be set aside (TypedInsertion.cpp).
    QCoro::Task<PasteOutcome> typeInstead(std::string text, FocusedTargetRef target);
    std::string opaquePasteText(const std::string& text, const FocusedTarget& target) const;
    void rememberOpaqueInsertion(OpaqueInsertionMarker marker);
    QCoro::Task<std::optional<PasteBaseline>> readPasteBaseline(AccessibilityElement element);
    static QCoro::Task<bool> fieldShowsText(std::shared_ptr<AccessibilityPort> accessibility, PasteRef paste);
    // Reads the fields of every paste, or of `fieldOf` only, then the clipboard's activity.
    // One line for the log at the quit: the clipboard's owner, change count, takers and reads,
    // and whether the user's copy goes back.
    static std::string quitClipboardLine(std::int64_t ours, const ClipboardState& state, bool giveBack,
                                         bool givenBack);
    static QCoro::Task<ClipboardState> observe(Dependencies ports, HeldRef held, std::uint64_t generation,
                                               ContinuousInstant now, PasteRef fieldOf = nullptr);
    static bool isTheirs(const HeldClipboard& held, std::uint64_t generation) {
        return !held.settled && held.generation == generation;
    }
    // Another road's hold (a take into the other kind of window) gives the user's copy back on
    // its own clipboard first, and none is taken over.
    QCoro::Task<HeldRef> takeOverHeldClipboard(std::shared_ptr<PasteboardPort> road = nullptr);
    // The clipboard and the paste keys that reach `target`'s window; no keys where no paste does.
    std::shared_ptr<PasteboardPort> pasteboardFor(const FocusedTarget& target) const;
    // Whether `target` is pasted into by its own key for the primary selection, which we serve.
    bool pastesByPrimary(const FocusedTarget& target) const;
    std::shared_ptr<KeystrokePort> keystrokesFor(const FocusedTarget& target) const;
    // The user's copy back on the hold's clipboard, when nobody has taken it since `changeCount`.
    static QCoro::Task<bool> giveBackCopy(HeldRef held, std::int64_t changeCount);
    // A new hold of the user's copy on `pasteboard`. A copy that cannot be read whole stops the
    // X11 road (null), as it always has; on the Wayland clipboard our text goes on all the same,
    // since that is the only clipboard the window's paste reads.
    QCoro::Task<HeldRef> holdUsersCopy(std::shared_ptr<PasteboardPort> pasteboard);
    // At a new dictation, before its text is placed: a text left for the user's own paste is
    // over, and the user's copy comes back for everyone but the programs still due a paste.
    QCoro::Task<void> endLeftText();
    void keepWatching(HeldRef held);
    QCoro::Task<void> giveBackUnsent(HeldRef held, std::optional<std::int64_t> written,
                                     std::optional<std::uint64_t> program);
    // `leftOnClipboard`, or why not: `copyNotSetAside` or `clipboardUnwritable`.
    QCoro::Task<PasteOutcome> leaveForEveryone(std::string text, FocusedTargetRef target);
    // A paste answered as left on the clipboard was read after all.
    void noteLatePaste(const PendingPaste& paste);
    static QCoro::Task<void> endAfterInput(Dependencies ports, HeldRef held, std::optional<std::int32_t> pid);
    // The input count a paste's end goes by: its program's, or every input where reads are shared.
    static std::uint64_t inputEpochOf(const InputInterruptionEpochStore& epochs, const PendingPaste& paste);
    static QCoro::Task<void> releaseEnded(std::shared_ptr<PasteboardPort> pasteboard, HeldRef held,
                                          std::uint64_t generation, std::int64_t restorableCount);
    static QCoro::Task<void> watchHeldClipboard(Dependencies ports, std::weak_ptr<TextInsertionService> service,
                                                HeldRef held, std::stop_token token);

    // Field reads.
    QCoro::Task<std::optional<InsertionBoundary>> readInsertionBoundary(AccessibilityElement element);
    QCoro::Task<std::optional<std::string>> textInRange(AccessibilityElement element, std::int64_t location,
                                                        std::int64_t length);
    std::function<bool()> epochGuard(std::int32_t pid, std::uint64_t expected) const;
    // Sleeps; false when stopped (our own shutdown), never throws.
    QCoro::Task<bool> pause(std::chrono::milliseconds duration);
    void keepTask(TaskHandle handle);

    Dependencies ports_;
    std::shared_ptr<InputInterruptionEpochStore> inputEpochs_;
    std::optional<TaskHandle> pendingPasteboardRestoration_;
    HeldRef heldClipboard_;
    LatePasteHandler onLatePaste_;
    KeystrokeGate keystrokeGate_;
    // The last paste into each window that cannot be read back, newest last, a few windows long.
    std::vector<OpaqueInsertionMarker> lastOpaqueInsertions_;
    std::optional<OpaqueInsertionMarker> unreadOpaqueInsertion_; // the last paste, until its read is seen
    // The typing epochs of the target's program and of unnamed windows as our last keys went out.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> keysSentAt_;
    // The take and program whose accessibility write last failed.
    std::optional<std::pair<Uuid, std::int32_t>> silentWriter_;
    std::map<Uuid, InsertionReceiptState> receiptStates_;
    std::map<std::uint64_t, TaskHandle> background_;
    std::stop_source shutdown_;
    // The user's copy `shutdown` gave back, and where, for the hand-over that follows.
    struct QuitCopy {
        std::shared_ptr<PasteboardPort> pasteboard;
        PasteboardSnapshot snapshot;
        bool secret = false; // another program's secret, not kept: the clipboard was left empty
    };
    std::optional<QuitCopy> givenBackAtQuit_;
};

} // namespace tolvane
