/*
 * Runs the insertion service against a faked desktop and checks where a dictated text ends up:
 * written into the field, pasted, left on the clipboard or refused. A test sets up a field,
 * captures it as the target and passes that target to insert under a session id, which is also the
 * key for looking up the receipt afterwards. Changes made between the capture and the insert play
 * the part of a user or program acting meanwhile, so that order matters. The table tests build a
 * new FakeDesk for each row, because hooks and flags set by one row would otherwise carry into the
 * next.
 */
#include "ContextFixture.h"

namespace tolvane::testing {
namespace {

using InsertTest = ContextFixture;

TEST_F(InsertTest, SpacedAccessibilityWriteYieldsAReceipt) {
    setField("Hello", {5, 0});
    const auto session = Uuid::random();
    const auto result = time.run(service->insert("world", session, false, capture()));
    EXPECT_EQ(result.outcome, InsertionOutcome::accessibilityReplacement);
    EXPECT_EQ(ax->valueOf(field), "Hello world");
    ASSERT_TRUE(result.receipt);
    EXPECT_EQ(result.receipt->text, " world");
    EXPECT_EQ(result.receipt->contentText, "world");
    EXPECT_EQ(result.receipt->boundaryPrefix, " ");
    EXPECT_EQ(result.receipt->boundarySuffix, "");
    // The range is a start and a length, not a start and an end: the caret stood at 5, and "
    // world" is 6 long with the added space. 5 + 6 gives the cursor offset 11 checked next.
    EXPECT_EQ(result.receipt->insertedRange, (TextRange{5, 6}));
    EXPECT_EQ(result.receipt->cursorOffsetAfterInsert, 11);
    EXPECT_EQ(result.receipt->windowID, 4201u);
    EXPECT_TRUE(std::holds_alternative<receipt_state::Live>(*service->receiptState(session)));
}

TEST_F(InsertTest, OutcomesOfTheInsertionDecision) {
    struct Case {
        const char* name;
        std::string text;
        // True when the caller means to replace the text later. A refused write then ends as
        // failed, with no fallback to the clipboard.
        bool expectsSwap;
        std::function<void(FakeDesk&)> arrange;
        InsertionOutcome outcome;
        std::string fieldAfter;
        bool receipt;
        bool arrangeBeforeCapture = false;
    };
    // The typing row records its key from the hook that runs before a write, so the input arrives
    // after insert has begun; the field must still read "Hi".
    const Case cases[] = {
        {"empty text", "", false, [](FakeDesk&) {}, InsertionOutcome::failed, "Hi", false},
        {"focus moved", "x", false,
         [](FakeDesk& d) {
             // The new element has pid 812, the process whose input the next row records, so a
             // change of element is enough to count as moved focus.
             d.ax->at(d.application).focusedUIElement = d.ax->add("/o", FakeElement{.pid = 812, .focused = true});
         },
         InsertionOutcome::focusChanged, "Hi", false},
        {"user types between the epoch reads", "there", true,
         [](FakeDesk& d) { d.ax->beforeWrite = [&d] { d.service->inputEpochs().recordInput(812); }; },
         InsertionOutcome::failed, "Hi", false},
        {"field refuses the write, swap expected", "there", true, [](FakeDesk& d) { d.ax->at(d.field).refusesWrites = true; },
         InsertionOutcome::failed, "Hi", false},
        {"smart quotes still verify", "it's \"ok\"", true,
         [](FakeDesk& d) {
             // Plays an editor that curls quotes as text is written. The write must still verify
             // although the field no longer holds the exact characters sent.
             d.ax->at(d.field).reformat = [](std::string s) {
                 std::string out;
                 bool open = true;
                 // Going byte by byte is fine for UTF-8: an ASCII quote never occurs inside a
                 // multibyte character, so other bytes pass through unchanged.
                 for (char c : s) {
                     if (c == '\'')
                         out += "\u2019";
                     else if (c == '"') {
                         out += open ? "\u201C" : "\u201D";
                         open = !open;
                     } else
                         out += c;
                 }
                 return out;
             };
         },
         InsertionOutcome::accessibilityReplacement, "Hi it\u2019s \u201Cok\u201D", true},
        {"caret left elsewhere: unverified", "there", false, [](FakeDesk& d) { d.ax->at(d.field).caretStaysPut = true; },
         InsertionOutcome::accessibilityReplacementUnverified, "Hi there", false},
        {"caret left elsewhere with a swap expected", "there", true,
         [](FakeDesk& d) { d.ax->at(d.field).caretStaysPut = true; }, InsertionOutcome::accessibilityReplacementUnverified,
         "Hi there", false},
        {"no window number: verified but no receipt", "there", false,
         [](FakeDesk& d) { d.windows->windows = std::vector<WindowListEntry>{}; }, InsertionOutcome::accessibilityReplacement,
         "Hi there", false, true},
        {"no caret: the write fails, the paste is never read and stays on the clipboard", "there", false,
         [](FakeDesk& d) { d.ax->at(d.field).selection.reset(); }, InsertionOutcome::copiedForManualInsertion, "Hi",
         false},
    };
    for (const auto& c : cases) {
        FakeDesk desk;
        desk.setField("Hi", {2, 0});
        // The row without a window number needs its change in place before the capture, since the
        // target takes the window's number then. The other rows change the desk afterwards, so
        // that insert meets a state the target does not know.
        if (c.arrangeBeforeCapture)
            c.arrange(desk);
        const auto target = desk.capture();
        if (!c.arrangeBeforeCapture)
            c.arrange(desk);
        const auto session = Uuid::random();
        const auto result = desk.time.run(desk.service->insert(c.text, session, c.expectsSwap, target));
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(desk.ax->valueOf(desk.field), c.fieldAfter) << c.name;
        EXPECT_EQ(result.receipt.has_value(), c.receipt) << c.name;
        if (!c.receipt) {
            // Without a receipt, the session must have no entry left either, or a later lookup
            // would find one for an insertion that was never confirmed.
            EXPECT_FALSE(desk.service->receiptState(session)) << c.name << ": a pending entry stayed behind";
        } else {
            // Only the smart quotes row expects a receipt, so its text is written out here; a
            // second such row would need its own value. The receipt holds the curled text found in
            // the field, not the straight quotes passed in.
            EXPECT_EQ(result.receipt->text, " it\u2019s \u201Cok\u201D") << c.name;
        }
    }
}

// A text that comes after the user typed on goes where the caret stood at the release, before
// their new words, and leaves their caret after them; where that place is lost, at the caret.
TEST_F(InsertTest, ALateTextGoesWhereTheCaretStoodAtTheRelease) {
    struct Case {
        const char* name;
        std::string typed;          // what the user's typing leaves in the field
        TextRange caretAfterTyping; // where it leaves their caret
        std::string fieldAfter;
        TextRange caretAfter;
    };
    // In the second row the anchor is at 9 and " see you soon" adds 13, so the caret moves from 12
    // to 25. The third row needs a space on both sides, 14 in all, and 11 + 14 is 25 again. In the
    // last row the text before the anchor changed, so the insertion goes to the caret at 12.
    const Case cases[] = {
        {"nothing typed", "Dear Ann,", {9, 0}, "Dear Ann, see you soon", {22, 0}},
        {"typed after it", "Dear Ann, ok", {12, 0}, "Dear Ann, see you soon ok", {25, 0}},
        {"typed a word straight on", "Dear Ann,ok", {11, 0}, "Dear Ann, see you soon ok", {25, 0}},
        {"edited before it", "Dear Bob, ok", {12, 0}, "Dear Bob, ok see you soon", {25, 0}},
    };
    for (const auto& c : cases) {
        FakeDesk desk;
        desk.setField("Dear Ann,", {9, 0});
        const auto target = desk.capture();
        // The anchor has to be taken while the field still holds the text from before the typing.
        const auto anchor = desk.time.run(desk.service->anchorAt(target));
        ASSERT_TRUE(anchor) << c.name;
        desk.ax->at(desk.field).value = c.typed;
        desk.ax->at(desk.field).selection = c.caretAfterTyping;
        const auto result = desk.time.run(desk.service->insert("see you soon", Uuid::random(), false, target, anchor));
        EXPECT_EQ(result.outcome, InsertionOutcome::accessibilityReplacement) << c.name;
        EXPECT_EQ(desk.ax->valueOf(desk.field), c.fieldAfter) << c.name;
        EXPECT_EQ(desk.ax->at(desk.field).selection, c.caretAfter) << c.name;
    }
}

TEST_F(InsertTest, NothingIsWrittenIntoAPasswordField) {
    setField("Hi", {2, 0});
    // Only a copy of the target is marked secure, while the fake element stays an ordinary field,
    // so the refusal must come from the captured subrole.
    auto secure = std::make_shared<FocusedTarget>(*capture());
    secure->subrole = "AXSecureTextField";
    EXPECT_EQ(time.run(service->insert("x", Uuid::random(), false, secure)).outcome, InsertionOutcome::secureField);
    EXPECT_EQ(ax->valueOf(field), "Hi");
}

TEST_F(InsertTest, RefusedWriteFallsBackToAPasteOfTheSpacedText) {
    setField("Hi", {2, 0});
    ax->at(field).refusesWrites = true;
    // Stands in for the target program: it reads the clipboard as its own window, appends the text
    // and moves the caret to the end, which lets the service see the paste arrive.
    keystrokes->onPaste = [this] {
        auto& e = ax->at(field);
        e.value = *e.value + *pasteboard->readBy(windows->windows->front().number);
        // size() counts bytes, which matches the caret offset only because the texts here are
        // ASCII.
        e.selection = TextRange{static_cast<std::int64_t>(e.value->size()), 0};
        return true;
    };
    // The user's copy has HTML and no plain text, so the comparison below also proves that other
    // types come back.
    pasteboard->userCopies({{PasteboardItemSnapshot{{{"text/html", bytesOf("<b>mine</b>")}}}}});
    const auto before = pasteboard->contents;
    int asked = 0;
    // The hook runs before the write, so refused attempts are counted too.
    ax->beforeWrite = [&] { ++asked; };
    const auto take = Uuid::random();
    const auto result = time.run(service->insert("there", take, false, capture()));
    EXPECT_EQ(result.outcome, InsertionOutcome::pasteboardPaste);
    EXPECT_EQ(ax->valueOf(field), "Hi there");
    time.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(pasteboard->contents, before);
    // The same take is pasted at once from then on; the next take asks the field again.
    EXPECT_EQ(time.run(service->insert("again", take, false, capture())).outcome, InsertionOutcome::pasteboardPaste);
    EXPECT_EQ(ax->valueOf(field), "Hi there again");
    EXPECT_EQ(asked, 1);
    time.run(service->insert("later", Uuid::random(), false, capture()));
    EXPECT_EQ(asked, 2);
}

TEST_F(InsertTest, WebContentIsPastedAndNeverVerifiable) {
    setField("Hi", {2, 0});
    ax->at(field).web = true;
    const auto target = capture();
    EXPECT_FALSE(time.run(service->canVerifyReplacement(target)));
    // With a swap expected, web content is not even pasted: the pasted text could not be verified
    // for replacement.
    EXPECT_EQ(time.run(service->insert("x", Uuid::random(), true, target)).outcome, InsertionOutcome::failed);
    EXPECT_EQ(ax->writesMade, 0);
    // The page has not read the paste yet: the text stays on the clipboard, where it can.
    EXPECT_EQ(time.run(service->insert("x", Uuid::random(), false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    // Everyone else reads it as dictated, for a paste of their own wherever they like.
    EXPECT_EQ(pasteboard->plainText(), "x");
}

TEST_F(InsertTest, ReplacementIsVerifiableOnlyWhereEverythingHolds) {
    setField("Hi", {2, 0});
    // The unchanged desk answers yes, so each row below, which takes away one condition, shows
    // that this condition alone turns the answer to no.
    EXPECT_TRUE(time.run(service->canVerifyReplacement(capture())));
    struct Case {
        const char* name;
        std::function<void(FakeDesk&)> arrange;
    };
    const Case cases[] = {
        {"no input monitor", [](FakeDesk& d) { d.service->inputEpochs().setMonitoring(false); }},
        {"no window number", [](FakeDesk& d) { d.windows->windows = std::vector<WindowListEntry>{}; }},
        {"no bundle identifier", [](FakeDesk& d) { d.windows->identifiers.clear(); }},
        {"not settable", [](FakeDesk& d) { d.ax->at(d.field).settable = false; }},
        {"no readable value", [](FakeDesk& d) { d.ax->at(d.field).value.reset(); }},
    };
    for (const auto& c : cases) {
        FakeDesk desk;
        desk.setField("Hi", {2, 0});
        c.arrange(desk);
        EXPECT_FALSE(desk.time.run(desk.service->canVerifyReplacement(desk.capture()))) << c.name;
    }
}

TEST_F(InsertTest, InputInvalidatesOnlyThatProcessesUsableReceipts) {
    setField("Hi", {2, 0});
    const auto first = Uuid::random();
    time.run(service->insert("one", first, false, capture()));
    const auto second = Uuid::random();
    time.run(service->insert("two", second, false, capture()));
    // The calls give different reasons, so the check below can tell which one set the state.
    service->invalidateReceipts(kPid, DeferredSwapOutcome::cursorMoved);
    service->invalidateReceipts(kPid, DeferredSwapOutcome::userTyped);
    service->invalidateReceipts(999, DeferredSwapOutcome::targetChanged);
    for (const auto& session : {first, second}) {
        const auto state = service->receiptState(session);
        ASSERT_TRUE(state);
        // The pointer leads into the local optional, so state must outlive it.
        const auto* invalidated = std::get_if<receipt_state::Invalidated>(&*state);
        ASSERT_TRUE(invalidated);
        EXPECT_EQ(invalidated->reason, DeferredSwapOutcome::cursorMoved); // the first reason stays
    }
    // Invalidating keeps the entry and its reason readable; only the release removes it.
    service->releaseReceipt(first);
    EXPECT_FALSE(service->receiptState(first));
}

} // namespace
} // namespace tolvane::testing
