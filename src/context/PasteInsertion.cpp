#include "context/TextInsertionService.h"

#include <algorithm>

#include "base/Log.h"
#include "context/ClipboardHoldTiming.h"
#include "context/OpaqueSpacing.h"
#include "context/TextArithmetic.h"

namespace tolvane {

using clipboard_hold::kTick;

QCoro::Task<InsertionResult> TextInsertionService::pasteRoad(std::string text, std::string bare,
                                                             FocusedTargetRef target, bool afterFailedWrite,
                                                             std::optional<Uuid> sessionID) {
    unreadOpaqueInsertion_.reset();
    keysSentAt_.reset();
    const auto outcome = co_await pasteIntoTarget(text, bare, target, sessionID);
    // A paste its program read spaces the next one into the same window; one not read yet does
    // once its read is seen (`noteLatePaste`).
    const bool keysSent = outcome == PasteOutcome::pasted || outcome == PasteOutcome::pastedUnverified ||
                          outcome == PasteOutcome::leftOnClipboard || outcome == PasteOutcome::typed ||
                          outcome == PasteOutcome::typedUnverified;
    if (keysSent && !afterFailedWrite) {
        // A text left on the clipboard is there without our spacing, and is recognised so. The
        // keys that count for the next one are those after ours: the user may type on while the
        // paste is still being seen to.
        const auto [typingEpoch, unattributedTypingEpoch] =
            keysSentAt_.value_or(std::pair{inputEpochs_->typingEpoch(target->processIdentifier),
                                           inputEpochs_->unattributedTypingEpoch()});
        const OpaqueInsertionMarker marker{target->processIdentifier,
                                           target->element,
                                           outcome == PasteOutcome::leftOnClipboard ? bare : text,
                                           ports_.wallClock->now(),
                                           typingEpoch,
                                           unattributedTypingEpoch};
        if (outcome == PasteOutcome::leftOnClipboard)
            unreadOpaqueInsertion_ = marker;
        else
            rememberOpaqueInsertion(marker);
    }
    switch (outcome) {
    case PasteOutcome::pasted:
    case PasteOutcome::pastedUnverified:
    case PasteOutcome::typed:
    case PasteOutcome::typedUnverified:
        // Typed text is kept as a paste is: it reached the field by our keys, not by a write; only
        // the outcome line tells how.
        co_return InsertionResult{outcome == PasteOutcome::pasted || outcome == PasteOutcome::typed
                                      ? InsertionOutcome::pasteboardPaste
                                      : InsertionOutcome::pasteboardPasteUnverified,
                                  {},
                                  ClipboardAdvice::pasteWithControlV,
                                  outcome == PasteOutcome::typed || outcome == PasteOutcome::typedUnverified};
    case PasteOutcome::copyNotSetAside:
        co_return InsertionResult{InsertionOutcome::failed, {}, ClipboardAdvice::copyNotSetAside};
    case PasteOutcome::leftOnClipboard:
        // The target has not read it yet and may still: the text stays on the clipboard (marked
        // for clipboard managers as a secret) until the user copies something else, and a late
        // read is reported through the late-paste handler. Our paste went out: the user is not
        // sent to paste it again, which could type it twice, unless the program said no field
        // had the caret, where it cannot land.
        co_return InsertionResult{InsertionOutcome::copiedForManualInsertion,
                                  {},
                                  target->focusInNoField ? clipboardAdviceFor(*target)
                                                         : ClipboardAdvice::mayHaveLanded};
    case PasteOutcome::focusLost:
        co_return InsertionResult{InsertionOutcome::focusChanged, {}};
    case PasteOutcome::unreachable:
        // Our Ctrl+V cannot reach this Wayland window: the text waits for the user's own paste
        // on the clipboard the window reads (the Wayland one, or the X11 one that the
        // compositor hands on to it).
        switch (co_await leaveForEveryone(bare, target)) {
        case PasteOutcome::leftOnClipboard:
            co_return InsertionResult{
                InsertionOutcome::copiedForManualInsertion, {}, clipboardAdviceFor(*target)};
        case PasteOutcome::copyNotSetAside:
            co_return InsertionResult{InsertionOutcome::failed, {}, ClipboardAdvice::copyNotSetAside};
        default:
            break;
        }
        break;
    case PasteOutcome::copiedOver:
    case PasteOutcome::keystrokeFailed:
    case PasteOutcome::clipboardUnwritable:
        break;
    }
    // Nothing reached the field as far as can be told, and History holds the text.
    co_return InsertionResult{InsertionOutcome::failed, {}};
}

bool TextInsertionService::pastesByPrimary(const FocusedTarget& target) const {
    return target.pasteShortcut == PasteShortcut::shiftInsert && ports_.primaryPasteboard;
}

std::shared_ptr<PasteboardPort> TextInsertionService::pasteboardFor(const FocusedTarget& target) const {
    if (pastesByPrimary(target))
        return ports_.primaryPasteboard;
    const bool waylandWindow = ports_.pasteOnlyIntoX11Windows && !target.windowIdentifier;
    return waylandWindow && ports_.waylandPasteboard ? ports_.waylandPasteboard : ports_.pasteboard;
}

std::shared_ptr<KeystrokePort> TextInsertionService::keystrokesFor(const FocusedTarget& target) const {
    if (!ports_.pasteOnlyIntoX11Windows || target.windowIdentifier)
        return ports_.keystrokes;
    // Keys into a Wayland window paste what its own clipboard holds: only where ours is there.
    return ports_.waylandPasteboard ? ports_.waylandKeystrokes : nullptr;
}

QCoro::Task<TextInsertionService::HeldRef>
TextInsertionService::holdUsersCopy(std::shared_ptr<PasteboardPort> pasteboard) {
    // A copy that cannot be taken whole (too large, an owner too slow, types that would come
    // back as something else) is left alone on either clipboard: the take stays in History.
    auto earlier = co_await pasteboard->capture(shutdown_.get_token());
    if (!earlier)
        co_return HeldRef();
    auto held = std::make_shared<HeldClipboard>();
    held->pasteboard = std::move(pasteboard);
    held->epochs = inputEpochs_;
    held->routes = std::make_shared<const PasteRoutePolicy>(ports_.clock);
    if (markedSecretByOwner(*earlier)) {
        // A password manager's copy is its owner's: it clears it in its own time, which it can do
        // only while it owns the clipboard. Once our paste has taken the clipboard from it we
        // serve the secret to no one, keep none of it, and leave the clipboard empty after the
        // paste, as the manager would have left it.
        forget(*earlier);
        held->secret = true;
        Logger("clipboard")
            .info("The user's copy was marked secret by its owner and was not kept: the clipboard "
                  "is left empty after the paste");
        co_return held;
    }
    held->snapshot = std::move(*earlier);
    co_return held;
}

QCoro::Task<bool> TextInsertionService::giveBackCopy(HeldRef held, std::int64_t changeCount) {
    co_return co_await held->pasteboard->restore(changeCount, held->snapshot);
}

ClipboardAdvice clipboardAdviceFor(const FocusedTarget& target) {
    if (target.pastesNoClipboard)
        return ClipboardAdvice::noPasteKey;
    return target.isTerminal() ? ClipboardAdvice::pasteWithControlShiftV : ClipboardAdvice::pasteWithControlV;
}

// A window whose text cannot be read is spaced by what the program saw since we pasted there
// last, never by how long ago that was: a writer pauses. The kinds of the user's last two keys
// there decide (`textBeforeCaretAfterKeys`); a click alone changes nothing (a terminal's cursor
// does not move for one, and a field's caret comes back with Ctrl+End, which counts as the caret
// back at the end). Without a key monitor, or after keys that went to a window nobody could
// name, nothing can tell, and nothing is added; nor into a window we have not pasted into, which
// is taken as empty.
std::string TextInsertionService::opaquePasteText(const std::string& text,
                                                  const FocusedTarget& target) const {
    using keymonitor::KeyEffect;
    if (!inputEpochs_->seesKeys())
        return text;
    const auto found = std::find_if(lastOpaqueInsertions_.rbegin(), lastOpaqueInsertions_.rend(),
                                    [&](const OpaqueInsertionMarker& marker) {
                                        return marker.processIdentifier == target.processIdentifier &&
                                               marker.window == target.element;
                                    });
    if (found == lastOpaqueInsertions_.rend())
        return text;
    const auto& marker = *found;
    if (marker.text.empty() ||
        inputEpochs_->unattributedTypingEpoch() != marker.unattributedTypingEpochAfterInsert)
        return text;
    // Only the keys since our text count: one before it is no part of the line after it.
    const std::uint64_t keysSince = inputEpochs_->typingEpoch(marker.processIdentifier) - marker.typingEpochAfterInsert;
    auto keys = inputEpochs_->lastKeys(marker.processIdentifier);
    if (keysSince == 0)
        keys = {};
    else if (keysSince == 1)
        keys.beforeLast = KeyEffect::none;
    const auto before = textBeforeCaretAfterKeys(keys.last, keys.beforeLast, marker.text);
    return before ? fieldtext::applyBoundarySpacing(text, *before, std::nullopt) : text;
}

void TextInsertionService::rememberOpaqueInsertion(OpaqueInsertionMarker marker) {
    constexpr std::size_t kWindowsRemembered = 8;
    std::erase_if(lastOpaqueInsertions_, [&](const OpaqueInsertionMarker& earlier) {
        return earlier.processIdentifier == marker.processIdentifier && earlier.window == marker.window;
    });
    lastOpaqueInsertions_.push_back(std::move(marker));
    if (lastOpaqueInsertions_.size() > kWindowsRemembered)
        lastOpaqueInsertions_.erase(lastOpaqueInsertions_.begin());
}

QCoro::Task<std::optional<TextInsertionService::PasteBaseline>>
TextInsertionService::readPasteBaseline(AccessibilityElement element) {
    PasteBaseline baseline;
    baseline.value = co_await ports_.accessibility->stringAttribute(element, StringAttribute::value);
    baseline.selectedRange = co_await ports_.accessibility->selectedTextRange(element);
    if (!baseline.value && !baseline.selectedRange)
        co_return std::nullopt;
    co_return baseline;
}

// Short of a keystroke, the earlier copy comes back at once, unless an earlier target may
// still paste: then it waits for that target as before.
QCoro::Task<void> TextInsertionService::giveBackUnsent(HeldRef held, std::optional<std::int64_t> written,
                                                       std::optional<std::uint64_t> program) {
    if (held->pastes.empty()) {
        if (written)
            co_await giveBackCopy(held, *written);
        co_return;
    }
    if (written) {
        held->changeCount = *written;
        for (const auto& paste : held->pastes)
            paste->readsSeen = 0;
    }
    const bool programPending = std::any_of(held->pastes.begin(), held->pastes.end(),
                                            [&](const PasteRef& p) { return p->targetProgram == program; });
    if (written && program && !programPending)
        co_await held->pasteboard->release(*program);
    keepWatching(held);
}

// Where our Ctrl+V cannot reach the target, the text is left for the user's own paste and
// served to every reader, the user's earlier copy kept until the field shows the text, the
// user copies something else, the hold ends or the program quits.
QCoro::Task<TextInsertionService::PasteOutcome>
TextInsertionService::leaveForEveryone(std::string text, FocusedTargetRef target) {
    const auto pasteboard = pasteboardFor(*target);
    auto held = co_await takeOverHeldClipboard(pasteboard);
    const auto baseline = co_await readPasteBaseline(target->element);
    if (!held)
        held = co_await holdUsersCopy(pasteboard);
    if (!held) {
        // It could not be given back: the text stays in History only.
        Logger("clipboard")
            .info("The user's copy is too large to set aside for a text left on the clipboard: "
                  "it stays as it is, and the text waits in History");
        co_return PasteOutcome::copyNotSetAside;
    }
    const auto changeCount = co_await pasteboard->writeText(text);
    if (!changeCount) {
        co_await giveBackUnsent(held, std::nullopt, std::nullopt);
        co_return PasteOutcome::clipboardUnwritable;
    }
    held->changeCount = *changeCount;
    for (const auto& paste : held->pastes)
        paste->readsSeen = 0;
    auto left = std::make_shared<PendingPaste>();
    left->target = target;
    left->baseline = baseline;
    left->text = std::move(text);
    left->answeredOnClipboard = true;
    held->pastes.push_back(std::move(left));
    keepWatching(held);
    co_return PasteOutcome::leftOnClipboard;
}

// The gate (no key of ours down), the user's modifiers and the target's focus are looked at
// together right before the keys, with no wait between: a press there makes the paste wait for
// its release; a focus gone sends nothing.
QCoro::Task<PasteDelivery> TextInsertionService::sendPasteKeys(FocusedTargetRef target,
                                                               std::optional<std::u32string> typed) {
    const auto keystrokes = keystrokesFor(*target);
    const auto shortcut = target->pasteShortcut.value_or(PasteShortcut::controlV);
    for (;;) {
        if (keystrokeGate_) {
            // Called into a local first: GCC 12 mishandles temporaries in a co_await expression.
            QCoro::Task<void> keysFree = keystrokeGate_();
            co_await std::move(keysFree);
        }
        if (!co_await ports_.reader->isTargetStillFocused(target))
            co_return PasteDelivery::notReady;
        auto readiness = PasteReadiness::ready;
        const PasteCheck check = [this, &readiness, target] {
            readiness = PasteReadiness::ready;
            if (keystrokeGate_ && !keystrokeGate_().isReady())
                readiness = PasteReadiness::wait;
            else if (ports_.reader->isTargetWindowActive(*target) == false)
                readiness = PasteReadiness::abandon;
            return readiness;
        };
        // Plain statements: GCC 12 mishandles temporaries in a conditional around co_await.
        PasteDelivery delivery = PasteDelivery::failed;
        if (typed)
            delivery = co_await keystrokes->typeText(*typed, shutdown_.get_token(), check);
        else
            delivery = co_await keystrokes->postPaste(shortcut, shutdown_.get_token(), check);
        if (delivery == PasteDelivery::sent)
            keysSentAt_ = std::pair{inputEpochs_->typingEpoch(target->processIdentifier),
                                    inputEpochs_->unattributedTypingEpoch()};
        if (delivery != PasteDelivery::notReady || readiness != PasteReadiness::wait)
            co_return delivery;
    }
}

QCoro::Task<TextInsertionService::PasteOutcome>
TextInsertionService::pasteIntoTarget(std::string text, std::string bare, FocusedTargetRef target,
                                      std::optional<Uuid> sessionID) {
    if (!keystrokesFor(*target))
        co_return PasteOutcome::unreachable;
    if (!co_await ports_.reader->isTargetStillFocused(target))
        co_return PasteOutcome::focusLost;
    // Pastes keep strict order: the next snapshot must see the user's clipboard, never the
    // previous dictation's text.
    const auto pasteboard = pasteboardFor(*target);
    auto held = co_await takeOverHeldClipboard(pasteboard);
    const auto baseline = co_await readPasteBaseline(target->element);
    if (!held)
        held = co_await holdUsersCopy(pasteboard);
    if (!held)
        co_return co_await typeInstead(std::move(text), target);
    // Only the target's program reads the dictation; everyone else keeps reading the user's copy.
    // A field whose window the accessibility bus did not name (Chromium's page) is in the
    // program whose window is active now, the focus having been checked just before. The Wayland
    // clipboard names no reader: every read there is the focused window's. The X server names the
    // reader of either of its selections.
    const bool sharedReads = pasteboard == ports_.waylandPasteboard;
    std::optional<std::uint64_t> program;
    const auto window = sharedReads ? std::optional<std::uint32_t>(0)
                        : target->windowIdentifier
                            ? target->windowIdentifier
                            : ports_.reader->activeWindowOfProcess(target->processIdentifier);
    if (window)
        program = co_await pasteboard->programOf(*window);
    // A pending paste whose readers cannot be told apart keeps its text for everyone else.
    const bool sharedPending = std::any_of(held->pastes.begin(), held->pastes.end(),
                                           [](const PasteRef& paste) { return !paste->targetProgram; });
    // Plain statements: temporaries inside a conditional around co_await are destroyed twice
    // by GCC 12 (a known coroutine miscompilation).
    std::optional<std::int64_t> changeCount;
    if (program) {
        std::optional<PasteboardSnapshot> others;
        if (!sharedPending)
            others = held->snapshot;
        changeCount = co_await pasteboard->writeTextFor(text, *program, std::move(others));
    } else {
        changeCount = co_await pasteboard->writeText(text);
    }
    if (!changeCount) {
        co_await giveBackUnsent(held, std::nullopt, std::nullopt);
        co_return PasteOutcome::clipboardUnwritable;
    }
    held->changeCount = *changeCount;
    switch (co_await sendPasteKeys(target)) {
    case PasteDelivery::sent:
        break;
    case PasteDelivery::notReady:
        co_await giveBackUnsent(held, changeCount, program);
        co_return PasteOutcome::focusLost;
    case PasteDelivery::failed:
        co_await giveBackUnsent(held, changeCount, program);
        co_return PasteOutcome::keystrokeFailed;
    }
    auto sent = std::make_shared<PendingPaste>();
    sent->target = target;
    sent->targetProgram = program;
    sent->baseline = baseline;
    sent->text = text;
    sent->sessionID = sessionID;
    sent->route.sharedReads = sharedReads;
    sent->route.inputUnseen = !inputEpochs_->seesKeys();
    held->pastes.push_back(sent);
    const bool opaque = target->kind == FocusedTargetKind::opaqueEditorWindow;
    // A window's own text (Chromium's frame answers with an empty one) is no field to watch:
    // its program's read is the proof.
    const bool readable = !opaque && baseline && baseline->value;
    const auto deadline = ports_.clock->now() + std::chrono::milliseconds(baseline || opaque ? 1000 : 700);
    ClipboardState state;
    state.restorableCount = *changeCount;
    bool seen = false;
    while (ports_.clock->now() < deadline && co_await pause(kTick)) {
        // Only this paste's field is read here: a field of an earlier paste, slow to answer,
        // must not hold the look at this one's reads.
        state = co_await observe(ports_, held, held->generation, ports_.clock->now(), sent);
        seen = sent->route.shownAt.has_value();
        if (state.newerCopy || seen || (!readable && sent->route.served))
            break;
    }
    auto& paste = *sent;
    auto outcome = seen                 ? PasteOutcome::pasted
                   : paste.route.served ? PasteOutcome::pastedUnverified
                   : state.newerCopy    ? PasteOutcome::copiedOver
                                        : PasteOutcome::leftOnClipboard;
    paste.answeredOnClipboard = outcome == PasteOutcome::leftOnClipboard;
    if (outcome == PasteOutcome::leftOnClipboard) {
        // The user is told to paste it: from now on every program is served the dictation
        // (the target included, however late it reads), until the user copies something else.
        // The space that would have followed our last paste is no part of what the user pastes.
        paste.text = bare;
        if (const auto shared = co_await pasteboard->writeText(bare)) {
            held->changeCount = *shared;
            for (const auto& each : held->pastes)
                each->readsSeen = 0;
            state.restorableCount = *shared;
        }
    }
    if (state.newerCopy) {
        // Whoever copied since owns the clipboard; nothing of ours is left there to read.
        held->settled = true;
    } else if (shutdown_.stop_requested()) {
        co_await giveBackCopy(held, state.restorableCount);
        held->settled = true;
    } else {
        keepWatching(held);
    }
    co_return outcome;
}

} // namespace tolvane
