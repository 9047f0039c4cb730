// Insertion into real applications on the private desktop of scripts/with-desktop.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <utility>

#include <sys/types.h>

#include "DesktopApp.h"
#include "context/AccessibilityContextReader.h"
#include "context/TextArithmetic.h"
#include "context/TextInsertionService.h"
#include "model/WendralError.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/x11/XTestKeystrokes.h"
#include "support/EventLoop.h"

namespace tolvane::testing {
namespace {

struct AppKind {
    const char* name;
    const char* program;
    const char* line;
    const char* area;
};

const AppKind kQt{"Qt", TOLVANE_QT_FIELDS_APP, "line", "text"};
const AppKind kGtk{"GTK", TOLVANE_GTK_FIELDS_APP, "entry", "view"};

// A keystroke port that, right after the real Ctrl+V, plays the user copying something else.
class CopyingKeystrokes final : public KeystrokePort {
public:
    CopyingKeystrokes(std::shared_ptr<KeystrokePort> real, std::function<void()> afterPaste)
        : real_(std::move(real)), afterPaste_(std::move(afterPaste)) {}
    Capability probe() override { return real_->probe(); }
    QCoro::Task<PasteDelivery> postPaste(PasteShortcut shortcut, std::stop_token token,
                                         PasteCheck check) override {
        const auto sent = co_await real_->postPaste(shortcut, token, std::move(check));
        if (afterPaste_)
            afterPaste_();
        co_return sent;
    }

private:
    std::shared_ptr<KeystrokePort> real_;
    std::function<void()> afterPaste_;
};

// Whether a process is stopped by a signal ("T" in its stat line).
bool isStopped(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// A keystroke port that stops the target's program right before the real Ctrl+V, as a busy
// program is: the shortcut waits in its queue until the program runs again. `afterPaste`
// plays what the user does meanwhile.
class BusyTargetKeystrokes final : public KeystrokePort {
public:
    BusyTargetKeystrokes(std::shared_ptr<KeystrokePort> real, int pid, std::function<void()> afterPaste)
        : real_(std::move(real)), pid_(pid), afterPaste_(std::move(afterPaste)) {}
    Capability probe() override { return real_->probe(); }
    QCoro::Task<PasteDelivery> postPaste(PasteShortcut shortcut, std::stop_token token,
                                         PasteCheck check) override {
        ::kill(pid_, SIGSTOP);
        eventually([this] { return isStopped(pid_); });
        const auto sent = co_await real_->postPaste(shortcut, token, std::move(check));
        if (afterPaste_)
            afterPaste_();
        co_return sent;
    }

private:
    std::shared_ptr<KeystrokePort> real_;
    int pid_;
    std::function<void()> afterPaste_;
};

// A keystroke port that stops a program right before the first real Ctrl+V only.
class FirstTargetBusyKeystrokes final : public KeystrokePort {
public:
    FirstTargetBusyKeystrokes(std::shared_ptr<KeystrokePort> real, int pid) : real_(std::move(real)), pid_(pid) {}
    Capability probe() override { return real_->probe(); }
    QCoro::Task<PasteDelivery> postPaste(PasteShortcut shortcut, std::stop_token token,
                                         PasteCheck check) override {
        if (std::exchange(first_, false)) {
            ::kill(pid_, SIGSTOP);
            eventually([this] { return isStopped(pid_); });
        }
        co_return co_await real_->postPaste(shortcut, token, std::move(check));
    }

private:
    std::shared_ptr<KeystrokePort> real_;
    int pid_;
    bool first_ = true;
};

class DesktopTest : public ::testing::TestWithParam<AppKind> {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "No X display: run the desktop tests through scripts/with-desktop.";
        accessibility = std::make_shared<AtspiAccessibility>();
        if (!accessibility->probe().available || !runTask(accessibility->isTrusted()))
            GTEST_SKIP() << "No accessibility bus: run the desktop tests through scripts/with-desktop.";
        windows = std::make_shared<X11WindowList>();
        pasteboard = std::make_shared<X11Pasteboard>();
        keystrokes = std::make_shared<XTestKeystrokes>();
        reader = std::make_shared<AccessibilityContextReader>(accessibility, windows);
        makeService(keystrokes);
        app = std::make_unique<DesktopApp>(GetParam().program);
    }
    void TearDown() override {
        if (service)
            runTask(service->shutdown());
        app.reset();
    }
    void makeService(std::shared_ptr<KeystrokePort> keys) {
        if (service)
            runTask(service->shutdown());
        service = TextInsertionService::create({reader, accessibility, pasteboard, std::move(keys)});
        // The test itself is the only source of input, so equal epochs do prove something.
        service->inputEpochs().setMonitoring(true);
    }

    // Focuses a field and waits until the accessibility bus reports it as the target.
    FocusedTargetRef focusAndCapture(DesktopApp& owner, const std::string& field) {
        owner.focus(field);
        FocusedTargetRef target;
        eventually([&] {
            if (!owner.get(field).focused) {
                // A window mapped a moment ago may not have been activated yet: ask again.
                owner.focus(field);
                return false;
            }
            try {
                const auto application = runTask(reader->checkCapturePrivacy({}));
                if (application.processIdentifier != owner.pid)
                    return false;
                target = runTask(reader->captureFocusedTarget(application));
                return runTask(reader->isTargetStillFocused(target));
            } catch (const std::exception&) {
                return false;
            }
        });
        return target;
    }

    // The window manager gives a new window the focus when it maps it, which on a busy machine
    // can be after the test has focused its target: the insertion then meets a focus change
    // nobody made. A second window is waited for before the target takes the focus.
    void waitUntilFront(const DesktopApp& newcomer) {
        ASSERT_TRUE(eventually([&] { return windows->frontmostProcess() == newcomer.pid; }))
            << "the window manager never showed the new window";
    }

    // A window target over `owner`'s `line`, holding "Hi ": a window that shows no readable field.
    FocusedTargetRef windowTarget(DesktopApp& owner, const std::string& line) {
        const auto field = focusAndCapture(owner, line);
        if (!field)
            return nullptr;
        owner.set(line, "Hi ", 3);
        auto window = std::make_shared<FocusedTarget>(*field);
        window->kind = FocusedTargetKind::opaqueEditorWindow;
        window->element = *runTask(accessibility->elementAttribute(
            *runTask(accessibility->applicationForProcess(owner.pid)), ElementAttribute::focusedWindow));
        return window;
    }

    // The user's clipboard, three formats held by an application that can read it back (the GTK
    // app: the paste itself goes to `app`), and `app`'s line holding "Hi " as the paste's target:
    // an editor window that shows no readable field.
    struct PasteScene {
        std::unique_ptr<DesktopApp> gtkOwner;
        DesktopApp* clipboard = nullptr;
        std::string before;
        FocusedTargetRef window;
    };
    void preparePaste(const AppKind& kind, PasteScene& scene) {
        scene.clipboard = app.get();
        if (std::string(kind.name) != "GTK") {
            scene.gtkOwner = std::make_unique<DesktopApp>(TOLVANE_GTK_FIELDS_APP);
            scene.clipboard = scene.gtkOwner.get();
            ASSERT_NO_FATAL_FAILURE(waitUntilFront(*scene.gtkOwner));
        }
        ASSERT_EQ(scene.clipboard->command("copy3"), "ok");
        scene.before = scene.clipboard->command("clipboard");
        ASSERT_NE(scene.before.find("application/x-tolvane-test=0001ff7f"), std::string::npos) << scene.before;

        const auto field = focusAndCapture(*app, kind.line);
        ASSERT_TRUE(field);
        app->set(kind.line, "Hi ", 3);
        auto window = std::make_shared<FocusedTarget>(*field);
        window->kind = FocusedTargetKind::opaqueEditorWindow;
        window->element = *runTask(accessibility->elementAttribute(
            *runTask(accessibility->applicationForProcess(app->pid)), ElementAttribute::focusedWindow));
        scene.window = window;
    }

    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<X11WindowList> windows;
    std::shared_ptr<X11Pasteboard> pasteboard;
    std::shared_ptr<XTestKeystrokes> keystrokes;
    std::shared_ptr<AccessibilityContextReader> reader;
    std::shared_ptr<TextInsertionService> service;
    std::unique_ptr<DesktopApp> app;
};

TEST_P(DesktopTest, WritesEmojiAndCombiningMarksBesideExistingOnes) {
    const auto& kind = GetParam();
    for (const std::string field : {kind.line, kind.area}) {
        const std::string existing = "cafe\u0301 \U0001F44D";
        app->set(field, existing, fieldtext::utf16Length(existing));
        const auto target = focusAndCapture(*app, field);
        ASSERT_TRUE(target) << kind.name << " " << field;
        // GTK selects a whole entry when it takes the focus; put the caret at the end.
        app->set(field, existing, fieldtext::utf16Length(existing));
        EXPECT_EQ(target->windowIdentifier.has_value(), true);
        const std::string said = "he\u0301llo \U0001F44B";
        const auto session = Uuid::random();
        const auto result = runTask(service->insert(said, session, false, target));
        EXPECT_EQ(result.outcome, InsertionOutcome::accessibilityReplacement) << kind.name << " " << field;
        const auto shown = app->get(field);
        EXPECT_EQ(shown.value, existing + " " + said) << kind.name << " " << field;
        const auto end = fieldtext::utf16Length(existing + " " + said);
        EXPECT_EQ(shown.selection, (TextRange{end, 0})) << kind.name << " " << field;
        ASSERT_TRUE(result.receipt) << kind.name << " " << field;
        EXPECT_EQ(result.receipt->insertedRange, (TextRange{fieldtext::utf16Length(existing), fieldtext::utf16Length(" " + said)}));
        EXPECT_EQ(result.receipt->text, " " + said);
        service->releaseReceipt(session);
    }
}

// The guard is asked again before the caret is put after the new text: the user's keys that
// reached the field meanwhile keep the caret where the field moved it.
TEST_P(DesktopTest, AWriteLeavesTheCaretToKeysPressedWhileItWentIn) {
    const auto& kind = GetParam();
    const auto target = focusAndCapture(*app, kind.line);
    ASSERT_TRUE(target);
    for (const bool pressedMeanwhile : {false, true}) {
        SCOPED_TRACE(pressedMeanwhile ? "a key meanwhile" : "no key");
        app->set(kind.line, "Hi", 2);
        ASSERT_TRUE(eventually([&] { return runTask(accessibility->selectedTextRange(target->element)) == TextRange{2, 0}; }));
        int looks = 0;
        TextWrite write{target->element, TextRange{0, 0}, std::nullopt, "Yes ",
                        [&] { return ++looks == 1 || !pressedMeanwhile; }};
        EXPECT_EQ(runTask(accessibility->write(write)), TextWriteResult::written);
        EXPECT_EQ(looks, 2);
        EXPECT_EQ(app->get(kind.line).value, "Yes Hi");
        // Left to the field, Qt moves a caret after the insertion point along with the text, and
        // GTK puts it after the inserted text.
        const std::int64_t fieldsOwn = std::string(kind.name) == "Qt" ? 6 : 4;
        EXPECT_EQ(app->get(kind.line).selection, (TextRange{pressedMeanwhile ? fieldsOwn : 4, 0}));
    }
}

TEST_P(DesktopTest, ReplacesASelectionAndUndoesIt) {
    const auto& kind = GetParam();
    const auto target = focusAndCapture(*app, kind.line);
    ASSERT_TRUE(target);
    app->set(kind.line, "one teh \U0001F600 two", 0);
    app->select(kind.line, 4, 3);
    ASSERT_TRUE(eventually([&] { return runTask(accessibility->selectedTextRange(target->element)) == TextRange{4, 3}; }));
    const auto snapshot = runTask(reader->captureSelectedText(target, {}));
    EXPECT_EQ(snapshot.text, "teh");
    const auto edit = runTask(service->replaceSelection(snapshot, "the"));
    ASSERT_EQ(edit.outcome, SelectionEditOutcome::applied);
    EXPECT_EQ(app->get(kind.line).value, "one the \U0001F600 two");
    EXPECT_TRUE(runTask(service->undoSelectionEdit(*edit.receipt)));
    const auto restored = app->get(kind.line);
    EXPECT_EQ(restored.value, "one teh \U0001F600 two");
    EXPECT_EQ(restored.selection, (TextRange{7, 0}));
}

TEST_P(DesktopTest, LeavesAReadOnlyFieldAloneAndRefusesAPasswordField) {
    const auto target = focusAndCapture(*app, "readonly");
    ASSERT_TRUE(target);
    EXPECT_FALSE(runTask(accessibility->isSelectedTextSettable(target->element)).value_or(true));
    const auto result = runTask(service->insert("x", Uuid::random(), true, target));
    EXPECT_EQ(result.outcome, InsertionOutcome::failed);
    EXPECT_EQ(app->get("readonly").value, "do not touch");

    app->focus("password");
    EXPECT_TRUE(eventually([&] {
        try {
            runTask(reader->checkCapturePrivacy({}));
            return false;
        } catch (const WendralError& error) {
            return error.kind() == WendralError::Case::secureField;
        } catch (const std::exception&) {
            return false;
        }
    }));
    EXPECT_TRUE(runTask(accessibility->secureInputActive()));
}

TEST_P(DesktopTest, PastesAndGivesTheClipboardBackByteForByte) {
    const auto& kind = GetParam();
    PasteScene scene;
    ASSERT_NO_FATAL_FAILURE(preparePaste(kind, scene));
    DesktopApp* clipboard = scene.clipboard;
    const std::string& before = scene.before;
    const FocusedTargetRef& window = scene.window;
    const auto result = runTask(service->insert("pasted \U0001F44B", {}, false, window));
    // The window shows nothing of its text: its program reading our clipboard is the proof.
    EXPECT_EQ(result.outcome, InsertionOutcome::pasteboardPaste);
    EXPECT_TRUE(eventually([&] { return app->get(kind.line).value == "Hi pasted \U0001F44B"; }))
        << app->get(kind.line).value;
    // Nothing shows the paste is over until the user acts in that program.
    service->invalidateReceipts(app->pid, DeferredSwapOutcome::userTyped);
    EXPECT_TRUE(eventually([&] { return clipboard->command("clipboard") == before; }))
        << clipboard->command("clipboard");

    // The user copies something once the paste has landed and before the clipboard is
    // given back: that copy wins.
    DesktopApp* target = app.get();
    const std::string line = kind.line;
    makeService(std::make_shared<CopyingKeystrokes>(keystrokes, [clipboard, target, line] {
        eventually([&] { return target->get(line).value == "Hi pasted \U0001F44Bagain"; });
        clipboard->command("copy " + toHex("newer"));
    }));
    runTask(service->insert("again", {}, false, window));
    EXPECT_TRUE(eventually([&] { return app->get(kind.line).value == "Hi pasted \U0001F44Bagain"; }));
    runTask(service->shutdown()); // any pending restoration runs now
    const auto after = clipboard->command("clipboard");
    EXPECT_NE(after.find("UTF8_STRING=" + toHex("newer")), std::string::npos) << after;
}

// A busy program handles our Ctrl+V whenever it wakes, wherever the user has clicked since: it
// pastes the dictation, never the user's earlier copy. The answer, given while it slept, sent
// the user to the clipboard; its late read is reported, and the earlier copy comes back after.
TEST_P(DesktopTest, ABusyTargetPastesTheDictationWhenItWakes) {
    const auto& kind = GetParam();
    const bool gtk = std::string(kind.name) == "GTK";
    // A window of the other toolkit for the user to click.
    std::unique_ptr<DesktopApp> elsewhere;
    if (gtk) {
        elsewhere = std::make_unique<DesktopApp>(TOLVANE_QT_FIELDS_APP);
        ASSERT_NO_FATAL_FAILURE(waitUntilFront(*elsewhere));
    }
    for (const bool userLeaves : {false, true}) {
        SCOPED_TRACE(userLeaves ? "the user clicks another window" : "the user waits");
        PasteScene scene;
        ASSERT_NO_FATAL_FAILURE(preparePaste(kind, scene));
        DesktopApp* other = gtk ? elsewhere.get() : scene.gtkOwner.get();
        const std::string otherField = gtk ? kQt.line : kGtk.line;
        std::vector<std::pair<Uuid, InsertionOutcome>> late;
        makeService(std::make_shared<BusyTargetKeystrokes>(keystrokes, app->pid, [&] {
            if (userLeaves)
                eventually([&] {
                    other->focus(otherField);
                    return other->get(otherField).focused;
                });
        }));
        service->setOnLatePaste(
            [&late](Uuid session, InsertionOutcome outcome) { late.emplace_back(session, outcome); });
        const auto session = Uuid::random();
        const auto answer = runTask(service->insert("words of mine", session, false, scene.window));
        ::kill(app->pid, SIGCONT);
        EXPECT_EQ(answer.outcome, InsertionOutcome::copiedForManualInsertion);
        EXPECT_TRUE(eventually([&] { return !late.empty(); })) << "the late paste went unnoticed";
        EXPECT_EQ(late, (std::vector{std::pair(session, InsertionOutcome::pasteboardPasteUnverified)}));
        EXPECT_EQ(app->get(kind.line).value, "Hi words of mine");
        service->invalidateReceipts(app->pid, DeferredSwapOutcome::userTyped);
        EXPECT_TRUE(eventually([&] { return scene.clipboard->command("clipboard") == scene.before; }))
            << scene.clipboard->command("clipboard");
        EXPECT_EQ(app->get(kind.line).value, "Hi words of mine");
        service->setOnLatePaste(nullptr);
    }
}

// A busy program wakes long after the user dictated into a second program: each pastes only its
// own dictation, and a third program reads the user's copy throughout and, byte for byte, after.
TEST_P(DesktopTest, TwoBusyProgramsEachPasteOnlyTheirOwnDictation) {
    const auto& kind = GetParam();
    const bool gtk = std::string(kind.name) == "GTK";
    const AppKind& otherKind = gtk ? kQt : kGtk;
    auto second = std::make_unique<DesktopApp>(otherKind.program);
    ASSERT_NO_FATAL_FAILURE(waitUntilFront(*second));
    auto third = std::make_unique<DesktopApp>(TOLVANE_GTK_FIELDS_APP);
    ASSERT_NO_FATAL_FAILURE(waitUntilFront(*third));
    ASSERT_EQ(third->command("copy3"), "ok");
    const auto before = third->command("clipboard");

    const auto busy = windowTarget(*app, kind.line);
    ASSERT_TRUE(busy);
    makeService(std::make_shared<FirstTargetBusyKeystrokes>(keystrokes, app->pid));
    EXPECT_EQ(runTask(service->insert("first words", Uuid::random(), false, busy)).outcome,
              InsertionOutcome::copiedForManualInsertion);

    const auto chat = windowTarget(*second, otherKind.line);
    ASSERT_TRUE(chat);
    const auto answer = runTask(service->insert("PRIVATE second words", Uuid::random(), false, chat)).outcome;
    // A read by the chat's program is its proof (a window's field shows nothing of its text).
    EXPECT_TRUE(answer == InsertionOutcome::pasteboardPaste || answer == InsertionOutcome::copiedForManualInsertion);
    EXPECT_TRUE(eventually([&] { return second->get(otherKind.line).value == "Hi PRIVATE second words"; }))
        << second->get(otherKind.line).value;
    if (answer == InsertionOutcome::pasteboardPaste) {
        const auto meanwhile = third->command("clipboard");
        EXPECT_EQ(meanwhile.find(toHex("words")), std::string::npos) << meanwhile;
        EXPECT_NE(meanwhile.find("application/x-tolvane-test=0001ff7f"), std::string::npos) << meanwhile;
    }

    ::kill(app->pid, SIGCONT);
    EXPECT_TRUE(eventually([&] { return app->get(kind.line).value == "Hi first words"; }))
        << app->get(kind.line).value;
    EXPECT_EQ(second->get(otherKind.line).value, "Hi PRIVATE second words");
    // The user acts in both programs: their own pastes there read their own copy again.
    service->invalidateReceipts(app->pid, DeferredSwapOutcome::userTyped);
    service->invalidateReceipts(second->pid, DeferredSwapOutcome::userTyped);
    EXPECT_TRUE(eventually([&] { return third->command("clipboard") == before; })) << third->command("clipboard");
    EXPECT_EQ(app->get(kind.line).value, "Hi first words");
}

// A clipboard manager reads every new clipboard as soon as its owner changes. The dictation it
// finds there is marked as a secret, which managers keep out of their history; and when the
// user copies the very words just pasted, that copy is the user's and stays.
TEST_P(DesktopTest, TheDictationIsOfferedAsASecretAndTheUsersOwnCopyOfItStays) {
    const auto& kind = GetParam();
    PasteScene scene;
    ASSERT_NO_FATAL_FAILURE(preparePaste(kind, scene));
    DesktopApp* clipboard = scene.clipboard;
    const std::string& before = scene.before;
    const FocusedTargetRef& window = scene.window;

    auto manager = std::make_shared<X11Pasteboard>();
    auto managerSaw = std::make_shared<std::optional<PasteboardSnapshot>>();
    DesktopApp* target = app.get();
    const std::string line = kind.line;
    makeService(
        std::make_shared<CopyingKeystrokes>(keystrokes, [manager, managerSaw, clipboard, target, line] {
            *managerSaw = runTask(manager->capture({}));
            eventually([&] { return target->get(line).value == "Hi secret words"; });
            clipboard->command("copy " + toHex("secret words"));
        }));
    EXPECT_EQ(runTask(service->insert("secret words", {}, false, window)).outcome, InsertionOutcome::pasteboardPaste);
    EXPECT_TRUE(eventually([&] { return app->get(kind.line).value == "Hi secret words"; }));
    runTask(service->shutdown()); // any pending restoration runs now

    ASSERT_TRUE(managerSaw->has_value());
    ASSERT_EQ((*managerSaw)->items.size(), 1u);
    const auto& offered = (*managerSaw)->items.front().values;
    const auto hint = offered.find("x-kde-passwordManagerHint");
    EXPECT_TRUE(hint != offered.end() && std::string(hint->second.begin(), hint->second.end()) == "secret")
        << "the dictation was offered without the password-manager hint";
    const auto after = clipboard->command("clipboard");
    EXPECT_NE(after, before) << "the user's newer copy was replaced by the older one";
    EXPECT_NE(after.find("UTF8_STRING=" + toHex("secret words")), std::string::npos) << after;
}

// The clipboard tells which program read the text we wrote, through whichever window it asks
// from, and who took the clipboard since: a manager holding our text can be given the user's
// copy back, anyone else's copy stays.
TEST_P(DesktopTest, TheClipboardReportsWhoReadAndWhoTookOurText) {
    const auto windowOf = [&](int pid) -> std::optional<std::uint32_t> {
        for (const auto& entry : windows->onScreenWindows().value_or(std::vector<WindowListEntry>{}))
            if (entry.ownerProcess == pid)
                return entry.number;
        return std::nullopt;
    };
    // The GTK app reads the clipboard back on request.
    std::unique_ptr<DesktopApp> gtk;
    DesktopApp* reading = app.get();
    if (std::string(GetParam().name) != "GTK") {
        gtk = std::make_unique<DesktopApp>(TOLVANE_GTK_FIELDS_APP);
        reading = gtk.get();
    }
    std::optional<std::uint32_t> appWindow;
    ASSERT_TRUE(eventually([&] { return (appWindow = windowOf(reading->pid)).has_value(); }));
    const auto before = runTask(pasteboard->capture({}));
    ASSERT_TRUE(before);
    const auto written = runTask(pasteboard->writeText("dictated"));
    ASSERT_TRUE(written);
    EXPECT_TRUE(runTask(pasteboard->activity()).readers.empty());

    EXPECT_NE(reading->command("clipboard").find("UTF8_STRING=" + toHex("dictated")), std::string::npos);
    const auto program = runTask(pasteboard->programOf(*appWindow));
    auto read = runTask(pasteboard->activity());
    ASSERT_FALSE(read.readers.empty());
    EXPECT_TRUE(std::all_of(read.readers.begin(), read.readers.end(),
                            [&](std::uint64_t reader) { return reader == program; }));
    EXPECT_EQ(read.changeCount, *written);

    auto manager = std::make_shared<X11Pasteboard>();
    ASSERT_TRUE(runTask(manager->capture({})));
    ASSERT_TRUE(runTask(manager->writeText("dictated")));
    read = runTask(pasteboard->activity());
    ASSERT_EQ(read.takers.size(), 1u);
    EXPECT_NE(read.takers.front(), program);
    EXPECT_TRUE(std::any_of(read.readers.begin(), read.readers.end(),
                            [&](std::uint64_t reader) { return reader == read.takers.front(); }));
    EXPECT_EQ(read.ownerText, "dictated");
    EXPECT_FALSE(runTask(pasteboard->restore(*written, *before)));
    EXPECT_TRUE(runTask(pasteboard->restore(read.changeCount, *before)));
    EXPECT_EQ(reading->command("clipboard").find(toHex("dictated")), std::string::npos);
}

// A copy over the capture limit (64 MiB) is never pasted over: on X11 the take is typed into the
// window through XTest, and the copy reads back the same to the last byte.
TEST_P(DesktopTest, ATakeIsTypedWhileACopyTooLargeToSetAsideStaysWhole) {
    const auto& kind = GetParam();
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps installs it)";
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("large.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray large;
    const QByteArray line = QByteArrayLiteral("a copy too large to set aside\n");
    while (large.size() <= (64 << 20))
        large += line;
    file.write(large);
    file.close();
    const QByteArray digest = QCryptographicHash::hash(large, QCryptographicHash::Md5).toHex();
    const auto clipboardDigest = [] {
        QProcess read;
        read.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("xclip -o -selection clipboard | md5sum")});
        read.waitForFinished(60000);
        return read.readAllStandardOutput().left(32);
    };
    QProcess copy;
    copy.start(QStringLiteral("xclip"),
               {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"), file.fileName()});
    ASSERT_TRUE(copy.waitForFinished(30000));
    ASSERT_TRUE(eventually([&] { return clipboardDigest() == digest; }, 60000)) << "the large copy never arrived";

    const auto window = windowTarget(*app, kind.line);
    ASSERT_TRUE(window);
    const auto result = runTask(service->insert("typed words", {}, false, window));
    EXPECT_EQ(result.outcome, InsertionOutcome::pasteboardPaste);
    EXPECT_TRUE(eventually([&] { return app->get(kind.line).value == "Hi typed words"; }))
        << app->get(kind.line).value;
    runTask(service->shutdown());
    EXPECT_EQ(clipboardDigest().toStdString(), digest.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Apps, DesktopTest, ::testing::Values(kQt, kGtk),
                         [](const ::testing::TestParamInfo<AppKind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing
