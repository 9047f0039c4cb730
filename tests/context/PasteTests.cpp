#include "ContextFixture.h"

namespace tolvane::testing {
namespace {

// A code editor whose text area shows nothing readable: text can only be pasted into its window.
struct PasteDesk : FakeDesk {
    PasteDesk() {
        windows->identifiers[kPid] = "com.microsoft.VSCode";
        ax->at(application).focusedUIElement.reset();
        ax->at(field).focused = false;
        userClipboard = PasteboardSnapshot{{PasteboardItemSnapshot{{
            {kPlainTextType, bytesOf("copied")},
            {"text/html", bytesOf("<i>copied</i>")},
            {"application/x-editor-state", std::vector<std::uint8_t>{0, 1, 2, 255}},
        }}}};
        pasteboard->userCopies(userClipboard);
        keystrokes->onPaste = [this] {
            pasted += *pasteboard->readBy(kEditorWindow);
            return true;
        };
    }
    FocusedTargetRef windowTarget() {
        return time.run(
            reader->captureFocusedTarget(CaptureApplication{application, kPid, "com.microsoft.VSCode"}));
    }
    // A browser field: readable, but written only by pasting.
    FocusedTargetRef browserField() {
        ax->at(application).focusedUIElement = field;
        ax->at(field).focused = true;
        ax->at(field).web = true;
        setField("Hi ", {3, 0});
        windows->identifiers[kPid] = "org.example.browser";
        return capture();
    }
    // The focused program handles the paste shortcut `after` a while (a busy page): it reads
    // the clipboard through a window of its own and its field, if it has one, shows the text.
    void handlesThePasteAfter(std::chrono::milliseconds after, bool hasField) {
        keystrokes->onPaste = [this, after, hasField] {
            lateReaders.push_back(readLate(after, hasField));
            return true;
        };
    }
    QCoro::Task<void> readLate(std::chrono::milliseconds after, bool hasField) {
        co_await time.sleeps->sleepFor(after, {});
        const auto text = pasteboard->readBy(kEditorHiddenWindow).value_or("");
        pasted += text;
        if (hasField)
            setField(ax->at(field).value.value_or("") + text, {0, 0});
    }

    // The editor's own window (in the fake window list) and a hidden one it reads through.
    static constexpr std::uint32_t kEditorWindow = 4201;
    static constexpr std::uint32_t kEditorHiddenWindow = 4207;
    PasteboardSnapshot userClipboard;
    std::string pasted;
    std::vector<QCoro::Task<void>> lateReaders;
};

class PasteTest : public ::testing::Test, public PasteDesk {};

TEST_F(PasteTest, RestoresEveryTypeAfterTheDeadlineAndSpacesConsecutivePastes) {
    const auto target = windowTarget();
    ASSERT_EQ(target->kind, FocusedTargetKind::opaqueEditorWindow);
    // The window read the text, but nothing shows whether it arrived.
    EXPECT_EQ(time.run(service->insert("Hello", {}, false, target)).outcome,
              InsertionOutcome::pasteboardPasteUnverified);
    EXPECT_EQ(pasteboard->plainText(), "Hello"); // still ours until the window had time to read it
    time.advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(pasteboard->contents, userClipboard);

    wallClock->advance(std::chrono::seconds(10));
    time.run(service->insert("world", {}, false, target));
    wallClock->advance(std::chrono::seconds(10));
    time.run(service->insert(", again", {}, false, target));
    EXPECT_EQ(pasted, "Hello world, again");

    service->inputEpochs().recordInput(kPid); // a click in the editor breaks the run
    time.run(service->insert("new", {}, false, target));
    wallClock->advance(std::chrono::seconds(31));
    time.run(service->insert("late", {}, false, target));
    EXPECT_EQ(pasted, "Hello world, againnewlate");
    time.advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

TEST_F(PasteTest, ANewerCopyWinsOverTheRestoration) {
    time.run(service->insert("Hello", {}, false, windowTarget()));
    const PasteboardSnapshot newer{{PasteboardItemSnapshot{{{kPlainTextType, bytesOf("newer")}}}}};
    pasteboard->userCopies(newer);
    time.advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(pasteboard->contents, newer);
}

// Whoever took the clipboard since our write owns it now, even with the very text we
// offered: the user may have copied the pasted words themselves.
TEST_F(PasteTest, ACopyOfTheSameTextIsStillTheUsersNewerCopy) {
    time.run(service->insert("Hello", {}, false, windowTarget()));
    const PasteboardSnapshot same{{PasteboardItemSnapshot{{{kPlainTextType, bytesOf("Hello")}}}}};
    pasteboard->userCopies(same);
    time.advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(pasteboard->contents, same);
}

TEST_F(PasteTest, AClipboardThatCannotBeKeptOrWrittenIsNeverTouched) {
    const auto target = windowTarget();
    pasteboard->captureFails = true;
    EXPECT_EQ(time.run(service->insert("Hello", {}, false, target)).outcome, InsertionOutcome::failed);
    EXPECT_EQ(pasteboard->contents, userClipboard);
    pasteboard->captureFails = false;
    pasteboard->writeFails = true;
    EXPECT_EQ(time.run(service->insert("Hello", {}, false, target)).outcome, InsertionOutcome::failed);
    EXPECT_EQ(pasteboard->contents, userClipboard);
    EXPECT_EQ(keystrokes->pastesSent, 0);
}

// However a paste ends short of the field, the dictation never stays on the clipboard: the
// user's own copy is back, and the outcome sends the user to History for the text.
TEST_F(PasteTest, APasteThatDoesNotLandGivesTheClipboardBack) {
    struct Row {
        const char* name;
        std::function<void(PasteDesk&)> arrange;
        InsertionOutcome outcome;
    };
    const Row rows[] = {
        {"the keystroke cannot be sent", [](PasteDesk& t) { t.keystrokes->onPaste = [] { return false; }; },
         InsertionOutcome::failed},
        {"focus moves before the clipboard is touched",
         [](PasteDesk& t) { t.ax->at(t.application).focusedWindow.reset(); }, InsertionOutcome::focusChanged},
        {"focus moves between the write and the keystroke",
         [](PasteDesk& t) {
             t.pasteboard->afterWrite = [&t] { t.ax->at(t.application).focusedWindow.reset(); };
         },
         InsertionOutcome::focusChanged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ax->at(application).focusedWindow = window;
        keystrokes->onPaste = [] { return true; };
        pasteboard->afterWrite = nullptr;
        const auto target = windowTarget();
        row.arrange(*this);
        EXPECT_EQ(time.run(service->insert("Hello", {}, false, target)).outcome, row.outcome);
        EXPECT_EQ(pasteboard->contents, userClipboard);
        EXPECT_EQ(pasted, "");
    }
}

TEST_F(PasteTest, WithABaselineTheAnswerWaitsForThePasteToShow) {
    const auto target = browserField();
    keystrokes->onPaste = [this] {
        setField("Hi " + *pasteboard->readBy(kEditorHiddenWindow), {8, 0});
        return true;
    };
    EXPECT_EQ(time.run(service->insert("there", {}, false, target)).outcome, InsertionOutcome::pasteboardPaste);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(pasteboard->contents, userClipboard);

    // A page that has not read the paste when the wait ends may still read it: the dictation
    // stays on the clipboard, and the answer says so.
    keystrokes->onPaste = [] { return true; };
    wallClock->advance(std::chrono::seconds(31)); // no run of words with the first paste
    EXPECT_EQ(time.run(service->insert("again", {}, false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    time.advance(std::chrono::seconds(5));
    EXPECT_EQ(pasteboard->plainText(), "again");
    // Once the user has left that field, nothing can paste it there any more.
    ax->at(field).focused = false;
    ax->at(application).focusedUIElement.reset();
    time.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

// However late the target reads the clipboard, it reads the dictation, never what the user
// had copied before; the user's copy is back once the target has read ours and a moment passed.
TEST_F(PasteTest, ALateReaderAlwaysPastesTheDictation) {
    struct Row {
        int afterMilliseconds;
        bool browserField;
        InsertionOutcome answer;
    };
    const Row rows[] = {
        {300, true, InsertionOutcome::pasteboardPaste},
        {1200, true, InsertionOutcome::copiedForManualInsertion},
        {2000, true, InsertionOutcome::copiedForManualInsertion},
        {5000, true, InsertionOutcome::copiedForManualInsertion},
        {300, false, InsertionOutcome::pasteboardPasteUnverified},
        {1200, false, InsertionOutcome::copiedForManualInsertion},
        {2000, false, InsertionOutcome::copiedForManualInsertion},
        {5000, false, InsertionOutcome::copiedForManualInsertion},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.afterMilliseconds) +
                     (row.browserField ? " ms, browser field" : " ms, editor"));
        pasted.clear();
        pasteboard->userCopies(userClipboard);
        wallClock->advance(std::chrono::seconds(31)); // each row's paste starts its own run of words
        const auto target = row.browserField ? browserField() : windowTarget();
        const auto start = time.now();
        handlesThePasteAfter(std::chrono::milliseconds(row.afterMilliseconds), row.browserField);
        EXPECT_EQ(time.run(service->insert("Hello", {}, false, target)).outcome, row.answer);
        const auto untilRead = start + std::chrono::milliseconds(row.afterMilliseconds - 1) - time.now();
        if (untilRead > std::chrono::milliseconds(0))
            time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(untilRead));
        EXPECT_EQ(pasteboard->plainText(), "Hello") << "the earlier copy came back before the target read";
        time.advance(std::chrono::milliseconds(1000));
        EXPECT_EQ(pasted, "Hello");
        EXPECT_EQ(pasteboard->contents, userClipboard);
        // The editor's windows go back to how the fixture made them.
        ax->at(application).focusedUIElement.reset();
        ax->at(field).focused = false;
        ax->at(field).web = false;
        windows->identifiers[kPid] = "com.microsoft.VSCode";
    }
}

// A clipboard manager reads every new clipboard, some take it over to keep it: neither read
// is the target's, and a takeover holding our text does not keep the user's copy away.
TEST_F(PasteTest, AClipboardManagerNeitherStandsInForTheTargetNorBlocksTheRestore) {
    const auto target = browserField();
    pasteboard->afterWrite = [this] { pasteboard->readBy(FakePasteboard::kManagerWindow); };
    handlesThePasteAfter(std::chrono::milliseconds(2000), true);
    time.run(service->insert("Hello", {}, false, target)); // answers after its 1 s wait
    time.advance(std::chrono::milliseconds(900));
    EXPECT_EQ(pasteboard->plainText(), "Hello");
    time.advance(std::chrono::milliseconds(700));
    EXPECT_EQ(pasted, "Hello");
    EXPECT_EQ(pasteboard->contents, userClipboard);

    pasted.clear();
    setField("Hi ", {3, 0});
    wallClock->advance(std::chrono::seconds(31)); // no run of words with the first paste
    pasteboard->afterWrite = [this] { pasteboard->managerTakesOver(); };
    time.run(service->insert("again", {}, false, target));
    time.advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(pasted, "again");
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

// A dictation the last target never read gives way to the next one, and the user's own copy,
// not the unread dictation, is what comes back after it.
TEST_F(PasteTest, TheNextPasteTakesOverAnUnreadDictation) {
    const auto target = windowTarget();
    keystrokes->onPaste = [] { return true; };
    EXPECT_EQ(time.run(service->insert("unread", {}, false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    keystrokes->onPaste = [this] {
        pasted += *pasteboard->readBy(kEditorWindow);
        return true;
    };
    EXPECT_EQ(time.run(service->insert("read", {}, false, target)).outcome,
              InsertionOutcome::pasteboardPasteUnverified);
    time.advance(std::chrono::milliseconds(700));
    EXPECT_EQ(pasted, "read");
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

// Our Ctrl+V reaches Xwayland's windows only: a Wayland window's web field is written and read
// back like any other, and whatever cannot be written waits on the clipboard, which the
// compositor hands on to the window, for the user's own paste. No keystroke is ever sent.
TEST_F(PasteTest, OnWaylandAWindowNoPasteReachesIsWrittenOrLeftTheClipboard) {
    struct Case {
        const char* name;
        bool field;
        std::function<void(PasteDesk&)> arrange;
        bool expectsSwap;
        InsertionOutcome outcome;
        std::optional<std::string> clipboard; // none: the user's copy
        std::string fieldAfter;
    };
    const Case cases[] = {
        {"an editor window without a field", false, [](PasteDesk&) {}, false,
         InsertionOutcome::copiedForManualInsertion, "Hello", "Hi "},
        {"a browser field", true, [](PasteDesk&) {}, false, InsertionOutcome::accessibilityReplacement,
         std::nullopt, "Hi Hello"},
        {"a browser field that refuses the write", true,
         [](PasteDesk& t) { t.ax->at(t.field).refusesWrites = true; }, false,
         InsertionOutcome::copiedForManualInsertion, "Hello", "Hi "},
        {"a browser field, its text to be swapped later", true, [](PasteDesk&) {}, true,
         InsertionOutcome::failed, std::nullopt, "Hi "},
        {"a clipboard that cannot be written", false, [](PasteDesk& t) { t.pasteboard->writeFails = true; },
         false, InsertionOutcome::failed, std::nullopt, "Hi "},
    };
    for (const auto& c : cases) {
        PasteDesk desk;
        desk.setField("Hi ", {3, 0});
        if (c.field)
            desk.browserField();
        desk.windows->windows = std::vector<WindowListEntry>{}; // Xwayland lists no native Wayland window
        const auto target = c.field ? desk.capture() : desk.windowTarget();
        ASSERT_FALSE(target->windowIdentifier) << c.name;
        c.arrange(desk);
        auto ports = TextInsertionService::Dependencies{
            desk.reader,      desk.ax,           desk.pasteboard, desk.keystrokes,
            desk.time.sleeps, desk.timeSource(), desk.wallClock,  true};
        const auto wayland = TextInsertionService::create(ports);
        EXPECT_EQ(desk.time.run(wayland->insert("Hello", Uuid::random(), c.expectsSwap, target)).outcome,
                  c.outcome)
            << c.name;
        EXPECT_EQ(desk.keystrokes->pastesSent, 0) << c.name;
        if (c.clipboard)
            EXPECT_EQ(desk.pasteboard->plainText(), *c.clipboard) << c.name;
        else
            EXPECT_EQ(desk.pasteboard->contents, desk.userClipboard) << c.name;
        EXPECT_EQ(desk.ax->valueOf(desk.field), c.fieldAfter) << c.name;
        desk.time.run(wayland->shutdown());
    }
}

TEST_F(PasteTest, ShutdownRestoresAPendingClipboardAtOnce) {
    time.run(service->insert("Hello", {}, false, windowTarget()));
    EXPECT_EQ(pasteboard->plainText(), "Hello");
    time.run(service->shutdown());
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

TEST_F(PasteTest, AnEmptyClipboardIsEmptyAgain) {
    pasteboard->userCopies({});
    time.run(service->insert("Hello", {}, false, windowTarget()));
    time.advance(std::chrono::milliseconds(1100));
    EXPECT_TRUE(pasteboard->contents.items.empty());
}

} // namespace
} // namespace tolvane::testing
