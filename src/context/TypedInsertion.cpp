#include "base/Log.h"
#include "context/TextInsertionService.h"
#include "context/TypingDecision.h"

namespace tolvane {

// The user's copy cannot be set aside while the clipboard carries the dictation (too large to be
// taken whole), and a paste would cost it. Where our keys reach the window and type exactly what
// was said, the text is typed instead and the clipboard is never touched; elsewhere the text waits
// in History and the copy stays the user's.
QCoro::Task<TextInsertionService::PasteOutcome> TextInsertionService::typeInstead(std::string text,
                                                                                  FocusedTargetRef target) {
    const auto keystrokes = keystrokesFor(*target);
    std::optional<TypingLayout> layout;
    if (keystrokes)
        layout = keystrokes->typingLayout();
    const auto verdict = TypingDecision::decide(text, target->isTerminal(), layout.value_or(TypingLayout{}));
    Logger log("clipboard");
    log.info("The user's copy is too large to set aside for a paste: " + TypingDecision::describe(verdict) +
             (verdict == TypingDecision::Verdict::type
                  ? std::string()
                  : ", so the copy stays as it is and the text waits in History"));
    if (verdict != TypingDecision::Verdict::type)
        co_return PasteOutcome::copyNotSetAside;
    const auto baseline = co_await readPasteBaseline(target->element);
    switch (co_await sendPasteKeys(target, TypingDecision::codePoints(text))) {
    case PasteDelivery::sent:
        break;
    case PasteDelivery::notReady:
        co_return PasteOutcome::focusLost;
    case PasteDelivery::failed:
        // Nothing was typed: the layout changed meanwhile, or the keys could not go out.
        log.info("The text could not be typed after all: it waits in History");
        co_return PasteOutcome::copyNotSetAside;
    }
    // A field that shows its text proves the keys arrived; a window that shows none (a terminal)
    // got them all the same, unverified.
    if (!baseline || !baseline->value)
        co_return PasteOutcome::typedUnverified;
    // Looked at every 10 ms, not at the paste's 40: a look is one accessibility round trip (about
    // a millisecond), and nothing waits on the clipboard meanwhile. The first look comes at once,
    // for a short text the field has often taken by then.
    constexpr auto kLook = std::chrono::milliseconds(10);
    const auto deadline = ports_.clock->now() + std::chrono::milliseconds(1000);
    for (bool first = true; ports_.clock->now() < deadline && (first || co_await pause(kLook)); first = false) {
        const auto value =
            co_await ports_.accessibility->stringAttribute(target->element, StringAttribute::value);
        if (value && *value != *baseline->value && value->find(text) != std::string::npos)
            co_return PasteOutcome::typed;
    }
    co_return PasteOutcome::typedUnverified;
}

} // namespace tolvane
