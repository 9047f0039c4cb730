#include "ContextFixture.h"

#include "base/Log.h"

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
        service->setOnLatePaste([this](Uuid session, InsertionOutcome outcome) {
            latePastes.emplace_back(session, outcome);
        });
        other = ax->add("/other", FakeElement{.pid = 977, .role = "AXApplication"});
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
        handlesThePasteAt({after}, hasField);
    }
    // The same, reading the clipboard at each of `reads` after the shortcut.
    void handlesThePasteAt(std::vector<std::chrono::milliseconds> reads, bool hasField) {
        keystrokes->onPaste = [this, reads, hasField] {
            for (const auto after : reads)
                lateReaders.push_back(readLate(after, hasField));
            return true;
        };
    }
    // The user clicks another application's window `after` the shortcut went out.
    void userLeavesAfter(std::chrono::milliseconds after) {
        lateReaders.push_back([](PasteDesk* test, std::chrono::milliseconds wait) -> QCoro::Task<void> {
            co_await test->time.sleeps->sleepFor(wait, {});
            test->ax->focusedApp = test->other;
        }(this, after));
    }
    QCoro::Task<void> readLate(std::chrono::milliseconds after, bool hasField) {
        co_await time.sleeps->sleepFor(after, {});
        const auto text = pasteboard->readBy(kEditorHiddenWindow).value_or("");
        pasted += text;
        if (hasField)
            setField(ax->at(field).value.value_or("") + text, {0, 0});
    }

    // A key the user pressed somewhere nobody could name: the next paste starts its own run of
    // words, spaced after nothing.
    void startNewRun() { service->inputEpochs().recordUnattributedInput(keymonitor::KeyEffect::otherKey); }

    // The service as on Wayland, where our Ctrl+V reaches Xwayland's windows only.
    std::shared_ptr<TextInsertionService> waylandService() {
        return TextInsertionService::create(
            {reader, ax, pasteboard, keystrokes, time.sleeps, timeSource(), wallClock, true});
    }

    // The editor's own window (in the fake window list) and a hidden one it reads through.
    static constexpr std::uint32_t kEditorWindow = 4201;
    static constexpr std::uint32_t kEditorHiddenWindow = 4207;
    PasteboardSnapshot userClipboard;
    std::string pasted;
    std::vector<QCoro::Task<void>> lateReaders;
    std::vector<std::pair<Uuid, InsertionOutcome>> latePastes;
    AccessibilityElement other;
};

class PasteTest : public ::testing::Test, public PasteDesk {};

TEST_F(PasteTest, RestoresEveryTypeAfterTheDeadlineAndSpacesConsecutivePastes) {
    const auto target = windowTarget();
    ASSERT_EQ(target->kind, FocusedTargetKind::opaqueEditorWindow);
    // The window shows nothing of its text: its program reading ours is the proof it arrived.
    EXPECT_EQ(time.run(service->insert("Hello", {}, false, target)).outcome, InsertionOutcome::pasteboardPaste);
    // Every other program reads the user's copy all along; the editor reads the dictation again
    // as long as nothing shows the paste is over, until the user acts in it.
    EXPECT_EQ(pasteboard->contents, userClipboard);
    time.advance(std::chrono::seconds(30));
    EXPECT_EQ(pasteboard->wouldRead(kEditorHiddenWindow), "Hello");
    service->invalidateReceipts(kPid, DeferredSwapOutcome::userTyped);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(pasteboard->wouldRead(kEditorHiddenWindow), "copied");

    wallClock->advance(std::chrono::seconds(10));
    time.run(service->insert("world", {}, false, target));
    wallClock->advance(std::chrono::seconds(10));
    time.run(service->insert(", again", {}, false, target));
    EXPECT_EQ(pasted, "Hello world, again");

    // Enter in the editor ends the run; a long pause alone never does.
    service->inputEpochs().recordInput(kPid, keymonitor::KeyEffect::erasesLine);
    time.run(service->insert("new", {}, false, target));
    wallClock->advance(std::chrono::seconds(40));
    time.run(service->insert("late", {}, false, target));
    EXPECT_EQ(pasted, "Hello world, againnew late");
    time.advance(std::chrono::milliseconds(2100));
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

// Two sentences dictated into a window whose text cannot be read (a page field through the
// paste, a terminal) read as a writer wrote them: what the program saw since the first decides,
// by the class of the user's last key there, never by the time between. One space after nothing,
// a click back into the window, a take into another program, printable keys or a long pause;
// none after the user's own space, a key that ends or erases the line, a paste of theirs or a
// chord that may have moved the caret; none into a window not pasted into yet, and none where no
// monitor sees the keys or they went to a window nobody could name.
TEST(OpaquePasteSpacing, FollowsWhatTheProgramSawSinceTheLastPasteThere) {
    using keymonitor::KeyEffect;
    constexpr std::int32_t kMail = 978;
    struct Case {
        const char* name;
        const char* first;
        std::function<void(PasteDesk&)> between;
        const char* second;
        const char* expected;
    };
    const auto nothing = [](PasteDesk&) {};
    const auto key = [](KeyEffect keyEffect) {
        return
            [keyEffect](PasteDesk& d) { d.service->inputEpochs().recordInput(PasteDesk::kPid, keyEffect); };
    };
    const Case cases[] = {
        {"nothing between", "platform 9.", nothing, "My sister", "platform 9. My sister"},
        {"a click back into the window", "platform 9.", key(KeyEffect::none), "My sister",
         "platform 9. My sister"},
        {"a take into another program between", "platform 9.",
         [](PasteDesk& d) {
             const auto mailField = d.ax->add("/mail/field", FakeElement{.pid = kMail,
                                                                         .role = "AXTextArea",
                                                                         .value = "",
                                                                         .selection = TextRange{0, 0},
                                                                         .focused = true,
                                                                         .settable = true});
             const auto mail = d.ax->add(
                 "/mail", FakeElement{.pid = kMail, .role = "AXApplication", .focusedUIElement = mailField});
             d.ax->focusedApp = mail;
             const auto there =
                 d.time.run(d.reader->captureFocusedTarget(CaptureApplication{mail, kMail, "mail"}));
             d.time.run(d.service->insert("Thanks.", {}, false, there));
             EXPECT_EQ(d.ax->valueOf(mailField), "Thanks.");
             d.service->inputEpochs().recordInput(kMail, KeyEffect::printable);
             d.ax->focusedApp = d.application;
             d.service->inputEpochs().recordInput(PasteDesk::kPid);
         },
         "My sister", "platform 9. My sister"},
        {"forty seconds later", "platform 9.",
         [](PasteDesk& d) { d.wallClock->advance(std::chrono::seconds(40)); }, "My sister",
         "platform 9. My sister"},
        {"an hour later", "platform 9.", [](PasteDesk& d) { d.wallClock->advance(std::chrono::hours(1)); },
         "My sister", "platform 9. My sister"},
        {"printable keys", "Dear Ann,", key(KeyEffect::printable), "thanks", "Dear Ann, thanks"},
        {"printable keys, then a space", "Dear Ann,",
         [](PasteDesk& d) {
             d.service->inputEpochs().recordInput(PasteDesk::kPid, KeyEffect::printable);
             d.service->inputEpochs().recordInput(PasteDesk::kPid, KeyEffect::space);
         },
         "thanks", "Dear Ann,thanks"},
        {"a space, then a click", "Dear Ann,",
         [](PasteDesk& d) {
             d.service->inputEpochs().recordInput(PasteDesk::kPid, KeyEffect::space);
             d.service->inputEpochs().recordInput(PasteDesk::kPid);
         },
         "thanks", "Dear Ann,thanks"},
        {"Enter under a command", "ls -la", key(KeyEffect::erasesLine), "cd src", "ls -lacd src"},
        {"the user's own paste", "platform 9.", key(KeyEffect::paste), "My sister", "platform 9.My sister"},
        {"a chord that may move the caret", "platform 9.", key(KeyEffect::otherKey), "My sister",
         "platform 9.My sister"},
        {"printable keys, then Ctrl+U", "ls -la",
         [](PasteDesk& d) {
             d.service->inputEpochs().recordInput(PasteDesk::kPid, KeyEffect::printable);
             d.service->inputEpochs().recordInput(PasteDesk::kPid, KeyEffect::erasesLine);
         },
         "cd src", "ls -lacd src"},
        {"keys to a window nobody could name", "platform 9.",
         [](PasteDesk& d) { d.service->inputEpochs().recordUnattributedInput(KeyEffect::printable); },
         "My sister", "platform 9.My sister"},
        {"no monitor sees the keys", "platform 9.",
         [](PasteDesk& d) { d.service->inputEpochs().setMonitoring(false); }, "My sister",
         "platform 9.My sister"},
        {"after an opening bracket", "see (", nothing, "page 4)", "see (page 4)"},
        {"a text that starts with a comma", "Hello", nothing, ", again", "Hello, again"},
        {"printable keys, then a text that starts with a comma", "Hello", key(KeyEffect::printable),
         ", again", "Hello, again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteDesk desk;
        const auto target = desk.windowTarget();
        EXPECT_EQ(desk.time.run(desk.service->insert(c.first, {}, false, target)).outcome,
                  InsertionOutcome::pasteboardPaste);
        EXPECT_EQ(desk.pasted, c.first) << "no space at the start of a window not pasted into";
        c.between(desk);
        desk.wallClock->advance(std::chrono::seconds(5));
        EXPECT_EQ(desk.time.run(desk.service->insert(c.second, {}, false, target)).outcome,
                  InsertionOutcome::pasteboardPaste);
        EXPECT_EQ(desk.pasted, c.expected);
    }
}

// The user types on while our paste is still being seen to (the program reads it late): those
// keys came after our text, and the next take follows them. A space and an opening quote there:
// no space before it.
TEST_F(PasteTest, KeysTypedWhileThePasteIsSeenToSpaceTheNextTake) {
    using keymonitor::KeyEffect;
    const auto target = windowTarget();
    time.run(service->insert("He said.", {}, false, target));
    const auto reads = keystrokes->onPaste;
    keystrokes->onPaste = [this] {
        lateReaders.push_back([](PasteDesk* desk) -> QCoro::Task<void> {
            co_await desk->time.sleeps->sleepFor(std::chrono::milliseconds(50), {});
            desk->service->inputEpochs().recordInput(kPid, KeyEffect::space);
            desk->service->inputEpochs().recordInput(kPid, KeyEffect::straightQuote);
            co_await desk->time.sleeps->sleepFor(std::chrono::milliseconds(250), {});
            desk->pasted += desk->pasteboard->readBy(kEditorHiddenWindow).value_or("");
        }(this));
        return true;
    };
    EXPECT_EQ(time.run(service->insert("Fix it", {}, false, target)).outcome, InsertionOutcome::pasteboardPaste);
    keystrokes->onPaste = reads;
    time.run(service->insert("Send", {}, false, target));
    EXPECT_EQ(pasted, "He said. Fix itSend");
}

// A text the window did not take is left for the user's own paste: as dictated, without the
// space that would have followed the last paste there.
// xterm's keys paste only the primary selection: where that selection can be served, the take
// goes there for xterm alone and is pasted by Shift+Insert; every other program reads the user's
// own selection, which is theirs again once the user acts in xterm, and the clipboard is never
// touched. Without it, the take is pasted at the clipboard as before.
TEST_F(PasteTest, XtermIsPastedByItsOwnKeyForThePrimarySelection) {
    windows->portraits[kPid] = ProcessPortrait{"XTerm", "xterm", {}};
    const auto selection =
        PasteboardSnapshot{{PasteboardItemSnapshot{{{kPlainTextType, bytesOf("selected")}}}}};
    auto primary = std::make_shared<FakePasteboard>();
    primary->sleeps = time.sleeps;
    primary->userCopies(selection);
    auto byPrimary =
        TextInsertionService::create({reader, ax, pasteboard, keystrokes, time.sleeps, timeSource(),
                                      wallClock, false, nullptr, nullptr, primary});
    byPrimary->inputEpochs().setMonitoring(true);
    keystrokes->onPaste = [&] {
        pasted += primary->readBy(kEditorHiddenWindow).value_or("");
        return true;
    };
    // xterm shows no field to accessibility: its window, the active one, is the target.
    windows->active = windows->windows->front();
    const auto xterm = time.run(reader->captureFocusedTarget(CaptureApplication{application, kPid, "xterm"}));
    ASSERT_EQ(xterm->pasteShortcut, PasteShortcut::shiftInsert);
    EXPECT_EQ(time.run(byPrimary->insert("Hello\nthere", {}, false, xterm)).outcome,
              InsertionOutcome::pasteboardPaste);
    EXPECT_EQ(keystrokes->lastShortcut, PasteShortcut::shiftInsert);
    EXPECT_EQ(pasted, "Hello there") << "a dictation never runs a command";
    EXPECT_EQ(primary->readBy(FakePasteboard::kCopyingWindow), "selected");
    EXPECT_EQ(pasteboard->contents, userClipboard);
    // The X server names who reads: input in another program is no end of xterm's paste.
    byPrimary->invalidateReceipts(977, DeferredSwapOutcome::userTyped);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(primary->wouldRead(kEditorHiddenWindow), "Hello there");
    byPrimary->invalidateReceipts(kPid, DeferredSwapOutcome::userTyped);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(primary->wouldRead(kEditorHiddenWindow), "selected");
    time.run(byPrimary->shutdown());
    EXPECT_EQ(primary->contents, selection);

    // Where no primary selection is served, the take waits on the clipboard, as before.
    const auto sent = keystrokes->pastesSent;
    EXPECT_EQ(time.run(service->insert("world", {}, false, xterm)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    EXPECT_EQ(keystrokes->pastesSent, sent);
}

TEST_F(PasteTest, ATextLeftOnTheClipboardCarriesNoSpaceOfOurs) {
    const auto target = windowTarget();
    time.run(service->insert("Hello.", {}, false, target));
    keystrokes->onPaste = [] { return true; }; // the page body has no field to paste into
    wallClock->advance(std::chrono::seconds(5));
    const auto result = time.run(service->insert("I left my keys.", {}, false, target));
    EXPECT_EQ(result.outcome, InsertionOutcome::copiedForManualInsertion);
    EXPECT_EQ(pasteboard->plainText(), "I left my keys.");
    // The window itself, whose read may still come, reads the text spaced for it.
    EXPECT_EQ(pasteboard->wouldRead(kEditorHiddenWindow), " I left my keys.");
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

// A copy too large to set aside is never pasted over. Where the keys reach the window and the
// layout types every character, the text is typed instead; elsewhere it waits in History and the
// outcome says why. Either way the clipboard is the user's, untouched.
TEST_F(PasteTest, ACopyTooLargeToSetAsideIsLeftAloneAndTheTextTypedWhereTheLayoutCan) {
    const auto ascii = [](char32_t c) { return c >= 0x20 && c < 0x7f; };
    struct Row {
        const char* name;
        std::string text;
        std::optional<TypingLayout> layout;
        bool fieldShows;
        InsertionOutcome outcome;
        bool typed;
    };
    const Row rows[] = {
        {"typed into a field that shows it", "Hello there", ascii, true, InsertionOutcome::pasteboardPaste, true},
        // An editor's window that shows no field is taken at its keys' word, as a paste its
        // program read is.
        {"typed into a window that shows nothing", "Hello there", ascii, false, InsertionOutcome::pasteboardPaste,
         true},
        {"a letter the layout lacks", "Smörgåsbord", ascii, true, InsertionOutcome::failed, false},
        {"no typing road", "Hello there", std::nullopt, true, InsertionOutcome::failed, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasteDesk desk;
        desk.pasteboard->captureFails = true;
        desk.keystrokes->layout = row.layout;
        auto target = desk.windowTarget();
        if (row.fieldShows) {
            desk.ax->at(desk.application).focusedUIElement = desk.field;
            desk.ax->at(desk.field).focused = true;
            desk.ax->at(desk.field).refusesWrites = true; // written only by keys
            desk.setField("", {0, 0});
            desk.keystrokes->onType = [&desk](const std::u32string&) { desk.setField("Hello there", {11, 0}); };
            target = desk.capture();
        }
        LogCapture log;
        const auto result = desk.time.run(desk.service->insert(row.text, Uuid::random(), false, target));
        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_EQ(desk.keystrokes->typed.empty(), !row.typed);
        EXPECT_EQ(result.typed, row.typed);
        if (!row.typed) {
            EXPECT_EQ(result.advice, ClipboardAdvice::copyNotSetAside);
        }
        EXPECT_EQ(desk.keystrokes->pastesSent, 0);
        EXPECT_EQ(desk.pasteboard->contents, desk.userClipboard);
        const auto lines = log.messages("clipboard");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front().find("too large to set aside"), std::string::npos) << lines.front();
    }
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
        EXPECT_TRUE(pasteboard->routes.empty());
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
    startNewRun(); // no run of words with the first paste
    EXPECT_EQ(time.run(service->insert("again", {}, false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    time.advance(std::chrono::seconds(5));
    // Left for the user's own paste, wherever they paste it: without the space that would have
    // followed the field's text.
    EXPECT_EQ(pasteboard->plainText(), "again");
}

// However late the target reads the clipboard, and wherever the user clicks meanwhile, it
// reads the dictation, never what the user had copied before; the user's copy is back once
// the target has read ours and a moment passed. A read after the answer sent the user to
// the clipboard is reported, so nobody pastes the text a second time.
TEST_F(PasteTest, ALateReaderAlwaysPastesTheDictation) {
    struct Row {
        int afterMilliseconds;
        bool browserField;
        bool userLeaves; // clicks another window 600 ms after the shortcut
        InsertionOutcome answer;
        std::optional<InsertionOutcome> late;
    };
    constexpr auto copied = InsertionOutcome::copiedForManualInsertion;
    constexpr auto pastedSeen = InsertionOutcome::pasteboardPaste;
    constexpr auto pastedUnseen = InsertionOutcome::pasteboardPasteUnverified;
    const Row rows[] = {
        {300, true, false, pastedSeen, std::nullopt},
        {1100, true, false, copied, pastedSeen},
        {1200, true, false, copied, pastedSeen},
        {1500, true, true, copied, pastedSeen},
        {2000, true, false, copied, pastedSeen},
        {5000, true, true, copied, pastedSeen},
        {300, false, false, pastedSeen, std::nullopt},
        {1100, false, false, copied, pastedUnseen},
        {1200, false, false, copied, pastedUnseen},
        {1500, false, true, copied, pastedUnseen},
        {2000, false, false, copied, pastedUnseen},
        {5000, false, true, copied, pastedUnseen},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.afterMilliseconds) + (row.browserField ? " ms, browser field" : " ms, editor") +
                     (row.userLeaves ? ", the user clicks elsewhere" : ""));
        pasted.clear();
        latePastes.clear();
        pasteboard->userCopies(userClipboard);
        startNewRun(); // each row's paste starts its own run of words
        const auto target = row.browserField ? browserField() : windowTarget();
        const auto start = time.now();
        const auto session = Uuid::random();
        handlesThePasteAfter(std::chrono::milliseconds(row.afterMilliseconds), row.browserField);
        if (row.userLeaves)
            userLeavesAfter(std::chrono::milliseconds(600));
        EXPECT_EQ(time.run(service->insert("Hello", session, false, target)).outcome, row.answer);
        const auto untilRead = start + std::chrono::milliseconds(row.afterMilliseconds - 1) - time.now();
        if (untilRead > std::chrono::milliseconds(0))
            time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(untilRead));
        EXPECT_EQ(pasteboard->wouldRead(kEditorHiddenWindow), "Hello")
            << "the earlier copy came back before the target read";
        // Until the user is sent to the clipboard, nobody else reads the dictation.
        EXPECT_EQ(pasteboard->plainText(), row.answer == copied ? "Hello" : "copied");
        time.advance(std::chrono::milliseconds(2500));
        EXPECT_EQ(pasted, "Hello");
        EXPECT_EQ(pasteboard->contents, userClipboard);
        if (row.late) {
            ASSERT_EQ(latePastes.size(), 1u);
            EXPECT_EQ(latePastes.front(), std::pair(session, *row.late));
        } else {
            EXPECT_TRUE(latePastes.empty());
        }
        // The editor's windows go back to how the fixture made them.
        ax->focusedApp = application;
        ax->at(application).focusedUIElement.reset();
        ax->at(field).focused = false;
        ax->at(field).web = false;
        windows->identifiers[kPid] = "com.microsoft.VSCode";
    }
}

// Nothing but the target's own read, or its window closing, gives the earlier copy back: not
// the focus moving, not the field changing under the user's hands, not a long wait. Until then
// the dictation is what the clipboard holds, so any paste of it pastes the user's own words.
TEST_F(PasteTest, UntilTheTargetCannotPasteAnyMoreTheClipboardHoldsTheDictation) {
    struct Row {
        const char* name;
        std::function<FocusedTargetRef(PasteTest&)> arrange;
        int meanwhileAt; // milliseconds after the shortcut
        std::function<void(PasteTest&)> meanwhile;
        InsertionOutcome answer;
        bool earlierCopyBack; // 70 s later
        bool nextGivesItBack; // once the next paste has landed
    };
    const auto readTwice = [](PasteTest& t) {
        t.handlesThePasteAt({std::chrono::milliseconds(300), std::chrono::milliseconds(1200)}, false);
        return t.windowTarget();
    };
    const auto neverReads = [](PasteTest& t) {
        t.keystrokes->onPaste = [] { return true; };
        return t.windowTarget();
    };
    const auto unlistedField = [](PasteTest& t) {
        t.windows->windows = std::vector<WindowListEntry>{};
        t.keystrokes->onPaste = [] { return true; };
        return t.browserField();
    };
    const Row rows[] = {
        {"a target that reads twice", readTwice, 0, nullptr, InsertionOutcome::pasteboardPaste, true, true},
        {"the user clicks elsewhere", neverReads, 600, [](PasteTest& t) { t.ax->focusedApp = t.other; },
         InsertionOutcome::copiedForManualInsertion, false, true},
        // The text the user was sent to paste stays, though nothing can paste it there any more.
        {"the target's window closes after the answer", neverReads, 1500,
         [](PasteTest& t) { t.windows->windows = std::vector<WindowListEntry>{}; },
         InsertionOutcome::copiedForManualInsertion, false, true},
        {"a field that reads, in a window the list cannot see", unlistedField, 600,
         [](PasteTest& t) { t.setField("Hi " + *t.pasteboard->readBy(kEditorHiddenWindow), {8, 0}); },
         InsertionOutcome::pasteboardPaste, true, true},
        // Nothing shows this target is done, and its reads cannot be told apart: its text stays
        // for everyone until the next dictation, which gives the earlier copy back first.
        {"the user types a letter in a window the list cannot see", unlistedField, 600,
         [](PasteTest& t) { t.setField("Hi x", {4, 0}); }, InsertionOutcome::copiedForManualInsertion, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pasted.clear();
        pasteboard->userCopies(userClipboard);
        startNewRun();
        const auto target = row.arrange(*this);
        if (row.meanwhile) {
            lateReaders.push_back([](PasteTest* test, const Row* r) -> QCoro::Task<void> {
                co_await test->time.sleeps->sleepFor(std::chrono::milliseconds(r->meanwhileAt), {});
                r->meanwhile(*test);
            }(this, &row));
        }
        EXPECT_EQ(time.run(service->insert("Hello", Uuid::random(), false, target)).outcome, row.answer);
        time.advance(std::chrono::seconds(4));
        if (!row.earlierCopyBack) {
            EXPECT_EQ(pasteboard->plainText(), "Hello");
        }
        time.advance(std::chrono::seconds(70));
        if (row.earlierCopyBack) {
            EXPECT_EQ(pasteboard->contents, userClipboard);
        } else {
            EXPECT_EQ(pasteboard->plainText(), "Hello");
        }
        EXPECT_EQ(pasted.find("copied"), std::string::npos) << pasted;
        // The next paste gives back the user's copy, never the dictation the watch held.
        keystrokes->onPaste = [this] {
            pasted += *pasteboard->readBy(kEditorWindow);
            return true;
        };
        windows->windows = std::vector<WindowListEntry>{{4201, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0}};
        ax->focusedApp = application;
        ax->at(application).focusedUIElement.reset();
        ax->at(field).focused = false;
        ax->at(field).web = false;
        windows->identifiers[kPid] = "com.microsoft.VSCode";
        startNewRun();
        time.run(service->insert("next", {}, false, windowTarget()));
        time.advance(std::chrono::milliseconds(2100));
        if (row.nextGivesItBack) {
            EXPECT_EQ(pasteboard->contents, userClipboard);
        } else {
            EXPECT_EQ(pasteboard->plainText(), "Hello");
        }
    }
    time.run(service->shutdown());
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

// A clipboard manager reads every new clipboard, some take it over to keep it: neither read
// is the target's, and one that honours the secret mark leaves the pending paste alone.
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
    startNewRun(); // no run of words with the first paste
    pasteboard->afterWrite = [this] { pasteboard->managerTakesOver(true); };
    time.run(service->insert("again", {}, false, target));
    time.advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(pasted, "again");
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

// A dictation the last target never read gives way to the next one, and the user's own copy,
// not the unread dictation, is what comes back after it, however long the first was watched.
TEST_F(PasteTest, TheNextPasteTakesOverAnUnreadDictation) {
    const auto target = windowTarget();
    keystrokes->onPaste = [] { return true; };
    EXPECT_EQ(time.run(service->insert("unread", {}, false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    time.advance(std::chrono::minutes(3));
    EXPECT_EQ(pasteboard->plainText(), "unread");
    keystrokes->onPaste = [this] {
        pasted += *pasteboard->readBy(kEditorWindow);
        return true;
    };
    EXPECT_EQ(time.run(service->insert("read", {}, false, target)).outcome, InsertionOutcome::pasteboardPaste);
    time.advance(std::chrono::milliseconds(2100));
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

// Each program we pasted into reads its own paste however late it wakes, and reads it again as
// often as it likes; every other program reads the user's copy. A program's own copy comes back
// to it once the user acts in it after its read.
TEST_F(PasteTest, EachProgramReadsItsOwnPasteAndEveryoneElseTheUsersCopy) {
    // A second program's window, where the user dictates while the editor is busy.
    constexpr std::uint32_t kOtherWindow = 0x00e00005;
    constexpr std::uint32_t kOtherHiddenWindow = 0x00e00009;
    const auto editor = windowTarget();

    std::vector<std::string> thirdReads;
    const auto third = [&] { thirdReads.push_back(pasteboard->readBy(FakePasteboard::kCopyingWindow).value_or("")); };
    handlesThePasteAt({std::chrono::seconds(6), std::chrono::milliseconds(8500)}, false);
    EXPECT_EQ(time.run(service->insert("first", Uuid::random(), false, editor)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    third(); // the user was sent to paste it: everyone reads it now

    std::string chatRead;
    keystrokes->onPaste = [&] {
        chatRead = pasteboard->readBy(kOtherHiddenWindow).value_or("");
        return true;
    };
    startNewRun();
    // The focused window is now the chat's; the editor's stays open behind it.
    windows->windows = std::vector<WindowListEntry>{{4201, kPid, "Editor", ScreenRect{10, 20, 800, 600}, 0},
                                                    {kOtherWindow, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0}};
    const auto chat = windowTarget();
    ASSERT_EQ(chat->windowIdentifier, kOtherWindow);
    // The chat's window shows nothing of its text: its read of ours is the proof it arrived.
    EXPECT_EQ(time.run(service->insert("PRIVATE second", Uuid::random(), false, chat)).outcome,
              InsertionOutcome::pasteboardPaste);
    EXPECT_EQ(chatRead, "PRIVATE second");
    third();
    time.advance(std::chrono::seconds(9));
    third();
    EXPECT_EQ(pasted, "firstfirst"); // woke at 6 s, read again 2.5 s later
    EXPECT_EQ(pasteboard->wouldRead(kOtherHiddenWindow), "PRIVATE second");
    EXPECT_EQ(thirdReads, (std::vector<std::string>{"first", "copied", "copied"}));

    service->invalidateReceipts(kPid, DeferredSwapOutcome::userTyped);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(pasteboard->wouldRead(kEditorHiddenWindow), "copied");
    EXPECT_EQ(pasteboard->wouldRead(kOtherHiddenWindow), "copied");
    time.advance(std::chrono::seconds(6));
    EXPECT_EQ(pasteboard->contents, userClipboard);
    EXPECT_TRUE(pasteboard->routes.empty());
}

// A terminal takes its own paste, Ctrl+Shift+V, and a dictation as one line, so that nothing runs;
// a window no paste of ours reaches gets the text on the clipboard, wherever the focus went
// meanwhile, held as long as any unread dictation.
TEST_F(PasteTest, ATerminalTakesItsOwnPasteAndAWindowNoPasteReachesTheClipboard) {
    auto terminal = std::make_shared<FocusedTarget>(*windowTarget());
    terminal->pasteShortcut = PasteShortcut::controlShiftV;
    EXPECT_EQ(time.run(service->insert("ls -la\nrm -rf build\n", Uuid::random(), false, terminal)).outcome,
              InsertionOutcome::pasteboardPaste);
    EXPECT_EQ(pasted, "ls -la rm -rf build");
    EXPECT_EQ(keystrokes->lastShortcut, PasteShortcut::controlShiftV);
    EXPECT_EQ(keystrokes->pastesSent, 1);

    auto unreachable = std::make_shared<FocusedTarget>(*windowTarget());
    unreachable->pasteShortcut.reset();
    ax->focusedApp = other;
    EXPECT_EQ(time.run(service->insert("Hello", Uuid::random(), true, unreachable)).outcome, InsertionOutcome::failed);
    EXPECT_EQ(time.run(service->insert("Hello\nthere", Uuid::random(), false, unreachable)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    EXPECT_EQ(keystrokes->pastesSent, 1);
    EXPECT_EQ(pasteboard->plainText(), "Hello\nthere");
    time.advance(std::chrono::minutes(10) + std::chrono::seconds(6));
    EXPECT_EQ(pasteboard->contents, userClipboard);
}

// A dictation nobody reads is held for ten minutes, then the user's copy is everyone's again.
TEST_F(PasteTest, AnUnreadDictationIsHeldForTenMinutes) {
    keystrokes->onPaste = [] { return true; };
    EXPECT_EQ(time.run(service->insert("Hello", Uuid::random(), false, windowTarget())).outcome,
              InsertionOutcome::copiedForManualInsertion);
    time.advance(std::chrono::minutes(9));
    EXPECT_EQ(pasteboard->plainText(), "Hello");
    time.advance(std::chrono::minutes(1) + std::chrono::seconds(6));
    EXPECT_EQ(pasteboard->contents, userClipboard);
    EXPECT_TRUE(pasteboard->routes.empty());
}

// Where our Ctrl+V cannot reach the window, the user's copy is taken before the dictation is
// left for the user's own paste, and comes back once the field shows the text; a copy that
// cannot be taken leaves the clipboard alone.
TEST_F(PasteTest, OnWaylandTheUsersCopyComesBackAfterTheirPaste) {
    setField("Hi ", {3, 0});
    browserField();
    ax->at(field).refusesWrites = true;
    windows->windows = std::vector<WindowListEntry>{};
    const auto target = capture();
    auto ports = TextInsertionService::Dependencies{reader, ax, pasteboard, keystrokes, time.sleeps, timeSource(),
                                                    wallClock, true};
    const auto wayland = TextInsertionService::create(ports);
    EXPECT_EQ(time.run(wayland->insert("Hello", Uuid::random(), false, target)).outcome,
              InsertionOutcome::copiedForManualInsertion);
    time.advance(std::chrono::seconds(30));
    // The compositor reads the clipboard for the user's Ctrl+V.
    EXPECT_EQ(pasteboard->readBy(FakePasteboard::kCopyingWindow), "Hello");
    setField("Hi Hello", {8, 0});
    time.advance(std::chrono::seconds(6));
    EXPECT_EQ(pasteboard->contents, userClipboard);

    pasteboard->captureFails = true;
    setField("Hi ", {3, 0});
    EXPECT_EQ(time.run(wayland->insert("again", Uuid::random(), false, capture())).outcome,
              InsertionOutcome::failed);
    EXPECT_EQ(pasteboard->contents, userClipboard);
    time.run(wayland->shutdown());
}

// The user types in the program we pasted into and dictates again while the clipboard answers
// slowly: the look the input started is still waiting when the next paste takes the hold over,
// and must act on nothing the hold no longer gives it.
TEST_F(PasteTest, InputSeenWhileTheNextPasteTakesTheHoldOverTouchesNothingOfTheNewPaste) {
    const auto target = windowTarget();
    EXPECT_EQ(time.run(service->insert("Hello", Uuid::random(), false, target)).outcome,
              InsertionOutcome::pasteboardPaste);
    pasteboard->activityDelays = {std::chrono::milliseconds(500)};
    service->invalidateReceipts(kPid, DeferredSwapOutcome::userTyped);
    startNewRun();
    EXPECT_EQ(time.run(service->insert("world", Uuid::random(), false, target)).outcome,
              InsertionOutcome::pasteboardPaste);
    time.advance(std::chrono::seconds(1));
    EXPECT_EQ(pasted, "Helloworld");
    // The editor still reads its newer paste; nobody else ever read a dictation.
    EXPECT_EQ(pasteboard->wouldRead(kEditorHiddenWindow), "world");
    EXPECT_EQ(pasteboard->contents, userClipboard);
    service->invalidateReceipts(kPid, DeferredSwapOutcome::userTyped);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(pasteboard->wouldRead(kEditorHiddenWindow), "copied");
}

// A copy the user makes after a dictation is theirs, whichever side makes it: no later paste or
// give-back of ours replaces or empties it. On Wayland the compositor reads every clipboard of
// ours, then takes the clipboard over for each copy made in a Wayland program; an image copied
// there reaches us as text on some compositors. A short-lived X client may copy in the slot of
// one that read ours.
TEST_F(PasteTest, ACopyMadeAfterADictationSurvivesTheNextPasteAndTheQuit) {
    constexpr std::uint32_t kCompositorWindow = 0x00600003;
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d};
    struct Row {
        const char* name;
        std::uint32_t copier;
        std::vector<std::uint8_t> copied;
    };
    const Row rows[] = {
        {"a text copied in a Wayland program", kCompositorWindow, bytesOf("newer")},
        {"an image copied in a Wayland program, offered as text", kCompositorWindow, png},
        {"a text copied by a client in the slot of one that read ours", FakePasteboard::kCopyingWindow,
         bytesOf("newer")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PasteDesk desk;
        // Left on the clipboard for the user's paste into a window our Ctrl+V cannot reach.
        desk.windows->windows = std::vector<WindowListEntry>{};
        const auto wayland = desk.waylandService();
        EXPECT_EQ(desk.time.run(wayland->insert("Hello", Uuid::random(), false, desk.windowTarget())).outcome,
                  InsertionOutcome::copiedForManualInsertion);
        EXPECT_EQ(desk.pasteboard->readBy(row.copier), "Hello");
        desk.time.advance(std::chrono::seconds(2));
        const PasteboardSnapshot newer{{PasteboardItemSnapshot{{{kPlainTextType, row.copied}}}}};
        desk.pasteboard->userCopies(newer, row.copier);
        desk.time.advance(std::chrono::seconds(2));
        EXPECT_EQ(desk.pasteboard->contents, newer);

        // The next dictation pastes into a window our Ctrl+V reaches.
        desk.windows->windows = std::vector<WindowListEntry>{{4201, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0}};
        EXPECT_EQ(desk.time.run(wayland->insert("world", Uuid::random(), false, desk.windowTarget())).outcome,
                  InsertionOutcome::pasteboardPaste);
        EXPECT_EQ(desk.pasted, "world");
        EXPECT_EQ(desk.pasteboard->wouldRead(row.copier), FakePasteboard::plainTextOf(newer));
        desk.time.advance(std::chrono::seconds(3));
        EXPECT_EQ(desk.pasteboard->contents, newer);
        desk.time.run(wayland->shutdown());
        EXPECT_EQ(desk.pasteboard->contents, newer);
    }
}

// Where the field cannot be read, nothing tells when the user's own paste has happened: on
// Wayland every read of ours comes through the compositor, which reads each clipboard by itself.
// The text stays for everyone until the next dictation, which gives the user's copy back before
// its own text is placed, or until the quit.
TEST_F(PasteTest, ALeftTextGivesWayAtTheNextDictationOrTheQuitNeverEarlier) {
    for (const bool quits : {false, true}) {
        SCOPED_TRACE(quits ? "quit" : "next dictation");
        PasteDesk desk;
        desk.windows->windows = std::vector<WindowListEntry>{};
        const auto wayland = desk.waylandService();
        EXPECT_EQ(desk.time.run(wayland->insert("Hello", Uuid::random(), false, desk.windowTarget())).outcome,
                  InsertionOutcome::copiedForManualInsertion);
        desk.time.advance(std::chrono::seconds(1));
        EXPECT_EQ(desk.pasteboard->readBy(FakePasteboard::kCopyingWindow), "Hello"); // the user's Ctrl+V
        desk.time.advance(std::chrono::seconds(15));
        EXPECT_EQ(desk.pasteboard->plainText(), "Hello");
        if (quits) {
            desk.time.run(wayland->shutdown());
        } else {
            // The next dictation goes into an ordinary field, written through accessibility.
            desk.windows->identifiers[kPid] = "com.example.editor";
            desk.ax->at(desk.application).focusedUIElement = desk.field;
            desk.ax->at(desk.field).focused = true;
            std::optional<PasteboardSnapshot> atWrite;
            desk.ax->beforeWrite = [&desk, &atWrite] { atWrite = desk.pasteboard->contents; };
            EXPECT_EQ(desk.time.run(wayland->insert("next", Uuid::random(), false, desk.capture())).outcome,
                      InsertionOutcome::accessibilityReplacement);
            EXPECT_EQ(atWrite, desk.userClipboard);
            desk.time.run(wayland->shutdown());
        }
        EXPECT_EQ(desk.pasteboard->contents, desk.userClipboard);
    }
}

TEST_F(PasteTest, ShutdownRestoresAPendingClipboardAtOnce) {
    time.run(service->insert("Hello", {}, false, windowTarget()));
    EXPECT_EQ(pasteboard->wouldRead(kEditorWindow), "Hello");
    LogCapture log;
    time.run(service->shutdown());
    EXPECT_TRUE(pasteboard->routes.empty());
    EXPECT_EQ(pasteboard->contents, userClipboard);
    // One line says what decided the user's copy, and nothing of either text.
    const auto lines = log.messages("clipboard");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("owned by Tolvane; taken since by no one"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the user's copy is given back"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("Hello"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("copied"), std::string::npos) << lines[0];
}

TEST_F(PasteTest, ACopyMadeJustBeforeTheQuitStaysAndTheQuitSaysWhoTookTheClipboard) {
    time.run(service->insert("Hello", {}, false, windowTarget()));
    const PasteboardSnapshot newer{{PasteboardItemSnapshot{{{kPlainTextType, bytesOf("fresh words")}}}}};
    pasteboard->userCopies(newer);
    LogCapture log;
    time.run(service->shutdown());
    EXPECT_EQ(pasteboard->contents, newer);
    const auto lines = log.messages("clipboard");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("which offers something else"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("left as it is, read as the user's newer copy"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("fresh"), std::string::npos) << lines[0];
}

TEST_F(PasteTest, AnEmptyClipboardIsEmptyAgain) {
    pasteboard->userCopies({});
    time.run(service->insert("Hello", {}, false, windowTarget()));
    time.advance(std::chrono::milliseconds(2100));
    EXPECT_TRUE(pasteboard->contents.items.empty());
}

// A password manager's copy is its owner's: a take pastes through the clipboard, but nobody is
// served the secret by us meanwhile, nothing of it comes back after the paste or at the quit,
// and no manager or keeper is handed it. The clipboard is left empty, as its owner would leave it.
struct SecretCase {
    const char* name;
    bool targetReads; // the editor reads its paste (else the take waits on the clipboard)
};

class SecretCopy : public ::testing::TestWithParam<SecretCase>, public PasteDesk {};

TEST_P(SecretCopy, isNeverServedKeptNorHandedOn) {
    const PasteboardSnapshot secret{{PasteboardItemSnapshot{{
        {kPlainTextType, bytesOf("hunter2-password")},
        {passwordManagerHintType, bytesOf("secret")},
    }}}};
    pasteboard->userCopies(secret);
    pasteboard->managerRuns = true;
    pasteboard->keeperRuns = true;
    if (!GetParam().targetReads)
        keystrokes->onPaste = [] { return true; };
    LogCapture log;
    const auto outcome = time.run(service->insert("Hello", {}, false, windowTarget())).outcome;
    EXPECT_EQ(outcome, GetParam().targetReads ? InsertionOutcome::pasteboardPaste
                                              : InsertionOutcome::copiedForManualInsertion);
    EXPECT_NE(pasteboard->wouldRead(FakePasteboard::kCopyingWindow), "hunter2-password");
    if (GetParam().targetReads) {
        service->invalidateReceipts(kPid, DeferredSwapOutcome::userTyped);
        time.advance(std::chrono::milliseconds(100));
        EXPECT_TRUE(pasteboard->contents.items.empty()) << "the paste is over: the clipboard is left empty";
        EXPECT_TRUE(pasteboard->routes.empty());
    }
    time.run(service->shutdown());
    EXPECT_TRUE(pasteboard->contents.items.empty());
    EXPECT_FALSE(time.run(service->handOverClipboardToManager(std::chrono::seconds(1))));
    EXPECT_FALSE(pasteboard->handedToManager);
    EXPECT_FALSE(pasteboard->keptAfterQuit);
    const auto lines = log.messages("clipboard");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("marked secret by its owner and was not kept") != std::string::npos;
    }));
    for (const auto& line : lines)
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

const SecretCase kSecretCases[] = {{"aPastedTake", true}, {"aTakeLeftOnTheClipboard", false}};
INSTANTIATE_TEST_SUITE_P(Takes, SecretCopy, ::testing::ValuesIn(kSecretCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The quit on X11 alone: the user's copy given back goes to the clipboard manager where one
// answers, and elsewhere (a bare window manager) to our keeper; the log says which.
struct X11QuitCase {
    const char* name;
    bool managerRuns;
    bool keeperRuns;
    const char* logSays;
};

class X11Quit : public ::testing::TestWithParam<X11QuitCase>, public PasteDesk {};

TEST_P(X11Quit, handsTheUsersCopyOnAndSaysWhere) {
    const auto& row = GetParam();
    pasteboard->managerRuns = row.managerRuns;
    pasteboard->keeperRuns = row.keeperRuns;
    keystrokes->onPaste = [] { return true; }; // an xterm: the take waits on the clipboard
    EXPECT_EQ(time.run(service->insert("Hello", {}, false, windowTarget())).outcome,
              InsertionOutcome::copiedForManualInsertion);
    LogCapture log;
    time.run(service->shutdown());
    EXPECT_EQ(pasteboard->contents, userClipboard);
    EXPECT_EQ(time.run(service->handOverClipboardToManager(std::chrono::seconds(1))),
              row.managerRuns || row.keeperRuns);
    EXPECT_EQ(pasteboard->handedToManager.has_value(), row.managerRuns);
    EXPECT_EQ(pasteboard->compositorReadAwaited, std::optional(false)) << "no compositor on X11 alone";
    EXPECT_EQ(pasteboard->keptAfterQuit,
              row.keeperRuns && !row.managerRuns ? std::optional(userClipboard) : std::nullopt);
    const auto lines = log.messages("clipboard");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(row.logSays) != std::string::npos;
    })) << lines.back();
}

const X11QuitCase kX11Quits[] = {
    {"aManagerKeepsIt", true, true, "a clipboard manager, or the compositor, read"},
    {"ourKeeperServesItWhereNoManagerAnswers", false, true, "serves it on the X11 clipboard"},
    {"withoutEitherItEndsWithUs", false, false, "it ends with Tolvane"},
};
INSTANTIATE_TEST_SUITE_P(Quits, X11Quit, ::testing::ValuesIn(kX11Quits),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing
