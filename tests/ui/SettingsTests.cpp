// The settings page: what it shows, worked out without a window, and what its controls do to
// a real model.

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "cloud/DeploymentConfiguration.h"
#include "model/StageTimings.h"
#include "support/FakeUpdateFeed.h"
#include "ui/components/Buttons.h"
#include "ui/components/Controls.h"
#include "ui/components/PageComponents.h"
#include "ui/components/PermissionRow.h"
#include "ui/settings/AccountPanelState.h"
#include "ui/settings/AccountTexts.h"
#include "ui/settings/BundledLibraryCredits.h"
#include "ui/settings/RuntimeCredits.h"
#include "ui/settings/SettingsContent.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/shell/UpdateController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

using Content = AccountPanelView::Content;

// Finds the first push button under root whose text equals the title exactly, so an added ellipsis
// or space makes it miss. The search goes through the whole widget subtree and takes hidden
// buttons too. Tests use the null result as proof that a control is absent, and assert on it first
// where a missing button is a likely failure.
QPushButton* buttonTitled(QWidget* root, const QString& title) {
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

// ---- Countdowns and code digits ----

TEST(AccountTexts, CooldownsCountDownInWholeSecondsWithoutOverflow) {
    // A fixed instant, about 57 years after the default Date, stands in for the clock. Each row
    // can then name its deadline as an offset, and the result doesn't depend on when the test
    // runs.
    const Date now = Date{} + std::chrono::hours(500000);
    struct Row {
        const char* name;
        std::optional<Date> until;
        std::int64_t seconds;
        const char* text;
    };
    // Two roundings follow one another here, both upwards. First milliseconds become whole
    // seconds, so 45010 ms gives 46. Then the wording rounds again: from a minute on it counts
    // whole minutes, so 75 s reads as 2 minutes and 3541 s (59 min 1 s) as 1 hour; past a day it
    // counts whole hours, so 88800 s (24 h 40 min) becomes 25 hours, or 1 day 1 hour. A wait is
    // thus not understated.
    const Row rows[] = {
        {"none stored", std::nullopt, 0, "0 seconds"},
        {"in the past", now - 5s, 0, "0 seconds"},
        {"exactly now", now, 0, "0 seconds"},
        {"0.2 s", now + 200ms, 1, "1 second"},
        {"45.01 s", now + 45010ms, 46, "46 seconds"},
        {"a minute", now + 60s, 60, "1 minute"},
        {"75 s", now + 75s, 75, "2 minutes"},
        {"59 min 1 s", now + 3541s, 3541, "1 hour"},
        {"an hour", now + 3600s, 3600, "1 hour"},
        {"an hour and a second", now + 3601s, 3601, "1 hour 1 minute"},
        {"90 min", now + 5400s, 5400, "1 hour 30 minutes"},
        {"a day less a minute", now + 86340s, 86340, "23 hours 59 minutes"},
        {"a day and 40 min", now + 88800s, 88800, "1 day 1 hour"},
        {"two days", now + 172800s, 172800, "2 days"},
        {"the end of time", Date::max(), accountTexts::longestCountdownSeconds, "100 days"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The computed seconds, not the expected ones, go on to the wording, so a row checks the
        // two functions in the chain the panel needs.
        const std::int64_t seconds = accountTexts::remainingCooldownSeconds(row.until, now);
        EXPECT_EQ(seconds, row.seconds);
        EXPECT_EQ(accountTexts::spokenWait(seconds), QString::fromUtf8(row.text));
    }
    // Far apart in both directions: no difference overflows.
    EXPECT_EQ(accountTexts::remainingCooldownSeconds(Date::max(), Date::min()), accountTexts::longestCountdownSeconds);
    // The mirror case: a deadline at the earliest date, seen from the latest, is long over and
    // must give 0. A bare subtraction would leave the range of the type and could wrap into a
    // positive wait.
    EXPECT_EQ(accountTexts::remainingCooldownSeconds(Date::min(), Date::max()), 0);
}

// The count ignores whatever is not a digit instead of rejecting the text, so users may type or
// paste a code with separators. Whether the count is enough for a code is decided in the panel's
// view, tested further down through verifyEnabled.
TEST(AccountTexts, CodeDigitsAreTheNumericCharactersInAnyScript) {
    EXPECT_EQ(accountTexts::codeDigitCount(QStringLiteral("12 34 56")), 6);
    // Five digits and a letter give 5, not 6: a letter doesn't fill the place of a digit.
    EXPECT_EQ(accountTexts::codeDigitCount(QStringLiteral("12345a")), 5);
    EXPECT_EQ(accountTexts::codeDigitCount(QStringLiteral("")), 0);
    // Three Arabic-Indic digits, a hyphen and three more digits count as 6, so a test for ASCII 0
    // to 9 alone would fail here.
    EXPECT_EQ(accountTexts::codeDigitCount(QStringLiteral("١٢٣-٤٥٦")), 6);
}

// ---- The account panel's view, state by state ----

AccountPanelInput inputFor(CustomerAccountState state, AccountSignInCapabilities capabilities = {}) {
    // Builds a complete panel input around one account state. The cooldown and the restore flag
    // keep their defaults, so a test that depends on either has to set it itself. The fixed time
    // lets cooldown rows be written as offsets from input.now.
    AccountPanelInput input;
    input.state = std::move(state);
    input.capabilities = capabilities;
    input.now = Date{} + std::chrono::hours(500000);
    return input;
}

// Runs the pure view function once per account state and checks which content it picks, then the
// one text that belongs to that content. No widget is involved.
TEST(AccountPanelView, EachStateChoosesItsContent) {
    // The phone number also serves the masking rows: of +1 555 123 4567 only the last four digits
    // may show, as ••• ••• 4567. A destination of just 1234 has nothing left to mask and appears
    // whole.
    const auto phone = AccountCodeDestination::phone("+1 555 123 4567");
    const auto email = AccountCodeDestination::email("ada@example.org");
    struct Row {
        const char* name;
        CustomerAccountState state;
        bool restoreFinished;
        Content content;
        const char* text; // the progress text, prompt, message or account label
    };
    // The first two rows hold the same unavailable state and differ only in restoreFinished. While
    // the restore runs, unavailable means not known yet and shows progress; afterwards it means
    // that no account service is configured. Dropping the flag would flash the wrong message at
    // every start.
    const Row rows[] = {
        {"restore pending", CustomerAccountState::unavailable(), false, Content::progress, "Opening your workspace…"},
        {"unavailable", CustomerAccountState::unavailable(), true, Content::notConfigured, ""},
        {"authorizing", CustomerAccountState::authorizing(SocialSignInProvider::google), true, Content::progress,
         "Opening secure Google sign-in…"},
        {"sending by e-mail", CustomerAccountState::sendingCode(email), true, Content::progress,
         "Sending your sign-in email…"},
        {"sending by text", CustomerAccountState::sendingCode(phone), true, Content::progress,
         "Sending your sign-in text message…"},
        {"verifying", CustomerAccountState::verifying(), true, Content::progress,
         "Verifying and preparing your workspace…"},
        {"code texted", CustomerAccountState::codeSent(phone), true, Content::codeEntry,
         "Enter the sign-in code texted to ••• ••• 4567."},
        {"code texted to a short number", CustomerAccountState::codeSent(AccountCodeDestination::phone("1234")), true,
         Content::codeEntry, "Enter the sign-in code texted to 1234."},
        {"code e-mailed", CustomerAccountState::codeSent(email), true, Content::codeEntry,
         "Check ada@example.org. Enter its sign-in code, or click the secure sign-in link and Tolvane will finish "
         "automatically."},
        {"awaiting e-mail", CustomerAccountState::awaitingEmail("Check your email."), true, Content::awaitingEmail,
         "Check your email."},
        {"signed in", CustomerAccountState::signedIn({Uuid::random(), "ada@example.org"}), true, Content::signedIn,
         "ada@example.org"},
        {"signed in without e-mail", CustomerAccountState::signedIn({Uuid::random(), std::nullopt}), true,
         Content::signedIn, "Tolvane account"},
        {"signed out", CustomerAccountState::signedOut(), true, Content::signIn, ""},
        {"failed", CustomerAccountState::failed("<img src=x> That did not work."), true, Content::signIn, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountPanelInput input = inputFor(row.state);
        // Set for every row, because the helper leaves the flag at its default and the first two
        // rows depend on it.
        input.restoreFinished = row.restoreFinished;
        const AccountPanelView view = accountPanelView(input, {});
        EXPECT_EQ(view.content, row.content);
        const QString expected = QString::fromUtf8(row.text);
        // Each content fills its own field of the view, so the expected text is compared with a
        // different field in each branch. The empty texts of the notConfigured and signIn rows are
        // not read: those branches compare with fixed strings or with the failure.
        switch (row.content) {
        case Content::progress:
            EXPECT_EQ(view.progressText, expected);
            // Among the progress states, only authorizing offers a cancel. Sending, verifying and
            // restoring must not show one.
            EXPECT_EQ(view.offersCancel, row.state.kind() == CustomerAccountState::Case::authorizing);
            break;
        case Content::codeEntry:
            EXPECT_EQ(view.codePrompt, expected);
            break;
        case Content::awaitingEmail:
            EXPECT_EQ(view.message, expected);
            break;
        case Content::signedIn:
            EXPECT_EQ(view.accountLabel, expected);
            break;
        case Content::notConfigured:
            EXPECT_EQ(view.title, QStringLiteral("Customer account service"));
            EXPECT_EQ(view.status, QStringLiteral("Not configured"));
            break;
        case Content::signIn:
            // A failure returns the user to the sign-in forms with the message beside them; a
            // plain signed-out state shows the same forms with no message. The check works in both
            // directions, so a stale message on a signed-out panel fails as well.
            EXPECT_EQ(view.failure.has_value(), row.state.kind() == CustomerAccountState::Case::failed);
            // The markup in the message has to come through unchanged, neither stripped nor
            // escaped, since the view hands on plain text. With no failure both sides are an empty
            // string, so the comparison holds for the signed-out row too.
            EXPECT_EQ(view.failure.value_or(QString()),
                      view.failure ? QStringLiteral("<img src=x> That did not work.") : QString())
                << "word for word";
            break;
        }
    }
}

// Checks the signed-out forms as a function of three inputs: the password mode, what the
// deployment can do, and what has been typed. Each row fixes all three and lists the complete
// expected outcome, so an unwanted side effect on another control shows up in the same row.
TEST(AccountPanelView, TheSignInFormsFollowModeCapabilitiesAndTyping) {
    // The flags are given by position, so reordering the members of AccountSignInCapabilities
    // would silently change what the rows mean. The default-constructed value used for emailOnly
    // has e-mail on and the phone, Apple and Google off, as the rows that use it confirm.
    AccountSignInCapabilities all{true, true, true, true};
    AccountSignInCapabilities none{false, false, false, false};
    AccountSignInCapabilities emailOnly{};
    // The columns after form are expectations. rule says whether the password rule is shown,
    // emailNote whether e-mail is reported as unavailable, and choicesNote whether the panel says
    // that some choice is missing, which holds in each row where the phone, Apple or Google is
    // off.
    struct Row {
        const char* name;
        AccountSignInCapabilities can;
        AccountForm form;
        const char* primaryTitle;
        bool primaryEnabled;
        bool showsPassword;
        bool rule;
        bool emailNote;
        bool apple, google, choicesNote;
        const char* sendTitle;
        bool sendEnabled;
    };
    // Fills a form in one expression. The method and phone number come last with defaults because
    // only the two phone rows need them.
    const auto form = [](QString email, QString password, AccountPasswordMode mode,
                         AccountCodeMethod method = AccountCodeMethod::email, QString phone = {}) {
        AccountForm f;
        f.email = std::move(email);
        f.password = std::move(password);
        f.passwordMode = mode;
        f.codeMethod = method;
        f.phone = std::move(phone);
        return f;
    };
    using M = AccountPasswordMode;
    // The rows separate rules that are easy to merge by mistake. An e-mail of blanks counts as
    // empty, yet a password of three blanks counts as typed, since blanks can be part of a
    // password. Sign-up with no password disables the main button but leaves the code button on,
    // because a code needs only the address. Reset hides the password and is ready with the
    // address alone. In the phone rows the main button stays off for lack of an e-mail while the
    // code button follows the phone capability.
    const Row rows[] = {
        {"empty", emailOnly, {}, "Sign in", false, true, false, false, false, false, true, "Email me a sign-in code",
         false},
        {"e-mail and password", emailOnly, form("ada@example.org", "pw", M::signIn), "Sign in", true, true, false,
         false, false, false, true, "Email me a sign-in code", true},
        {"blank e-mail", all, form(" \n\t", "pw", M::signIn), "Sign in", false, true, false, false, true, true, false,
         "Email me a sign-in code", false},
        {"a password of blanks", all, form("a@b.c", "   ", M::signIn), "Sign in", true, true, false, false, true,
         true, false, "Email me a sign-in code", true},
        {"sign-up", all, form("a@b.c", "", M::signUp), "Create account", false, true, true, false, true, true, false,
         "Email me a sign-in code", true},
        {"reset needs no password", emailOnly, form("a@b.c", "", M::reset), "Email me a reset link", true, false,
         false, false, false, false, true, "Email me a sign-in code", true},
        {"e-mail off", none, form("a@b.c", "pw", M::signIn), "Sign in", false, true, false, true, false, false, true,
         "Email me a sign-in code", false},
        {"phone off", emailOnly, form("", "", M::signIn, AccountCodeMethod::phone, "+1 555 123 4567"), "Sign in",
         false, true, false, false, false, false, true, "Text me a sign-in code", false},
        {"phone on", all, form("", "", M::signIn, AccountCodeMethod::phone, "+1 555 123 4567"), "Sign in", false,
         true, false, false, true, true, false, "Text me a sign-in code", true},
        {"only Apple", AccountSignInCapabilities{true, false, true, false}, {}, "Sign in", false, true, false, false,
         true, false, true, "Email me a sign-in code", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The input carries no cooldown, so the code button's title and state here come from the
        // form and the capabilities alone.
        const AccountPanelView view = accountPanelView(inputFor(CustomerAccountState::signedOut(), row.can), row.form);
        EXPECT_EQ(view.primaryTitle, QString::fromUtf8(row.primaryTitle));
        EXPECT_EQ(view.primaryEnabled, row.primaryEnabled);
        EXPECT_EQ(view.showsPassword, row.showsPassword);
        EXPECT_EQ(view.passwordRule.has_value(), row.rule);
        // The presence was compared just above without stopping the test, so the text is read only
        // when there is one; an unexpected empty value is then a plain failure and not an invalid
        // access.
        if (view.passwordRule) {
            EXPECT_EQ(*view.passwordRule, QStringLiteral("At least 10 characters, with a letter and a number."));
        }
        EXPECT_EQ(view.emailUnavailableNote.has_value(), row.emailNote);
        EXPECT_EQ(view.appleEnabled, row.apple);
        EXPECT_EQ(view.googleEnabled, row.google);
        EXPECT_EQ(view.unavailableChoicesNote.has_value(), row.choicesNote);
        EXPECT_EQ(view.codeSendTitle, QString::fromUtf8(row.sendTitle));
        EXPECT_EQ(view.codeSendEnabled, row.sendEnabled);
        const bool phoneNoteOn = view.codeNote.startsWith(QStringLiteral("Include the country code"));
        // Advice on the country code makes sense only where a text message can be sent, so with
        // the phone off the note has to say something else. The e-mail rows are left out because
        // this wording belongs to the phone method.
        if (row.form.codeMethod == AccountCodeMethod::phone) {
            EXPECT_EQ(phoneNoteOn, row.can.phone);
        }
    }
}

// The cooldown is an absolute time stored with the input, and both the first send button and the
// resend button derive their titles and enabled state from it. Each row checks the two against the
// same deadline so that they can't drift apart.
TEST(AccountPanelView, CodeButtonsCountDownToTheStoredCooldown) {
    AccountPanelInput input = inputFor(CustomerAccountState::signedOut());
    AccountForm form;
    // With an address filled in, the send button has no other reason to be disabled, so its state
    // shows the cooldown alone.
    form.email = QStringLiteral("ada@example.org");
    form.code = QStringLiteral("12 34 56");
    struct Row {
        std::optional<std::chrono::milliseconds> left;
        const char* send;
        const char* resend;
    };
    // No deadline and one that passed a second ago must look the same. The running waits go
    // through the same rounding as the countdown test: 45010 ms reads as 46 seconds, and 60 s
    // switches to 1 minute.
    const Row rows[] = {
        {std::nullopt, "Email me a sign-in code", "Send again"},
        {-1s, "Email me a sign-in code", "Send again"},
        {45010ms, "Try again in 46 seconds", "Send again in 46 seconds"},
        {60s, "Try again in 1 minute", "Send again in 1 minute"},
        {3600s, "Try again in 1 hour", "Send again in 1 hour"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.send);
        input.cooldownUntil = row.left ? std::optional<Date>(input.now + *row.left) : std::nullopt;
        // The two buttons belong to different contents, so each pass views the panel twice. The
        // state has to be reset here because the previous pass left it at codeSent, where the send
        // title isn't what is shown.
        input.state = CustomerAccountState::signedOut();
        AccountPanelView view = accountPanelView(input, form);
        EXPECT_EQ(view.codeSendTitle, QString::fromUtf8(row.send));
        // A deadline in the past is not a wait: -1s has a value but leaves both buttons enabled.
        const bool waiting = row.left && *row.left > 0ms;
        EXPECT_EQ(view.codeSendEnabled, !waiting);
        input.state = CustomerAccountState::codeSent(AccountCodeDestination::email("ada@example.org"));
        view = accountPanelView(input, form);
        EXPECT_EQ(view.resendTitle, QString::fromUtf8(row.resend));
        EXPECT_EQ(view.resendEnabled, !waiting);
    }
    // Verify follows the code's digits alone.
    for (const auto& [code, ready] : {std::pair{"12 34 56", true}, {"12345a", false}, {"12345", false}}) {
        // After the loop the input is still in the codeSent state with the last row's one-hour
        // cooldown. Verify is nevertheless enabled for six digits, which shows that a cooldown on
        // sending doesn't block entering a code that has already arrived.
        form.code = QString::fromUtf8(code);
        EXPECT_EQ(accountPanelView(input, form).verifyEnabled, ready) << code;
    }
}

// ---- What the page works out from the deployment and the preferences ----

TEST(SettingsContent, EverydayDetailNamesTheLevel) {
    // Five levels map to four names: medium and high both read as Refine. A new cleanup level
    // needs a row here, since nothing in the loop would notice that one is missing.
    const std::pair<CleanupLevel, const char*> rows[] = {
        {CleanupLevel::none, "Uses your saved Raw polish setting."},
        {CleanupLevel::light, "Uses your saved Clean polish setting."},
        {CleanupLevel::medium, "Uses your saved Refine polish setting."},
        {CleanupLevel::high, "Uses your saved Refine polish setting."},
        {CleanupLevel::ultra, "Uses your saved Ultra polish setting."},
    };
    for (const auto& [level, text] : rows)
        EXPECT_EQ(settings::everydayShortcutDetail(level), QString::fromUtf8(text));
}

// The Whisper runtime's credits: the packages its environment records it was made from, in
// that order, each with the licence its own metadata declares.
TEST(RuntimeCredits, FollowTheRecordedRequirementsWithEachDeclaredLicense) {
    // The test builds a small fake environment on disk, a recorded requirements list plus one
    // METADATA file per package, and compares the complete list of credits. Each package stands
    // for a different way of stating a licence or home page.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_TRUE(settings::whisperRuntimeCredits(folder.path()).empty()) << "no environment, no credits";

    // An ASSERT inside this helper ends only the helper, not the test. A file that couldn't be
    // written is reported here and then again as a missing credit in the comparison below.
    auto write = [&](const QString& relative, const QByteArray& text) {
        const QString path = folder.filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // The list decides both who is credited and in which order. It holds a comment line, a comment
    // behind a requirement, a name in mixed case, and one package without metadata, not-installed,
    // which must be left out without disturbing the others.
    write("tolvane-requirements.txt", "# pinned\nfaster-whisper==1.2.1\nnot-installed==1.0\nPyYAML==6.0.4\n"
                                      "tokenizers==0.23.3  # tokens\nav==18.1.1\n");
    const QString site = QStringLiteral("lib/python3.11/site-packages/");
    // METADATA begins with header fields and ends them at the first blank line. The second License
    // line stands after it, in the free text, so MIT must win over GPL. The folder name also shows
    // that the hyphen of the requirement becomes an underscore on disk.
    write(site + "faster_whisper-1.2.1.dist-info/METADATA",
          "Name: faster-whisper\nHome-page: https://github.com/SYSTRAN/faster-whisper\nLicense: MIT\n\nLicense: GPL\n");
    // The folder is written in lower case although the requirement says PyYAML, so the lookup must
    // not depend on case. The home page is plain http, so the https address of the Source Code
    // entry is taken instead.
    write(site + "pyyaml-6.0.4.dist-info/METADATA",
          "Name: PyYAML\nHome-page: http://pyyaml.org/\nLicense: MIT\n"
          "Project-URL: Source Code, https://github.com/yaml/pyyaml\n");
    // Without a License field the licence comes from the classifier, shortened from Apache
    // Software License to Apache-2.0. The classifier about the programming language must not be
    // mistaken for one.
    write(site + "tokenizers-0.23.3.dist-info/METADATA",
          "Name: tokenizers\nClassifier: Programming Language :: Rust\n"
          "Classifier: License :: OSI Approved :: Apache Software License\n"
          "Project-URL: Homepage, https://github.com/huggingface/tokenizers\n");
    // Here License holds the beginning of a whole licence text, recognisable by its indented
    // continuation line, so it is no usable name and License-Expression supplies it. The package
    // av is credited under its project's name, PyAV.
    write(site + "av-18.1.1.dist-info/METADATA",
          "Name: av\nLicense: Copyright retained by the authors\n  and the whole text follows\n"
          "License-Expression: BSD-3-Clause\nProject-URL: Source Code, https://github.com/PyAV-Org/PyAV\n");
    // pip is installed but not in the recorded list, so it gets no credit: the list is the source,
    // not the contents of the folder.
    write(site + "pip-23.0.1.dist-info/METADATA", "Name: pip\nLicense: MIT\n");

    // The order is part of the expectation: the packages as listed, then the Python interpreter,
    // which is in no requirements list and has no METADATA here. It is added only when an
    // environment exists, as the empty folder above gives no credits at all.
    const std::vector<settings::Link> expected = {
        {"faster-whisper · MIT", QUrl("https://github.com/SYSTRAN/faster-whisper")},
        {"PyYAML · MIT", QUrl("https://github.com/yaml/pyyaml")},
        {"tokenizers · Apache-2.0", QUrl("https://github.com/huggingface/tokenizers")},
        {"PyAV · BSD-3-Clause", QUrl("https://github.com/PyAV-Org/PyAV")},
        {"Python · PSF-2.0", QUrl("https://www.python.org/")},
    };
    EXPECT_EQ(settings::whisperRuntimeCredits(folder.path()), expected);

    // Licence spellings are brought to a short common form. UNKNOWN counts as no statement, so the
    // classifier is asked next. A text of several lines with nothing else to fall back on gives
    // the explicit note that no licence is stated, the same result as metadata without any licence
    // field.
    const std::pair<const char*, const char*> licenses[] = {
        {"Name: a\nLicense: MIT License\n", "MIT"},
        {"Name: a\nLicense: Apache 2.0\n", "Apache-2.0"},
        {"Name: a\nLicense: UNKNOWN\nClassifier: License :: OSI Approved :: BSD License\n", "BSD"},
        {"Name: a\nLicense: first line\n second line\n", "license not stated"},
        {"Name: a\n", "license not stated"},
    };
    for (const auto& [metadata, license] : licenses)
        EXPECT_EQ(settings::declaredLicense(QString::fromUtf8(metadata)), QString::fromUtf8(license)) << metadata;
}

// Where install-deps made the environment from this tree's requirements, every package of the
// list is credited with a licence its metadata states.
TEST(RuntimeCredits, EveryPackageOfTheInstalledRuntimeIsCredited) {
    // This test reads the real installation and depends on the machine. It runs only where the
    // runtime is present and was made from exactly this tree's list.
    const QString environment = QStringLiteral("/opt/tolvane/whisper-runtime");
    QFile recorded(environment + QStringLiteral("/tolvane-requirements.txt"));
    QFile ours(QStringLiteral(TOLVANE_SOURCE_DIR "/scripts/whisper-runtime-requirements.txt"));
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
    const QByteArray list = ours.readAll();
    // The credits are read from the recorded list but counted against ours, so the two must be
    // equal byte for byte. An installation from another list would fail the count below without
    // telling anything about the code.
    if (!recorded.open(QIODevice::ReadOnly) || recorded.readAll() != list)
        GTEST_SKIP() << "the Whisper runtime is not installed from this tree's requirements";
    const std::vector<settings::Link> credits = settings::whisperRuntimeCredits(environment);
    int packages = 0;
    for (const QByteArray& line : list.split('\n')) {
        // Cuts a trailing comment before trimming, so "tokenizers==0.23.3  # tokens" leaves
        // "tokenizers==0.23.3". A line that is only a comment becomes empty and is skipped.
        // Splitting gives at least one part even for an empty line, so front() is valid.
        const QByteArray requirement = line.split('#').front().trimmed();
        // Hash lines pin the file of the package named above them.
        if (requirement.isEmpty() || requirement.startsWith('-'))
            continue;
        ++packages;
        // The name is what stands before the first equals sign, so PyYAML==6.0.4 becomes pyyaml.
        // This relies on the list pinning with == throughout; another operator would leave its
        // first character in the name. Underscores become hyphens here and in the titles, as
        // Python treats both as the same name.
        const QString name = QString::fromUtf8(requirement.split('=').front()).toLower().replace('_', '-');
        // The search is for a part of the title and not the whole, because titles also carry the
        // licence and sometimes a project name: av is found in "pyav · bsd-3-clause". A credit
        // without a stated licence doesn't count as one.
        const bool credited = std::any_of(credits.begin(), credits.end(), [&](const settings::Link& credit) {
            return credit.title.toLower().replace('_', '-').contains(name) &&
                   !credit.title.endsWith(QStringLiteral("license not stated"));
        });
        EXPECT_TRUE(credited) << name.toStdString();
    }
    // The exact count catches what the search above can't: a package credited twice, or a credit
    // for something that is not in the list.
    EXPECT_EQ(static_cast<int>(credits.size()), packages + 1) << "each package and the interpreter";
}

// The native libraries inside the runtime's wheels: each project once, with the licence the
// wheel's own texts give, else the one the library declares, else the one its project publishes.
TEST(BundledLibraryCredits, NameEachProjectInsideTheWheelsWithItsLicense) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_TRUE(settings::bundledLibraryCredits(folder.path()).empty()) << "no environment, no credits";
    const QString site = QStringLiteral("lib/python3.11/site-packages/");
    // Paths are relative to site-packages, unlike in the helper of the earlier test. A failed
    // ASSERT leaves only the helper, so the missing file would also appear as a difference at the
    // end.
    auto write = [&](const QString& relative, const QByteArray& bytes) {
        const QString path = folder.filePath(site + relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // LAME built in: its entry point's name is inside, and no LAME library stands beside it.
    const QByteArray elf("\177ELF");
    // This one file yields two credits: FFmpeg by its file name and LAME by the string inside. It
    // states no licence of its own, so FFmpeg's has to come from another of its libraries.
    write("av.libs/libavcodec-6f073685.so.62.28.103",
          elf + " no licence here" + '\0' + "lame_init_params" + '\0');
    // Supplies the licence for FFmpeg: "LGPL version 3 or later" is shortened to
    // LGPL-3.0-or-later, and libavcodec and libavutil together still make one credit. The literal
    // is split after \x7f because a hexadecimal escape takes every hex digit that follows, and the
    // E of ELF is one.
    write("av.libs/libavutil-cba138de.so.60.26.103",
          QByteArray("\x7f" "ELF") + '\0' + "libavutil license: LGPL version 3 or later" + '\0' + "rest");
    // Neither the wheel nor the file says anything about x264, so its licence and address must
    // come from what is known about the project.
    write("av.libs/libx264-3d1f6fe9.so.165", "\x7f" "ELF");
    // An unknown library must not vanish from the list. It appears under its file name without the
    // hash, with the licence marked as not stated and an empty address.
    write("av.libs/libmystery-12345678.so.1", "\x7f" "ELF");
    // oneDNN is recognised by its message text, zero bytes on both sides. The library that
    // contains it belongs to the credited package itself, so libctranslate2 gets no entry of its
    // own.
    write("ctranslate2.libs/libctranslate2-43588c49.so.4.9.3",
          elf + '\0' + "onednn_verbose,info,oneDNN v%d.%d.%d (commit %s)" + '\0');
    write("ctranslate2.libs/libgomp-e985bcbb.so.1.0.0", "\x7f" "ELF");
    // The name carries two hashes and a version, all to be ignored. The wheel's licence text
    // covers this library, so it appears under the name given there, GCC runtime library, and not
    // as libgfortran.
    write("numpy.libs/libgfortran-040039e1-0352e75f.so.5.0.0", "\x7f" "ELF");
    // The wheel's licence file describes its libraries in blocks of Name, Files and License,
    // sometimes with Availability, which becomes the link. OpenBLAS and LAPACK name the same file
    // pattern, so a single file must produce both credits. Neither block has an address, hence the
    // empty links in the expected list.
    write("numpy-2.4.6.dist-info/licenses/LICENSE.txt",
          "Copyright NumPy\n\nName: GCC runtime library\nFiles: numpy.libs/libgfortran*.so\n"
          "Availability: https://gcc.gnu.org/libgfortran\nLicense: GPL-3.0-or-later WITH GCC-exception-3.1\n"
          "  Copyright (C) Free Software Foundation\n"
          "\nName: OpenBLAS\nFiles: numpy.libs/libscipy_openblas*.so\nLicense: BSD-3-Clause\n"
          "\nName: LAPACK\nFiles: numpy.libs/libscipy_openblas*.so\nLicense: BSD-3-Clause-Open-MPI\n");
    // The file that both patterns for libscipy_openblas match. Its content is only the ELF start,
    // so the two credits can come from nothing but the licence text.
    write("numpy.libs/libscipy_openblas64_-32a4b2a6.so", elf);
    // A package that lists what it builds in, in a notices file of its own.
    write("onnxruntime/ThirdPartyNotices.txt", "THIRD PARTY SOFTWARE NOTICES AND INFORMATION\n");

    // Order counts as well: the credits are grouped by wheel, and inside PyAV they follow the file
    // names, so libmystery precedes x264 although it was written later. A notices file is not
    // taken apart; it gives one credit that points to the file by its path inside site-packages.
    const std::vector<settings::Link> expected = {
        {"FFmpeg (in PyAV) · LGPL-3.0-or-later", QUrl("https://ffmpeg.org/")},
        {"LAME (in PyAV) · LGPL-2.0-or-later", QUrl("https://lame.sourceforge.io/")},
        {"libmystery (in PyAV) · license not stated", QUrl()},
        {"x264 (in PyAV) · GPL-2.0-or-later", QUrl("https://www.videolan.org/developers/x264.html")},
        {"oneDNN (in CTranslate2) · Apache-2.0", QUrl("https://github.com/uxlfoundation/oneDNN")},
        {"libgomp (in CTranslate2) · GPL-3.0-or-later WITH GCC-exception-3.1", QUrl("https://gcc.gnu.org/")},
        {"GCC runtime library (in NumPy) · GPL-3.0-or-later WITH GCC-exception-3.1",
         QUrl("https://gcc.gnu.org/libgfortran")},
        {"OpenBLAS (in NumPy) · BSD-3-Clause", QUrl()},
        {"LAPACK (in NumPy) · BSD-3-Clause-Open-MPI", QUrl()},
        {"Third-party components (in onnxruntime) · licenses listed in onnxruntime/ThirdPartyNotices.txt",
         QUrl()},
    };
    EXPECT_EQ(settings::bundledLibraryCredits(folder.path()), expected);
}

// Where install-deps made the environment, every library its wheels bundle has a stated licence.
TEST(BundledLibraryCredits, EveryLibraryOfTheInstalledRuntimeHasALicense) {
    // Runs against the real installation. No credits at all means there is nothing installed to
    // judge, so the test is skipped and not counted as passed.
    const QString environment = QStringLiteral("/opt/tolvane/whisper-runtime");
    const std::vector<settings::Link> credits = settings::bundledLibraryCredits(environment);
    if (credits.empty())
        GTEST_SKIP() << "no Whisper runtime with bundled libraries is installed";
    for (const settings::Link& credit : credits)
        EXPECT_FALSE(credit.title.endsWith(QStringLiteral("license not stated"))) << credit.title.toStdString();
}

// What the installed wheels' native libraries carry built in, each by the string that shows it is
// there: where the library is installed and holds that string, its project is credited.
TEST(BundledLibraryCredits, CodeBuiltIntoTheInstalledLibrariesIsCredited) {
    const QString site = QStringLiteral("/opt/tolvane/whisper-runtime/lib/python3.11/site-packages/");
    // A case ties a string in a binary to the credit it demands. The credit is the beginning of a
    // title and mostly stops right before the licence, so a change of licence text doesn't break
    // the case, while the wheel's name in brackets must still match.
    struct Case {
        const char* library; // a name filter in the wheel's library folder
        const char* marker;
        const char* credit;
    };
    // The same library and even the same credit may occur in several rows, since a build can show
    // its contents by a configuration text, a symbol name or a message. One marker found is enough
    // to demand the credit.
    const Case cases[] = {
        // FFmpeg configured --enable-libmp3lame, and no LAME library in av.libs.
        {"av.libs/libavcodec-*", "--enable-libmp3lame", "LAME (in PyAV) · "},
        {"av.libs/libavcodec-*", "lame_init_params", "LAME (in PyAV) · "},
        {"av.libs/libvmaf-*", "libsvm_version", "LIBSVM (in PyAV) · "},
        {"ctranslate2.libs/libctranslate2-*", "Intel(R) oneAPI Math Kernel Library",
         "Intel oneMKL (in CTranslate2) · "},
        {"ctranslate2.libs/libctranslate2-*", "oneDNN v%d.%d.%d", "oneDNN (in CTranslate2) · "},
        {"ctranslate2.libs/libctranslate2-*", "N6spdlog6loggerE", "spdlog (in CTranslate2) · "},
        {"ctranslate2.libs/libctranslate2-*", "N3fmt2v", "{fmt} (in CTranslate2) · "},
        {"numpy.libs/libscipy_openblas*", "dgetrf_", "LAPACK (in NumPy) · "},
        {"onnxruntime/ThirdPartyNotices.txt", "THIRD PARTY SOFTWARE NOTICES",
         "Third-party components (in onnxruntime)"},
    };
    const std::vector<settings::Link> credits =
        settings::bundledLibraryCredits(QStringLiteral("/opt/tolvane/whisper-runtime"));
    int checked = 0;
    for (const Case& c : cases) {
        // Nothing needs to exist at this path: QFileInfo only splits it into the folder and the
        // wildcard, which then serves as the name filter. Hashes and versions in the file names
        // can change without touching the table.
        const QFileInfo pattern(site + QString::fromUtf8(c.library));
        const QStringList found = pattern.dir().entryList({pattern.fileName()}, QDir::Files);
        if (found.isEmpty())
            continue;
        // If several files match, the first by name is examined.
        QFile library(pattern.dir().filePath(found.front()));
        ASSERT_TRUE(library.open(QIODevice::ReadOnly));
        // Maps the file instead of reading it, as such libraries can be large. The mapping lives
        // as long as the QFile object, to the end of this pass, so the bytes must not be kept
        // beyond it.
        const uchar* bytes = library.map(0, library.size());
        ASSERT_NE(bytes, nullptr);
        // The search covers the raw bytes, across zero bytes, while the marker itself ends at its
        // own terminating zero.
        if (QByteArrayView(bytes, library.size()).indexOf(QByteArrayView(c.marker)) < 0)
            continue; // built without it
        // Counts the rows that really tested something. Rows whose library is absent or was built
        // without the marker don't add to it.
        ++checked;
        const bool credited = std::any_of(credits.begin(), credits.end(), [&c](const settings::Link& credit) {
            return credit.title.startsWith(QString::fromUtf8(c.credit));
        });
        EXPECT_TRUE(credited) << c.credit << " for " << c.marker << " in " << found.front().toStdString();
    }
    // Without this a machine with no runtime would report success for a test in which no case was
    // checked.
    if (checked == 0)
        GTEST_SKIP() << "no Whisper runtime with these libraries is installed";
}

// First the broker address decides the cloud status, then each help link is checked by itself. In
// both parts a bad address has the same effect as a missing one: the page shows less, and no
// error.
TEST(SettingsContent, CloudStatusAndLinksTrustOnlyHttpsWithARealHost) {
    using settings::Tone;
    // Blanks around an address are tolerated, as the second row shows. Plain http, https with
    // nothing behind it and a bare host name are all treated as not configured.
    const std::pair<std::optional<std::string>, Tone> brokers[] = {
        {"https://broker.tolvane.app", Tone::ready},
        {"  https://broker.tolvane.app/v1  ", Tone::ready},
        {"http://broker.tolvane.app", Tone::neutral},
        {"https://", Tone::neutral},
        {"broker.tolvane.app", Tone::neutral},
        {std::nullopt, Tone::neutral},
    };
    for (const auto& [address, tone] : brokers) {
        // A new bundle for each address, so the last row, which sets no value, tests a key that is
        // truly absent and not one left from the row before.
        FakeBundleInfo bundle;
        if (address)
            bundle.values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = *address;
        const settings::Status status = settings::cloudStatus(bundle);
        EXPECT_EQ(status.tone, tone) << address.value_or("missing");
        EXPECT_EQ(status.text, tone == Tone::ready ? QStringLiteral("Configured") : QStringLiteral("Not configured"));
        // The comparison of two truth values covers both directions: the sentence about a missing
        // cloud service must appear without a usable broker and must not appear with one.
        EXPECT_EQ(settings::cloudDetail(bundle).startsWith(QStringLiteral("This copy of Tolvane has no cloud service")),
                  tone != Tone::ready);
    }

    // keys and titles are parallel arrays, matched by index. Adding a link means extending both
    // and the loop's bound, in the same order.
    const std::string keys[] = {std::string(DeploymentConfiguration::supportURLKey),
                                std::string(DeploymentConfiguration::privacyURLKey),
                                std::string(DeploymentConfiguration::termsURLKey)};
    const char* titles[] = {"Support", "Privacy Policy", "Terms of Service"};
    // The first three are well-formed https addresses and are refused for their hosts, which are
    // reserved for examples and tests. They stand for settings that were never filled in. The
    // others fail on the scheme, on the missing host or on not being an address.
    const char* refused[] = {"https://help.tolvane.invalid", "https://help.example", "https://example.com/help",
                             "http://tolvane.app/help", "https:///nohost", "not a link"};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(titles[index]);
        FakeBundleInfo bundle;
        // Every bad address replaces the one before under the same key, so the bundle holds just
        // one value at a time.
        for (const char* address : refused) {
            bundle.values[keys[index]] = address;
            EXPECT_TRUE(settings::helpLinks(bundle).empty()) << address;
        }
        // The same key, refused with each bad value, now yields its link. The other two keys are
        // unset, so a link must not wait for its neighbours.
        bundle.values[keys[index]] = "https://tolvane.app/" + std::to_string(index);
        const auto links = settings::helpLinks(bundle);
        ASSERT_EQ(links.size(), 1u) << "each key stands alone";
        EXPECT_EQ(links[0].title, QString::fromUtf8(titles[index]));
        EXPECT_EQ(links[0].url, QUrl(QString::fromStdString("https://tolvane.app/" + std::to_string(index))));
    }
    FakeBundleInfo all;
    for (const std::string& key : keys)
        all.values[key] = "https://tolvane.app/" + key;
    EXPECT_EQ(settings::helpLinks(all).size(), 3u);
}

// Every shared library the program loads, beyond the C and C++ runtimes, is credited.
TEST(SettingsContent, TheCreditsCoverEveryLibraryTheProgramLinks) {
    // Lists the shared libraries an ELF file names directly, taken from the NEEDED lines of
    // readelf. An empty optional means the tool is missing, took longer than 30 seconds or failed;
    // an empty list would mean a file that needs nothing. The caller has to keep the two apart,
    // because only the first is a reason to skip.
    auto neededBy = [](const QString& file) -> std::optional<QStringList> {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
        if (!readelf.waitForFinished(30000) || readelf.exitCode() != 0)
            return std::nullopt;
        const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
        // Takes the name between the brackets, so a line ending in "Shared library: [libssl.so.3]"
        // gives libssl.so.3. The dot doesn't match a line break, so a match stays within one line.
        const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
        QStringList names;
        for (auto match = needed.globalMatch(dynamic); match.hasNext();)
            names << match.next().captured(1);
        return names;
    };
    const auto direct = neededBy(QStringLiteral(TOLVANE_PROGRAM));
    if (!direct)
        GTEST_SKIP() << "readelf (binutils) cannot read the program here";
    // A build may link the program's own layers as shared libraries: what they link is the
    // program's too, and ldd tells where each of them is.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(TOLVANE_PROGRAM)});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    QHash<QString, QString> located;
    // Reads lines such as "libfoo.so.1 => /usr/lib/libfoo.so.1 (0x...)" into name and path.
    // Without the multiline option the caret would match only at the start of the whole output and
    // at most one library would be found.
    const QRegularExpression mapping(QStringLiteral("^\\s*(\\S+) => (\\S+)"), QRegularExpression::MultilineOption);
    for (auto match = mapping.globalMatch(QString::fromUtf8(ldd.readAllStandardOutput())); match.hasNext();) {
        const auto found = match.next();
        located.insert(found.captured(1), found.captured(2));
    }
    // A work list: it starts with the program's direct needs and grows by those of the program's
    // own layers. Outside libraries go to linked without being opened, so what they in turn depend
    // on is not asked for here.
    QStringList pending = *direct;
    // Several layers can need the same library, or one another. Remembering the names keeps each
    // from being handled twice and makes sure the loop ends.
    QSet<QString> seen;
    QStringList linked;
    while (!pending.isEmpty()) {
        const QString library = pending.takeFirst();
        if (seen.contains(library))
            continue;
        seen.insert(library);
        if (!library.startsWith(QLatin1String("libtolvane_"))) {
            linked << library;
            continue;
        }
        // Only a path can be handed to readelf, so a layer that ldd didn't list stops the test
        // here instead of being passed over with its dependencies.
        ASSERT_TRUE(located.contains(library)) << library.toStdString() << " is not found by ldd";
        const auto more = neededBy(located.value(library));
        ASSERT_TRUE(more) << library.toStdString();
        pending << *more;
    }

    // Maps the start of a library's file name to the name used in its credit; several libraries
    // may share one project, such as libssl and libcrypto. No prefix here begins with another. The
    // search below keeps the last match, so a more specific prefix would have to stand after the
    // general one.
    const std::pair<const char*, const char*> owners[] = {
        {"libQt6", "Qt 6"},
        {"libQCoro", "QCoro"},
        {"libsqlite3", "SQLite"},
        {"libssl", "OpenSSL"},
        {"libcrypto", "OpenSSL"},
        {"libicu", "ICU"},
        {"libboost", "Boost"},
        {"libglib", "GLib"},
        {"libgobject", "GLib"},
        {"libgio", "GLib"},
        {"libsecret", "libsecret"},
        {"libatspi", "AT-SPI"},
        {"libsystemd", "libsystemd"},
        {"libdbus", "libdbus"},
        {"libX", "X11 libraries"},
        {"libxcb", "X11 libraries"},
        {"libxkb", "X11 libraries"},
        {"libevdev", "libevdev"},
        {"libwayland", "Wayland"},
        {"libpocketsphinx", "PocketSphinx"},
        {"libsphinxbase", "SphinxBase"},
        {"libsphinxad", "SphinxBase"},
        {"libGLX", "libglvnd"},
        {"libOpenGL", "libglvnd"},
        {"libEGL", "libglvnd"},
    };
    // Compared as prefixes too, which is why some entries end in a dot: "libc." matches libc.so.6
    // but not libcrypto.so.3, which needs a credit. The sanitizer libraries are listed because a
    // build for testing may link them.
    const QStringList runtimes = {"libc.", "libm.", "libstdc++", "libgcc_s", "ld-linux", "libasan", "libubsan",
                                  "libclang_rt.", "libpthread", "libdl.", "librt."};
    QStringList credited;
    // Only the part before the separator is kept, the project's name, so the licence in the title
    // plays no role in the comparison.
    for (const settings::Link& credit : settings::credits())
        credited << credit.title.section(QStringLiteral(" · "), 0, 0);
    int libraries = 0;
    for (const QString& library : linked) {
        if (std::any_of(runtimes.begin(), runtimes.end(), [&](const QString& r) { return library.startsWith(r); }))
            continue;
        ++libraries;
        // A library without a row in the table stops the test. Whoever adds a dependency has to
        // enter its prefix above and, unless the project is credited already, its credit in the
        // settings.
        const char* owner = nullptr;
        for (const auto& [prefix, name] : owners)
            if (library.startsWith(QLatin1String(prefix)))
                owner = name;
        ASSERT_NE(owner, nullptr) << library.toStdString() << " has no credit";
        EXPECT_TRUE(credited.contains(QString::fromUtf8(owner))) << owner;
    }
    // Guards against an empty success: if the output of readelf were no longer understood, the
    // list would be empty and the loop would have nothing to object to.
    EXPECT_GT(libraries, 3);
}

// Connects the page to the fixture's model and gives it an update controller whose feed, browser
// and dialogs the test can observe. The members are destroyed in reverse order, so the dialogs go
// first, then the controller, then the fixture's hold on the feed.
class SettingsPage : public AppModelFixture {
protected:
    // Creates a new page on the fixture's model. The callback refers to the fixture, so a page
    // must not outlive its test; the tests keep it in a local variable for that reason.
    std::unique_ptr<SettingsScreen> page() {
        SettingsScreen::Options options;
        // The controller is made when the page first asks for it, and later calls return the same
        // one, even from a second page. Its dialogs are collected instead of shown, so a test sees
        // that one was raised by looking at the list.
        options.updates = [this]() -> UpdateController& {
            if (!updates)
                updates = std::make_unique<UpdateController>(UpdateController::Options{
                    feed, browser, [this](std::unique_ptr<MessageDialog> box) { dialogs.push_back(std::move(box)); }});
            return *updates;
        };
        return std::make_unique<SettingsScreen>(m(), options);
    }
    // Sets the feed's address and its key. Both are needed: the diagnostics test removes just the
    // key and expects the feed to be gone. A page that already exists needs refresh() to notice
    // the change.
    void configureFeed() {
        bundle->values[std::string(DeploymentConfiguration::updateFeedKey)] = "https://updates.tolvane.app/feed";
        bundle->values[std::string(DeploymentConfiguration::updateKeyKey)] = "c2lnbmluZy1rZXk=";
    }

    std::shared_ptr<FakeUpdateFeed> feed = std::make_shared<FakeUpdateFeed>();
    std::unique_ptr<UpdateController> updates;
    std::vector<std::unique_ptr<MessageDialog>> dialogs;
};

TEST_F(SettingsPage, DiagnosticsShowTheVersionTheModelsAndTheUpdateControl) {
    struct Row {
        std::optional<std::string> version, build;
        std::string shown;
    };
    // What the deployment does not name, the build says of itself.
    const BuildInfo built = currentBuildInfo();
    ASSERT_TRUE(built.shortVersion && built.buildNumber);
    // Version and build number fall back separately: the middle row takes 1.4 from the deployment
    // and the number in brackets from the build itself.
    const Row rows[] = {
        {"1.4", "212", "1.4 (212)"},
        {"1.4", std::nullopt, "1.4 (" + *built.buildNumber + ")"},
        {std::nullopt, std::nullopt, *built.shortVersion + " (" + *built.buildNumber + ")"},
    };
    for (const Row& row : rows) {
        // Both keys are cleared first, so a row that leaves one out really tests its absence and
        // not the value of the row before.
        bundle->values.erase(std::string(DeploymentConfiguration::shortVersionKey));
        bundle->values.erase(std::string(DeploymentConfiguration::buildVersionKey));
        if (row.version)
            bundle->values[std::string(DeploymentConfiguration::shortVersionKey)] = *row.version;
        if (row.build)
            bundle->values[std::string(DeploymentConfiguration::buildVersionKey)] = *row.build;
        EXPECT_EQ(settings::diagnostics(*bundle, m().preferences()).version, QString::fromStdString(row.shown));
    }
    // The last row left both keys unset, and an empty BuildInfo has nothing to offer either, so
    // both places read Unknown.
    EXPECT_EQ(settings::versionText(*bundle, BuildInfo{}), QStringLiteral("Unknown (Unknown)"));

    // Stored identifiers may name models this copy doesn't have. The page must then show the model
    // the engines will really use and not the stored name, which is why the expected text comes
    // from the resolved models.
    m().preferences().setSpeechModelID("no.such.speech");
    m().preferences().setCleanupModelID("no.such.cleanup");
    const settings::Diagnostics shown = settings::diagnostics(*bundle, m().preferences());
    EXPECT_EQ(shown.speech, QString::fromStdString(m().engines().resolvedSpeechModel().displayName));
    // The comparison above would also hold if both names were empty, so this one asks for a real
    // name.
    EXPECT_FALSE(shown.speech.isEmpty());
    EXPECT_EQ(shown.cleanup, QString::fromStdString(m().engines().resolvedCleanupModel().displayName));
    EXPECT_TRUE(shown.target.startsWith(QStringLiteral("Linux · ")));

    // Without a feed the page says so; with one, the button checks, and asks again at the press.
    auto screen = page();
    EXPECT_EQ(buttonTitled(screen.get(), QStringLiteral("Check for Updates…")), nullptr);
    configureFeed();
    // The bundle's values are a plain map that announces no change, so the page has to be told to
    // read them again.
    screen->refresh();
    QPushButton* check = buttonTitled(screen.get(), QStringLiteral("Check for Updates…"));
    ASSERT_NE(check, nullptr);
    check->click();
    // The check finishes later, in the event loop, and its outcome arrives as a dialog. Waiting
    // for the dialog makes the count on the next line reliable.
    EXPECT_TRUE(runUntil([&] { return !dialogs.empty(); }));
    EXPECT_EQ(feed->checks, 1);
    // Without a refresh the button is still there. The press has to consult the configuration
    // again and start nothing, so the count stays at 1.
    bundle->values.erase(std::string(DeploymentConfiguration::updateKeyKey));
    check->click();
    // Gives a wrongly started check the time to show itself before the count is read.
    settle();
    EXPECT_EQ(feed->checks, 1) << "the feed went away before the press";
}

// The bundle names no cloud service, so the Ultra and Edit selection lanes can't work. What the
// page shows and what is stored must differ here: the pickers read Off, while the stored keys wait
// for a copy that can serve the lanes.
TEST_F(SettingsPage, LanesThisCopyCannotServeReadOffButKeepTheStoredKey) {
    AppPreferences& prefs = m().preferences();
    prefs.setShortcut(ModifierShortcut::function);
    prefs.setUltraShortcut(ModifierShortcut::control);
    prefs.setVoiceEditShortcut(ModifierShortcut::rightOption);
    auto screen = page();
    EXPECT_EQ(screen->shortcutPicker(ShortcutLane::everyday)->currentText(),
              QStringLiteral("Hold Right Ctrl"));
    EXPECT_TRUE(screen->shortcutPicker(ShortcutLane::everyday)->isEnabled());
    // Besides reading Off, the pickers must be disabled, or the user could choose a key that has
    // no effect.
    for (const ShortcutLane lane : {ShortcutLane::ultra, ShortcutLane::voiceEdit}) {
        EXPECT_EQ(screen->shortcutPicker(lane)->currentText(), QStringLiteral("Off"));
        EXPECT_FALSE(screen->shortcutPicker(lane)->isEnabled());
    }
    // Showing Off must not write Off. If filling a picker were taken for a choice, opening the
    // page would already erase the user's keys.
    EXPECT_EQ(prefs.ultraShortcut(), ModifierShortcut::control);
    EXPECT_EQ(prefs.voiceEditShortcut(), ModifierShortcut::rightOption);
    // Two lanes off for one reason are explained once.
    EXPECT_EQ(settings::offShortcutsNote(m()),
              QStringLiteral("Ultra polish and Edit selection are Off without Tolvane cloud, so these shortcuts "
                             "listen to no key."));
}

TEST_F(SettingsPage, ShortcutPickersSwapLanesAndTheSameKeyChangesNothing) {
    // The polish service serves the Ultra and Edit selection lanes.
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.tolvane.app";
    // The page is made before the shortcuts are set, so the texts checked below also prove that
    // the pickers follow changes in the preferences.
    auto screen = page();
    AppPreferences& prefs = m().preferences();
    prefs.setShortcut(ModifierShortcut::function);
    prefs.setUltraShortcut(ModifierShortcut::control);
    prefs.setVoiceEditShortcut(ModifierShortcut::rightOption);
    EXPECT_EQ(screen->shortcutPicker(ShortcutLane::ultra)->accessibleName(), QStringLiteral("Ultra shortcut"));
    EXPECT_EQ(screen->shortcutPicker(ShortcutLane::ultra)->currentText(), QStringLiteral("Hold Left Ctrl"));

    struct Row {
        ShortcutLane lane;
        int chosen;
        ModifierShortcut everyday, ultra, voiceEdit;
    };
    using S = ModifierShortcut;
    // The rows build on one another. Index 0 is the function key and index 2 the right option key.
    // Ultra takes function from everyday, which receives control in exchange; repeating that
    // changes nothing. Voice edit then takes function from Ultra and gives up rightOption. Last,
    // everyday takes rightOption from Ultra, which gets control. At each step the three lanes hold
    // three different keys, so no key is lost or used twice.
    const Row rows[] = {
        {ShortcutLane::ultra, 0, S::control, S::function, S::rightOption},
        {ShortcutLane::ultra, 0, S::control, S::function, S::rightOption}, // same key again
        {ShortcutLane::voiceEdit, 0, S::control, S::rightOption, S::function},
        {ShortcutLane::everyday, 2, S::rightOption, S::control, S::function},
    };
    for (const Row& row : rows) {
        QComboBox* picker = screen->shortcutPicker(row.lane);
        // Qt emits activated only for a choice made by the user, not for an index set by code. The
        // test therefore does both, in the order a real choice would.
        picker->setCurrentIndex(row.chosen);
        emit picker->activated(row.chosen);
        EXPECT_EQ(prefs.shortcut(), row.everyday);
        EXPECT_EQ(prefs.ultraShortcut(), row.ultra);
        EXPECT_EQ(prefs.voiceEditShortcut(), row.voiceEdit);
        // A swap changes a second lane as well, so all three pickers are compared with the
        // preferences, not only the one that was used.
        for (ShortcutLane lane : {ShortcutLane::everyday, ShortcutLane::ultra, ShortcutLane::voiceEdit})
            EXPECT_EQ(screen->shortcutPicker(lane)->currentText().toStdString(), shortcutLabel(prefs.shortcut(lane)));
    }
    EXPECT_TRUE(keys->running()) << "the monitor runs on the new keys";
}

// Goes through three switches with different rules: one writes a preference, one depends on the
// system accepting the change, and one can be locked by the deployment.
TEST_F(SettingsPage, SwitchesWriteOnlyOnClickAndShowWhatHolds) {
    auto screen = page();
    // A redraw from the model writes nothing back.
    m().preferences().setIncludeFocusedContext(false);
    EXPECT_FALSE(screen->toggle(QStringLiteral("Focused text context"))->isChecked());
    // The click turns on what was just shown as off, so it starts from the value the page took
    // over from the model.
    screen->toggle(QStringLiteral("Focused text context"))->click();
    EXPECT_TRUE(m().preferences().includeFocusedContext());

    // A login item that cannot be registered leaves the switch off, with the reason.
    loginItems->failure = "the autostart folder is read-only";
    ToggleSwitch* launch = screen->toggle(QStringLiteral("Launch at login"));
    // The click flips the switch at once, so after the refusal the page must set it back.
    // Otherwise it would show a login item that doesn't exist, and the preference must stay off
    // for the same reason.
    launch->click();
    EXPECT_FALSE(launch->isChecked());
    EXPECT_FALSE(m().preferences().launchAtLogin());
    EXPECT_NE(notice().find("the autostart folder is read-only"), std::string::npos) << notice();
    // With the obstacle gone the same switch works, so an earlier failure leaves nothing blocked
    // behind it.
    loginItems->failure.reset();
    launch->click();
    EXPECT_TRUE(launch->isChecked());
    EXPECT_TRUE(loginItems->registered);

    // With no cloud service in this copy everything already stays here: the switch shows it on
    // and offers nothing to switch, whatever is stored.
    ToggleSwitch* local = screen->toggle(QStringLiteral("Local only"));
    m().engines().setLocalOnly(false);
    // Checked although false was stored a moment ago: the switch shows what is in effect, not what
    // is saved.
    EXPECT_TRUE(local->isChecked());
    EXPECT_FALSE(local->isEnabled());
    // A click on a disabled button has no effect, so the stored value stays false and would apply
    // again once a cloud service is configured.
    local->click();
    EXPECT_FALSE(m().preferences().localOnly());
}

TEST_F(SettingsPage, LocalOnlyGoesThroughTheModelWhereACloudServiceIsConfigured) {
    // Set before the page is made, because the presence of a broker decides whether the switch can
    // be used at all.
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    auto screen = page();
    ToggleSwitch* local = screen->toggle(QStringLiteral("Local only"));
    ASSERT_TRUE(local->isEnabled());
    m().preferences().setSpeechModelID("apple.speech-transcriber");
    m().engines().setLocalOnly(false);
    EXPECT_FALSE(local->isChecked());
    local->click();
    // Both the preference and the notice are checked, since the notice shows that the click went
    // through the model and didn't just write the preference.
    EXPECT_TRUE(m().preferences().localOnly());
    EXPECT_EQ(notice(), "Local-only mode is on.");
    local->click();
    EXPECT_FALSE(m().preferences().localOnly());
    EXPECT_EQ(notice(), "Cloud speech and polish are available.");
    m().engines().setLocalOnly(true);
    EXPECT_TRUE(local->isChecked()) << "a change made elsewhere shows at once";
}

// No desktop grants a program its microphone: the row offers the sound settings, where an input
// device is chosen, and a microphone that arrived meanwhile needs nothing more.
TEST_F(SettingsPage, TheMicrophoneRowOffersTheSoundSettings) {
    // The probe stands in for the system. The microphone starts as denied, with a settings page
    // that can be opened, and the model has taken this in before the page is built.
    permissionProbe->set(PermissionKind::microphone, PermissionState::denied);
    permissionProbe->openablePages.insert(PermissionKind::microphone);
    m().permissions().refresh();
    settle();
    auto screen = page();
    StyledButton* button = screen->permissionRow(PermissionKind::microphone)->allowButton();
    EXPECT_EQ(button->text(), "Open Sound settings");
    EXPECT_EQ(button->accessibleName(), "Open Sound settings");
    // The special wording is for the microphone alone; another permission that isn't granted keeps
    // the usual Allow.
    EXPECT_EQ(screen->permissionRow(PermissionKind::accessibility)->allowButton()->text(), "Allow");

    button->click();
    settle();
    // With no answer prepared for the microphone, the press ends in the sound settings, exactly
    // once, and the notice tells the user what to do there.
    EXPECT_EQ(permissionProbe->openedPages, std::vector<PermissionKind>{PermissionKind::microphone});
    EXPECT_EQ(notice(), "Choose your microphone as the input device, then return here.");

    permissionProbe->openedPages.clear();
    // Now the probe still reports denied, but a request would be granted, as when a microphone has
    // been plugged in since the last look. The same press must ask first and, with the permission
    // granted, open no settings page.
    permissionProbe->answerRequestWith(PermissionKind::microphone, PermissionState::granted);
    permissionProbe->set(PermissionKind::microphone, PermissionState::denied);
    button->click();
    settle();
    EXPECT_TRUE(permissionProbe->openedPages.empty());
    EXPECT_EQ(m().permissions().microphone(), PermissionState::granted);
}

TEST_F(SettingsPage, PermissionRowsAndTheReplayFollowTheModel) {
    permissionProbe->set(PermissionKind::speechRecognition, PermissionState::denied);
    m().permissions().refresh();
    settle();
    auto screen = page();
    // All four rows have to exist before the later lines use them, as permissionRow is followed
    // there without another check.
    for (PermissionKind kind : {PermissionKind::microphone, PermissionKind::accessibility,
                                PermissionKind::inputMonitoring, PermissionKind::speechRecognition})
        ASSERT_NE(screen->permissionRow(kind), nullptr);
    EXPECT_EQ(screen->permissionRow(PermissionKind::speechRecognition)->state(), PermissionState::denied);
    // The page is not rebuilt: the row that already exists must take the new state from the model.
    permissionProbe->set(PermissionKind::speechRecognition, PermissionState::granted);
    m().permissions().refresh();
    settle();
    EXPECT_EQ(screen->permissionRow(PermissionKind::speechRecognition)->state(), PermissionState::granted);

    // Starts from a tutorial that is certainly closed, so finding it open afterwards can only be
    // the work of the button.
    m().onboarding().setPresented(false);
    buttonTitled(screen.get(), QStringLiteral("Replay tutorial"))->click();
    EXPECT_TRUE(m().onboarding().isPresented());
}

TEST_F(SettingsPage, LinksOpenOnlyValidatedAddressesAndAMissingBrowserIsSaid) {
    auto screen = page();
    screen->show();
    // A copy without public pages shows no card for them.
    const auto helpTitleShown = [&] {
        for (const SectionTitle* title : screen->findChildren<SectionTitle*>())
            if (title->titleLabel()->text() == QStringLiteral("Help and legal"))
                return title->isVisibleTo(screen.get());
        return false;
    };
    EXPECT_TRUE(screen->shownHelpLinks().empty());
    EXPECT_FALSE(helpTitleShown());
    bundle->values[std::string(DeploymentConfiguration::supportURLKey)] = "https://tolvane.app/support";
    // This address is on a reserved example host, so it must be refused. Two keys are set but only
    // the support link may appear.
    bundle->values[std::string(DeploymentConfiguration::termsURLKey)] = "https://terms.example/";
    screen->refresh();
    ASSERT_EQ(screen->shownHelpLinks().size(), 1u);
    EXPECT_TRUE(helpTitleShown());
    buttonTitled(screen.get(), QStringLiteral("Support"))->click();
    ASSERT_EQ(browser->opened.size(), 1u);
    EXPECT_EQ(browser->opened[0], QUrl("https://tolvane.app/support"));

    // Every credit opens its own fixed https page, from a sheet of their own.
    EXPECT_EQ(buttonTitled(screen.get(), settings::credits().front().title), nullptr) << "the page ends in no wall of links";
    // The sheet is looked up only after it has been opened, and its buttons are searched for in
    // the sheet, not on the page.
    screen->showCredits();
    ASSERT_NE(screen->creditsSheet(), nullptr);
    for (const settings::Link& credit : settings::credits()) {
        // Titles are compared in full, licence included, so each credit must have a button with
        // exactly its own text.
        QPushButton* button = buttonTitled(screen->creditsSheet(), credit.title);
        ASSERT_NE(button, nullptr) << credit.title.toStdString();
        button->click();
        // Compared with the last opened address, since the list also holds the support link and
        // the credits before this one.
        EXPECT_EQ(browser->opened.back(), credit.url);
        EXPECT_EQ(credit.url.scheme(), QStringLiteral("https"));
    }

    // The support link worked a moment ago. If the browser can't be started, nothing may be
    // recorded as opened, and the user has to be told, or the press would seem to do nothing.
    browser->available = false;
    const std::size_t before = browser->opened.size();
    buttonTitled(screen.get(), QStringLiteral("Support"))->click();
    EXPECT_EQ(browser->opened.size(), before);
    EXPECT_EQ(notice(), "No browser in this test.");
}

TEST_F(SettingsPage, PendingRecoveriesAndTheCloudSectionFollowTheirSources) {
    auto screen = page();
    // The pointer is kept through the whole test, so the page must update this label in place.
    // Replacing it on a redraw would leave the pointer dangling.
    StatusLabel* recoveries = screen->cloudStatus();
    ASSERT_NE(recoveries, nullptr);
    EXPECT_EQ(recoveries->text(), QStringLiteral("Not configured"));
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.tolvane.app";
    // The change to the bundle alone announces nothing. The new recovery items make the page
    // redraw, and that redraw must read the cloud configuration again as well, which the next line
    // checks.
    m().localData().setRecoveryItems({RecoveryAudioItem{}, RecoveryAudioItem{}});
    EXPECT_EQ(recoveries->text(), QStringLiteral("Configured"));
    bool found = false;
    // Looks for any row showing 2, whatever its label, so it also relies on no other row of the
    // page having that value.
    for (LabelValueRow* row : screen->findChildren<LabelValueRow*>())
        if (row->valueLabel()->text() == QStringLiteral("2"))
            found = true;
    EXPECT_TRUE(found) << "two pending recoveries";
}

} // namespace
