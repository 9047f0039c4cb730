// The settings page's account panel over the real model and the loopback cloud fakes.

#include "app/AccountFixture.h"
#include "base/Log.h"
#include "cloud/SupabaseAuthClient.h"
#include "ui/components/CappedMessage.h"
#include "ui/components/Controls.h"
#include "ui/settings/AccountPanel.h"
#include "ui/settings/SettingsScreen.h"

#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

using Case = CustomerAccountState::Case;
using Content = AccountPanelView::Content;

// Works a settings page by typing into its fields and pressing its buttons, then checks the
// model's account state, the panel's view and form, and what the fake service recorded. open() has
// to come first, because the lookup helpers go through the screen it builds. A press starts work
// that ends later, so tests wait with until() for the state they expect. A change of state can
// replace the form while its old widgets still await deletion, so flush() clears those before
// fields are read again.
class SettingsAccount : public AccountFixture {
protected:
    // The page over a model whose launch restore has ended.
    AccountPanel& open() {
        // Run to its end before the page is built, so a restore finishing late cannot change the
        // account state under a half-typed form.
        time.run(m().account().restoreAccountSession());
        screen = std::make_unique<SettingsScreen>(m());
        screen->resize(800, 900);
        screen->show();
        return *screen->accountPanel();
    }
    AccountPanel& panel() { return *screen->accountPanel(); }
    // A null receiver means every object of this thread, and the event type limits delivery to
    // deferred deletes. Widgets given to deleteLater() are destroyed here without running the
    // event loop, so pointers to them must not be used afterwards.
    void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Counts only fields whose name matches, from zero. With two "Email" fields and which = 1, the
    // first compares 0 with 1 and is passed over, the second compares 1 with 1 and is returned.
    // Null when there are too few matches.
    QLineEdit* field(const QString& name, int which = 0) {
        int seen = 0;
        for (QLineEdit* edit : panel().content()->findChildren<QLineEdit*>())
            if (edit->accessibleName() == name && seen++ == which)
                return edit;
        return nullptr;
    }
    // Adds to what the field already holds, so a text can be typed in parts over several calls,
    // and an empty text only moves the focus. A missing field fails the test but returns from this
    // helper alone; the test body goes on.
    void type(const QString& name, const QString& text, int which = 0) {
        QLineEdit* edit = field(name, which);
        ASSERT_NE(edit, nullptr) << name.toStdString();
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // Flushes first, since a replaced form's buttons remain children of the screen until they are
    // deleted and could be found in place of the new ones. Returns null when no visible button has
    // exactly this title, which makes countdown titles checkable by lookup.
    QPushButton* button(const QString& title) {
        flush();
        // Segments share titles with buttons ("Sign in"); they are the pickers' business.
        for (QPushButton* candidate : screen->findChildren<QPushButton*>())
            if (candidate->text() == title && candidate->isVisible() &&
                !qobject_cast<SegmentedPicker*>(candidate->parentWidget()))
                return candidate;
        return nullptr;
    }
    // click() does nothing on a disabled button, so that case is caught here and not as a timeout
    // later on. The click is handled before this returns, which is why tests can check the
    // in-between state right after it.
    void press(const QString& title) {
        QPushButton* target = button(title);
        ASSERT_NE(target, nullptr) << title.toStdString();
        ASSERT_TRUE(target->isEnabled()) << title.toStdString();
        target->click();
    }
    Case state() { return m().account().accountState().kind(); }
    SegmentedPicker* picker(const QString& name) {
        for (SegmentedPicker* candidate : panel().content()->findChildren<SegmentedPicker*>())
            if (candidate->accessibleName() == name)
                return candidate;
        return nullptr;
    }
    // Plays the browser's part: requests the sign-in address and hands back where the redirect
    // points, without going there. A reply with no Location gives an empty URL.
    QUrl followInBrowser(const QUrl& address) {
        HttpRequest request;
        request.url = address;
        const auto reply = time.run(transport->send(request));
        EXPECT_EQ(reply.status, 302);
        return QUrl::fromEncoded(reply.header("Location").value_or(""));
    }
    // Goes through everything the fake service has recorded since the test began, so it also shows
    // a second submission that changed nothing visible.
    int passwordGrants() {
        int count = 0;
        for (const RecordedRequest& request : auth.requests)
            if (request.query.queryItemValue(QStringLiteral("grant_type")) == QStringLiteral("password"))
                ++count;
        return count;
    }

    // The page goes while the model it was built over still stands, then whatever its destruction
    // left for deferred deletion goes too.
    void TearDown() override {
        screen.reset();
        flush();
    }

    // Null until open() has run. Resetting it ends every widget pointer a test took from the page.
    std::unique_ptr<SettingsScreen> screen;
};

TEST_F(SettingsAccount, ReturnSignsInOnceAndTheTypedPasswordIsForgotten) {
    auth.addAccount("ada@example.org", "correct horse 1");
    open();
    EXPECT_EQ(panel().view().content, Content::signIn);
    type(QStringLiteral("Email"), QStringLiteral("  Ada@Example.org "));
    EXPECT_EQ(field(QStringLiteral("Email"), 1)->text(), QStringLiteral("  Ada@Example.org ")) << "one address, two fields";
    type(QStringLiteral("Password"), QStringLiteral("correct horse 1"));
    QLineEdit* password = field(QStringLiteral("Password"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The first Return moves the state to verifying at once. No flush may come between the two key
    // clicks: the second is sent through the same pointer, which is good only while the old field
    // awaits deletion. The single password grant counted below shows that the second Return sent
    // nothing.
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(state(), Case::verifying);
    QTest::keyClick(password, Qt::Key_Return); // the old form, on its way out
    ASSERT_TRUE(until([&] { return state() == Case::signedIn; })) << stateText();
    flush();
    EXPECT_EQ(passwordGrants(), 1);
    EXPECT_EQ(panel().view().content, Content::signedIn);
    EXPECT_EQ(panel().view().accountLabel, QStringLiteral("ada@example.org"));
    EXPECT_TRUE(panel().form().password.isEmpty());
    EXPECT_EQ(notice(), "Tolvane is signed in.");

    press(QStringLiteral("Sign out"));
    ASSERT_TRUE(until([&] { return state() == Case::signedOut; }));
    flush();
    // The field is looked up afresh, as the one typed into belonged to an earlier form. The e-mail
    // keeps its spaces and capitals because only what is sent is normalised, not what was typed.
    EXPECT_EQ(field(QStringLiteral("Password"))->text(), QString());
    EXPECT_EQ(field(QStringLiteral("Email"))->text(), QStringLiteral("  Ada@Example.org ")) << "the e-mail stays";
}

TEST_F(SettingsAccount, ACodeCountsDownThenSignsIn) {
    open();
    type(QStringLiteral("Email"), QStringLiteral(" Grace@Example.org"), 1);
    press(QStringLiteral("Email me a sign-in code"));
    EXPECT_EQ(state(), Case::sendingCode);
    ASSERT_TRUE(until([&] { return state() == Case::codeSent; })) << stateText();
    flush();
    EXPECT_EQ(*m().account().accountState().destination(),
              AccountCodeDestination::email("grace@example.org"));
    EXPECT_TRUE(panel().isTicking());
    EXPECT_EQ(button(QStringLiteral("Send again in 1 minute"))->isEnabled(), false);
    // The countdown follows this clock, which the test moves by hand, and tick() redraws it. From
    // 60 seconds, one second on leaves 59, and 59 more leave none, so the button loses its count
    // and is enabled.
    wallClock->advance(1s);
    panel().tick();
    EXPECT_NE(button(QStringLiteral("Send again in 59 seconds")), nullptr);
    wallClock->advance(59s);
    panel().tick();
    EXPECT_TRUE(button(QStringLiteral("Send again"))->isEnabled());

    const std::string code = auth.lastCode("grace@example.org").value_or("");
    ASSERT_EQ(code.size(), 6u);
    // Five of the six digits must not be enough. The next call adds the sixth to the same text,
    // and only then can the button be pressed.
    type(QStringLiteral("Sign-in code"), QString::fromStdString(code.substr(0, 5)));
    EXPECT_FALSE(button(QStringLiteral("Verify and sign in"))->isEnabled());
    type(QStringLiteral("Sign-in code"), QString::fromStdString(code.substr(5)));
    press(QStringLiteral("Verify and sign in"));
    EXPECT_EQ(state(), Case::verifying);
    ASSERT_TRUE(until([&] { return state() == Case::signedIn; })) << stateText();
    EXPECT_TRUE(panel().form().code.isEmpty());
}

TEST_F(SettingsAccount, SignUpAwaitsTheEmailAndTheModePickerClearsOnlyOnAChange) {
    // Without automatic confirmation a new account is not signed in straight away, which is what
    // leads to awaitingEmail below.
    auth.autoConfirm = false;
    open();
    type(QStringLiteral("Email"), QStringLiteral("new@example.org"));
    type(QStringLiteral("Password"), QStringLiteral("first-try 1"));
    SegmentedPicker* modes = picker(QStringLiteral("Account action"));
    ASSERT_NE(modes, nullptr);
    // Segment 0 is the mode already chosen, so this click is no change and the password stays.
    // Segment 1 is a real change and clears it, which is why the password is typed again before
    // the account is created.
    modes->segment(0)->click();
    EXPECT_EQ(panel().form().password, QStringLiteral("first-try 1")) << "the same mode again";
    modes->segment(1)->click();
    flush();
    EXPECT_TRUE(panel().form().password.isEmpty());
    EXPECT_EQ(panel().view().primaryTitle, QStringLiteral("Create account"));
    type(QStringLiteral("Password"), QStringLiteral("a long pass 1"));
    press(QStringLiteral("Create account"));
    ASSERT_TRUE(until([&] { return state() == Case::awaitingEmail; })) << stateText();
    flush();
    // Compares the first 26 characters only, so the rest of the wording is free to change.
    EXPECT_EQ(panel().view().message.left(26), QStringLiteral("Check your email for a con"));

    press(QStringLiteral("Back to sign in"));
    flush();
    EXPECT_EQ(state(), Case::signedOut);
    EXPECT_EQ(panel().form().passwordMode, AccountPasswordMode::signIn);
    EXPECT_TRUE(panel().form().password.isEmpty());
    EXPECT_EQ(field(QStringLiteral("Email"))->text(), QStringLiteral("new@example.org"));
}

TEST_F(SettingsAccount, DeletionAsksFirstWithCancelAsTheDefault) {
    signInAs("ada@example.org");
    open();
    ASSERT_EQ(panel().view().content, Content::signedIn);
    press(QStringLiteral("Delete cloud account"));
    AlertDialog* box = screen->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isModal());
    EXPECT_EQ(box->title(), QStringLiteral("Delete your Tolvane cloud account?"));
    EXPECT_EQ(box->cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(box->cancelButton()->isDefault());
    EXPECT_FALSE(box->destructiveButton()->isDefault());
    EXPECT_FALSE(box->destructiveButton()->autoDefault()) << "Return alone never deletes";
    EXPECT_EQ(box->destructiveButton()->kind(), ButtonKind::destructive);
    // Escape has to count as Cancel. The flush then deletes the dialog, so box is stale from here
    // on and is fetched again for the second round.
    QTest::keyClick(box, Qt::Key_Escape);
    flush();
    EXPECT_EQ(screen->deleteConfirmation(), nullptr);
    // Gives a deletion started by mistake time to take effect before the state is checked.
    settle();
    EXPECT_EQ(state(), Case::signedIn) << "Cancel leaves the account";

    press(QStringLiteral("Delete cloud account"));
    box = screen->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    StyledButton* confirm = box->destructiveButton();
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete account"));
    confirm->click();
    ASSERT_TRUE(until([&] { return state() == Case::signedOut; })) << notice();
    EXPECT_FALSE(storedSession());
}

TEST_F(SettingsAccount, ExportSavesWhereTheUserChoseAndLongServerTextsStayPlain) {
    signInAs("ada@example.org");
    open();
    const std::filesystem::path target = std::filesystem::path(folder.path().toStdString()) / "export.json";
    // The answer must be in place before the press, because the save request is answered from it.
    saveFiles->answer = target;
    press(QStringLiteral("Export cloud data"));
    ASSERT_TRUE(until([&] { return std::filesystem::exists(target); })) << notice();
    ASSERT_EQ(saveFiles->asked.size(), 1u);
    EXPECT_EQ(saveFiles->asked[0].suggestedFileName, "Tolvane-account-export.json");
    EXPECT_EQ(saveFiles->asked[0].mimeType, "application/json");
    EXPECT_EQ(state(), Case::signedIn);

    // A 64 KiB failure from the service is shown as it came, markup and all.
    std::string failure = "<img src=x> ";
    // Whole sentences are added until the limit is met: 12 characters and 1395 sentences of 47
    // make 65577, just over 65536. The text is plain ASCII, so its byte count can be compared with
    // the label's character count below.
    while (failure.size() < 64 * 1024)
        failure += "The service explains at length why it refused. ";
    m().account().setAccountState(CustomerAccountState::failed(failure));
    flush();
    QLabel* shown = nullptr;
    for (QLabel* label : panel().content()->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("<img src=x>")))
            shown = label;
    ASSERT_NE(shown, nullptr);
    // As plain text the tag is shown as characters; a label left to detect rich text could render
    // it.
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown->text().size(), static_cast<qsizetype>(failure.size()));
    // Every word is there to scroll to, in a few lines that keep the form in view.
    const CappedMessage* capped = panel().content()->findChild<CappedMessage*>();
    ASSERT_NE(capped, nullptr);
    EXPECT_EQ(capped->label(), shown);
    EXPECT_LE(capped->heightForWidth(600),
              5 * QFontMetrics(shown->font()).lineSpacing() + 2 * capped->frameWidth());
}

TEST_F(SettingsAccount, GoogleSignsInEndToEndAndACancelledOneRefusesItsLateCallback) {
    open();
    ASSERT_TRUE(m().account().accountSignInCapabilities().google);
    press(QStringLiteral("Continue with Google"));
    EXPECT_EQ(state(), Case::authorizing);
    flush();
    EXPECT_EQ(panel().view().progressText, QStringLiteral("Opening secure Google sign-in…"));
    ASSERT_EQ(browser->opened.size(), 1u);
    m().account().handleAuthenticationCallback(followInBrowser(browser->opened[0]));
    // The state can read signedIn while the callback is still being worked on, so both are awaited
    // before the test signs out again.
    ASSERT_TRUE(until([&] { return state() == Case::signedIn && !m().account().accountCallbackInFlight(); }))
        << stateText();
    ASSERT_TRUE(syncIdle());

    time.run(m().account().signOut());
    press(QStringLiteral("Continue with Google"));
    ASSERT_EQ(browser->opened.size(), 2u);
    press(QStringLiteral("Cancel"));
    EXPECT_EQ(state(), Case::signedOut);
    // Cleared so that the notice checked at the end can only come from the late callback.
    m().setStartupIssue(std::nullopt);
    m().account().handleAuthenticationCallback(followInBrowser(browser->opened[1]));
    settle();
    EXPECT_EQ(state(), Case::signedOut);
    EXPECT_EQ(notice(), SupabaseAuthClient::incompleteCallbackMessage);
}

TEST_F(SettingsAccount, TypedSecretsReachNoLogAndNoFile) {
    const QString password = QStringLiteral("Marker-Pa55word-7Q");
    const QString code = QStringLiteral("918273");
    LogCapture log;
    auth.addAccount("ada@example.org", "correct horse 1");
    open();
    type(QStringLiteral("Email"), QStringLiteral("ada@example.org"));
    // Not the password the account was added with, so signing in fails and the failure path is
    // searched for the secret as well.
    type(QStringLiteral("Password"), password);
    press(QStringLiteral("Sign in"));
    ASSERT_TRUE(until([&] { return state() == Case::failed; })) << static_cast<int>(state());
    flush();

    picker(QStringLiteral("Account action"))->segment(1)->click();
    flush();
    type(QStringLiteral("Password"), password);
    press(QStringLiteral("Create account"));
    // Any outcome will do, since this test is about where the typed text ends up and not whether
    // the account is made.
    ASSERT_TRUE(until([&] { return state() != Case::verifying; }));

    m().account().setAccountState(CustomerAccountState::signedOut());
    // Types nothing: the address from the first form is still held, and this only checks that the
    // second e-mail field is there.
    type(QStringLiteral("Email"), QString(), 1);
    press(QStringLiteral("Email me a sign-in code"));
    ASSERT_TRUE(until([&] { return state() == Case::codeSent; })) << stateText();
    type(QStringLiteral("Sign-in code"), code);
    press(QStringLiteral("Verify and sign in"));
    ASSERT_TRUE(until([&] { return state() == Case::failed; }));
    // Closing the page and syncing the preferences come before the search, so that anything they
    // write by then is on disk to be found.
    screen.reset();
    flush();
    m().preferences().defaults().sync();

    for (const LogRecord& record : log.records()) {
        EXPECT_EQ(record.message.find(password.toStdString()), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(code.toStdString()), std::string::npos) << record.message;
    }
    // Hidden files and subfolders are included. The search is for the plain UTF-8 bytes, so it
    // finds a secret only where it was written unencoded.
    QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        ++read;
        EXPECT_FALSE(bytes.contains(password.toUtf8())) << file.fileName().toStdString();
        EXPECT_FALSE(bytes.contains(code.toUtf8())) << file.fileName().toStdString();
    }
    // With no file read, the loop above would pass without having checked anything.
    EXPECT_GT(read, 0);
}

} // namespace
