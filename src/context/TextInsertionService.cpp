#include "context/TextInsertionService.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "context/TextArithmetic.h"

namespace tolvane {

TextInsertionService::TextInsertionService(Private, Dependencies dependencies)
    : ports_(std::move(dependencies)), inputEpochs_(std::make_shared<InputInterruptionEpochStore>()) {}

std::shared_ptr<TextInsertionService> TextInsertionService::create(Dependencies dependencies) {
    return std::make_shared<TextInsertionService>(Private{}, std::move(dependencies));
}

std::function<bool()> TextInsertionService::epochGuard(std::int32_t pid, std::uint64_t expected) const {
    // Runs on the accessibility thread right before the field is touched; the store is
    // locked per read, so a key press recorded on the main thread just before is seen.
    return [epochs = inputEpochs_, pid, expected] { return epochs->epoch(pid) == expected; };
}

QCoro::Task<bool> TextInsertionService::pause(std::chrono::milliseconds duration) {
    try {
        co_await ports_.sleeps->sleepFor(duration, shutdown_.get_token());
        co_return true;
    } catch (const CancellationError&) {
        co_return false;
    }
}

void TextInsertionService::keepTask(TaskHandle handle) {
    for (auto it = background_.begin(); it != background_.end();)
        it = it->second.isFinished() ? background_.erase(it) : std::next(it);
    if (!handle.isFinished())
        background_.emplace(handle.id(), handle);
}

QCoro::Task<std::optional<std::string>> TextInsertionService::textInRange(AccessibilityElement element,
                                                                         std::int64_t location, std::int64_t length) {
    const auto value = co_await ports_.accessibility->stringAttribute(element, StringAttribute::value);
    if (!value)
        co_return std::nullopt;
    co_return fieldtext::textInRange(*value, location, length);
}

QCoro::Task<std::optional<InsertionBoundary>> TextInsertionService::readInsertionBoundary(AccessibilityElement element) {
    const auto value = co_await ports_.accessibility->stringAttribute(element, StringAttribute::value);
    if (!value)
        co_return std::nullopt;
    const auto range = co_await ports_.accessibility->selectedTextRange(element);
    if (!range)
        co_return std::nullopt;
    co_return fieldtext::insertionBoundary(*value, *range);
}

QCoro::Task<InsertionResult> TextInsertionService::insert(std::string text, std::optional<Uuid> sessionID,
                                                          bool expectsSwap, FocusedTargetRef target,
                                                          std::optional<InsertionAnchor> anchor) {
    const auto self = shared_from_this();
    // Whatever becomes of this text, an earlier one left for the user's own paste is over.
    co_await endLeftText();
    // A dictation never runs a command: a terminal gets it as one line.
    if (target->isTerminal())
        text = fieldtext::singleLine(text);
    if (text.empty())
        co_return InsertionResult{InsertionOutcome::failed, {}};
    if (target->isSecure())
        co_return InsertionResult{InsertionOutcome::secureField, {}};
    const bool primaryUnserved =
        target->pasteShortcut == PasteShortcut::shiftInsert && !pastesByPrimary(*target);
    if (!target->pasteShortcut || primaryUnserved) {
        // No paste of ours reaches this window (nor its primary selection, where its keys paste
        // only that): the text waits on the clipboard wherever the focus went meanwhile, for the
        // user's own paste.
        if (expectsSwap)
            co_return InsertionResult{InsertionOutcome::failed, {}};
        const PasteOutcome left = co_await leaveForEveryone(text, target);
        if (left == PasteOutcome::copyNotSetAside)
            co_return InsertionResult{InsertionOutcome::failed, {}, ClipboardAdvice::copyNotSetAside};
        if (left != PasteOutcome::leftOnClipboard)
            co_return InsertionResult{InsertionOutcome::failed, {}};
        co_return InsertionResult{
            InsertionOutcome::copiedForManualInsertion, {}, clipboardAdviceFor(*target)};
    }
    if (!co_await ports_.reader->isTargetStillFocused(target))
        co_return InsertionResult{InsertionOutcome::focusChanged, {}};

    const bool opaque = target->kind == FocusedTargetKind::opaqueEditorWindow;
    // A field whose write did not show once in this take is pasted into from then on: asking
    // again would only wait for nothing as long once more.
    const bool writeFailedBefore = sessionID && silentWriter_ == std::pair(*sessionID, target->processIdentifier);
    const bool pasteOnly =
        opaque || writeFailedBefore || co_await ports_.accessibility->isWebContent(target->element);
    if (pasteOnly && expectsSwap)
        co_return InsertionResult{InsertionOutcome::failed, {}};
    // Where no paste reaches a Wayland window, a web field there is written and read back like
    // any other field, and a window without a field gets the text on the clipboard to paste.
    const bool pasteReaches = keystrokesFor(*target) != nullptr;
    if (pasteOnly && (pasteReaches || opaque || writeFailedBefore)) {
        // A field that shows its text is spaced by what it shows; a window by our last paste.
        std::optional<InsertionBoundary> boundary;
        if (!opaque)
            boundary = co_await readInsertionBoundary(target->element);
        std::string pasteText =
            boundary ? fieldtext::applyBoundarySpacing(text, boundary->textBeforeCursor, boundary->textAfterCursor)
                     : opaquePasteText(text, *target);
        auto result = co_await pasteRoad(pasteText, text, target, false, sessionID);
        // A window that shows no field can prove a paste only by its program reading it, and
        // that read is proof enough; the unverified sentence is left for a paste no read followed.
        if (opaque && result.outcome == InsertionOutcome::pasteboardPasteUnverified)
            result.outcome = InsertionOutcome::pasteboardPaste;
        co_return result;
    }

    if (anchor && !expectsSwap && anchor->element == target->element)
        if (auto placed = co_await insertAtAnchor(text, *anchor))
            co_return *placed;

    // What this program shows from now on is read, not remembered.
    std::erase_if(lastOpaqueInsertions_, [&](const OpaqueInsertionMarker& marker) {
        return marker.processIdentifier == target->processIdentifier;
    });
    const auto boundary = co_await readInsertionBoundary(target->element);
    const std::string written =
        fieldtext::applyBoundarySpacing(text, boundary ? std::optional(boundary->textBeforeCursor) : std::nullopt,
                                        boundary ? std::optional(boundary->textAfterCursor) : std::nullopt);
    if (expectsSwap && sessionID)
        receiptStates_[*sessionID] = receipt_state::Pending{{*sessionID, target->processIdentifier, std::nullopt}};

    const auto epochBefore = inputEpochs_->epoch(target->processIdentifier);
    TextWrite job1{target->element, std::nullopt, std::nullopt, written, epochGuard(target->processIdentifier, epochBefore)};
    const auto result = co_await ports_.accessibility->write(job1);

    if (result == TextWriteResult::written || result == TextWriteResult::caretNotPlaced) {
        if (expectsSwap) {
            auto receipt = co_await confirmInsertion(sessionID, text, written, boundary, target);
            if (!receipt) {
                if (sessionID)
                    discardPendingReceipt(*sessionID);
                co_return InsertionResult{InsertionOutcome::accessibilityReplacementUnverified, {}};
            }
            publishReceipt(*receipt, target);
            co_return InsertionResult{InsertionOutcome::accessibilityReplacement, receipt};
        }
        // Only what the field shows counts: a write the text and caret cannot confirm is
        // reported as unverified, a confirmed one carries a receipt when the target allows.
        if (!boundary)
            co_return InsertionResult{InsertionOutcome::accessibilityReplacementUnverified, {}};
        const auto location = boundary->selectedRange.location;
        const auto length = fieldtext::utf16Length(written);
        const auto readBack = co_await textInRange(target->element, location, length);
        const auto caret = co_await ports_.accessibility->selectedTextRange(target->element);
        const bool verified = readBack && caret && *caret == TextRange{location + length, 0} &&
                              fieldtext::utf16Length(*readBack) == length && foldQuotes(*readBack) == foldQuotes(written);
        if (!verified)
            co_return InsertionResult{InsertionOutcome::accessibilityReplacementUnverified, {}};
        if (!sessionID || !target->bundleIdentifier || !target->windowIdentifier)
            co_return InsertionResult{InsertionOutcome::accessibilityReplacement, {}};
        auto receipt = makeReceipt(*sessionID, *readBack, text, written, {location, length}, *target);
        publishReceipt(receipt, target);
        co_return InsertionResult{InsertionOutcome::accessibilityReplacement, receipt};
    }

    if (sessionID)
        discardPendingReceipt(*sessionID);
    if (sessionID && result == TextWriteResult::failed)
        silentWriter_ = std::pair(*sessionID, target->processIdentifier);
    if (result == TextWriteResult::guardRefused || result == TextWriteResult::textMismatch || expectsSwap)
        co_return InsertionResult{InsertionOutcome::failed, {}};
    co_return co_await pasteRoad(written, text, target, true, sessionID);
}

QCoro::Task<bool> TextInsertionService::canVerifyReplacement(FocusedTargetRef target) {
    const auto self = shared_from_this();
    // Without an input monitor the epochs never move, so nothing could prove the user
    // left the field alone.
    if (!inputEpochs_->isMonitoring())
        co_return false;
    if (target->kind != FocusedTargetKind::editableElement || !target->bundleIdentifier || !target->windowIdentifier)
        co_return false;
    if (target->isSecure())
        co_return false;
    if (co_await ports_.accessibility->isWebContent(target->element))
        co_return false;
    if (!co_await readInsertionBoundary(target->element))
        co_return false;
    if (!co_await ports_.reader->isTargetStillFocused(target))
        co_return false;
    co_return (co_await ports_.accessibility->isSelectedTextSettable(target->element)).value_or(false);
}

void TextInsertionService::invalidateReceipts(std::int32_t pid, DeferredSwapOutcome reason, UserInput input) {
    endPastesAfterInput(pid, input);
    std::vector<Uuid> sessions;
    for (const auto& [session, state] : receiptStates_) {
        const bool matches = std::visit(
            [pid](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, receipt_state::Pending>)
                    return s.pending.processIdentifier == pid;
                else if constexpr (std::is_same_v<S, receipt_state::Invalidated>)
                    return false;
                else
                    return s.receipt.processIdentifier == pid;
            },
            state);
        if (matches)
            sessions.push_back(session);
    }
    for (const auto& session : sessions)
        invalidateReceipt(session, reason);
}

void TextInsertionService::releaseReceipt(Uuid sessionID) { receiptStates_.erase(sessionID); }

std::optional<InsertionReceiptState> TextInsertionService::receiptState(Uuid sessionID) const {
    const auto found = receiptStates_.find(sessionID);
    if (found == receiptStates_.end())
        return std::nullopt;
    return found->second;
}

QCoro::Task<void> TextInsertionService::shutdown() {
    const auto self = shared_from_this();
    shutdown_.request_stop();
    auto tasks = background_;
    if (pendingPasteboardRestoration_)
        tasks.emplace(pendingPasteboardRestoration_->id(), *pendingPasteboardRestoration_);
    for (auto& [id, task] : tasks)
        task.cancel();
    for (auto& [id, task] : tasks) {
        try {
            co_await task.wait();
        } catch (const std::exception&) {
            // A cancelled watcher ends with CancellationError; nothing else is pending.
        }
    }
    background_.clear();
    pendingPasteboardRestoration_.reset();
    if (auto held = std::exchange(heldClipboard_, nullptr); held && !held->settled) {
        // Quitting: our clipboard ends with the program, so the user's copy goes back now.
        const auto generation = ++held->generation;
        const auto state = co_await observe(ports_, held, generation, ports_.clock->now());
        held->settled = true;
        const bool giveBack = !state.stale && !state.newerCopy;
        const bool givenBack = giveBack && co_await giveBackCopy(held, state.restorableCount);
        if (givenBack)
            givenBackAtQuit_ = QuitCopy{held->pasteboard, held->snapshot, held->secret};
        // What decided the user's copy at the quit, for a desktop where it went missing; no
        // clipboard contents, only who took it and how often ours was read.
        Logger("clipboard").info(quitClipboardLine(held->changeCount, state, giveBack, givenBack));
    }
}

std::string TextInsertionService::quitClipboardLine(std::int64_t ours, const ClipboardState& state,
                                                    bool giveBack, bool givenBack) {
    std::string takers;
    for (const auto program : state.takers)
        takers += (takers.empty() ? "" : ", ") + std::to_string(program);
    const std::string owner = state.takers.empty()
                                  ? std::string("Tolvane")
                                  : "program " + std::to_string(state.takers.back()) + ", which offers " +
                                        (state.ownerOffersOurs ? "a text of ours" : "something else");
    const std::string line = "At the quit the clipboard held for a take is at change " +
                             std::to_string(state.restorableCount) + " (ours at " + std::to_string(ours) +
                             "), owned by " + owner + "; taken since by " +
                             (takers.empty() ? std::string("no one") : "programs " + takers) +
                             "; our text read " + std::to_string(state.reads) + " times: ";
    if (state.stale)
        return line + "another step settled the clipboard meanwhile, nothing is given back";
    if (!giveBack)
        return line + "left as it is, read as the user's newer copy";
    return line + (givenBack ? "the user's copy is given back"
                             : "the user's copy could not be given back, as the clipboard changed meanwhile");
}

// Whatever we serve ends with our connections. The clipboard manager is asked to keep it where
// one runs; elsewhere a small process of ours serves it on after us: on Wayland the user's copy
// given back on the Wayland clipboard, or the one given back on X11 (a compositor that lets us set
// its clipboard, KWin or sway, hands an X copy on to its Wayland windows only while its X owner
// lives, though it reads it at once: that read keeps nothing); on X11 alone, the copy on the X11
// clipboard. Another program's secret was never kept: nothing of it is handed on.
QCoro::Task<bool> TextInsertionService::handOverClipboardToManager(std::chrono::milliseconds limit) {
    const auto self = shared_from_this();
    const auto quitCopy = std::exchange(givenBackAtQuit_, std::nullopt);
    Logger log("clipboard");
    if (quitCopy && quitCopy->secret) {
        log.info(
            "At the quit the clipboard is left empty: the user's copy was marked secret by its owner and was "
            "not kept");
        co_return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto left = [deadline] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    const bool x11Given = quitCopy && quitCopy->pasteboard == ports_.pasteboard;
    bool managerKept = false;
    if (ports_.pasteboard)
        managerKept = co_await ports_.pasteboard->handOverToManager(
            limit, ports_.pasteOnlyIntoX11Windows && !ports_.waylandPasteboard);
    bool keeperKept = false;
    if (ports_.waylandPasteboard) {
        std::optional<PasteboardSnapshot> copy;
        if (x11Given)
            copy = quitCopy->snapshot;
        keeperKept = co_await ports_.waylandPasteboard->keepAfterQuit(std::move(copy), left());
    }
    if (keeperKept)
        log.info(
            "At the quit the user's copy Tolvane served passes to tolvane-clipboard-keeper, which serves it "
            "on the Wayland clipboard until something else is copied");
    if (managerKept)
        log.info("At the quit a clipboard manager, or the compositor, read the X11 clipboard Tolvane served");
    // No manager answered on X11, and no Wayland clipboard took the copy on: our keeper serves it
    // on the X11 clipboard, as a bare window manager's desktop keeps no copy of its own.
    bool x11KeeperKept = false;
    if (!managerKept && !keeperKept && ports_.pasteboard && left() > std::chrono::milliseconds(0)) {
        std::optional<PasteboardSnapshot> copy;
        if (x11Given)
            copy = quitCopy->snapshot;
        x11KeeperKept = co_await ports_.pasteboard->keepAfterQuit(std::move(copy), left());
        if (x11KeeperKept)
            log.info("At the quit no clipboard manager answered: the user's copy Tolvane served passes to "
                     "tolvane-clipboard-keeper, which serves it on the X11 clipboard until something else is "
                     "copied");
    }
    if (!keeperKept && !managerKept && !x11KeeperKept && quitCopy)
        log.info(
            ports_.waylandPasteboard
                ? "At the quit no clipboard manager kept the user's copy given back, and "
                  "tolvane-clipboard-keeper could not serve it: it ends with Tolvane"
                : "At the quit no clipboard manager kept the user's copy given back, and "
                  "tolvane-clipboard-keeper could not serve it on the X11 clipboard: it ends with Tolvane");
    co_return managerKept || keeperKept || x11KeeperKept;
}

} // namespace tolvane
