#include "ContextFixture.h"

namespace tolvane::testing {
namespace {

// A code editor whose text area shows nothing readable: text can only be pasted into its window.
class PasteTest : public ContextFixture {
protected:
    PasteTest() {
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
            pasted += *pasteboard->plainText();
            return true;
        };
    }
    FocusedTargetRef windowTarget() {
        return time.run(reader->captureFocusedTarget(CaptureApplication{application, kPid, "com.microsoft.VSCode"}));
    }

    PasteboardSnapshot userClipboard;
    std::string pasted;
};

TEST_F(PasteTest, RestoresEveryTypeAfterTheDeadlineAndSpacesConsecutivePastes) {
    const auto target = windowTarget();
    ASSERT_EQ(target->kind, FocusedTargetKind::opaqueEditorWindow);
    EXPECT_EQ(time.run(service->insert("Hello", {}, false, target)).outcome, InsertionOutcome::pasteboardPaste);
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
        std::function<void(PasteTest&)> arrange;
        InsertionOutcome outcome;
    };
    const Row rows[] = {
        {"the keystroke cannot be sent", [](PasteTest& t) { t.keystrokes->onPaste = [] { return false; }; },
         InsertionOutcome::failed},
        {"focus moves before the clipboard is touched",
         [](PasteTest& t) { t.ax->at(t.application).focusedWindow.reset(); }, InsertionOutcome::focusChanged},
        {"focus moves between the write and the keystroke",
         [](PasteTest& t) {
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
    // A browser field: readable, but written only by pasting.
    ax->at(application).focusedUIElement = field;
    ax->at(field).focused = true;
    ax->at(field).web = true;
    setField("Hi", {2, 0});
    windows->identifiers[kPid] = "org.example.browser";
    const auto target = capture();
    keystrokes->onPaste = [this] {
        setField("Hi there", {8, 0});
        return true;
    };
    EXPECT_EQ(time.run(service->insert("there", {}, false, target)).outcome, InsertionOutcome::pasteboardPaste);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(pasteboard->contents, userClipboard);

    // A page that ignores the paste: once the wait is given up the user's clipboard is back,
    // and the text is for History.
    keystrokes->onPaste = [] { return true; };
    EXPECT_EQ(time.run(service->insert("again", {}, false, target)).outcome, InsertionOutcome::failed);
    EXPECT_EQ(pasteboard->contents, userClipboard);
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
