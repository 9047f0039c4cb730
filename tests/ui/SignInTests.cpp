/*
 * Tests sign-in from the inside out: first the cooldown arithmetic, the view state computed from
 * plain inputs, the word river and the Google mark, then whole flows through the dashboard. The
 * early tests work from a fixed instant, so their results don't depend on the time of the run. The
 * flow tests share a fixture that opens the dashboard with a real sign-in screen over loopback
 * services, types as a user would and waits in real time for replies. A flow prepares its accounts
 * or settings first, then calls open(), and only then touches the screen.
 */
#include "ui/settings/AccountCooldown.h"
#include "ui/settings/GoogleMark.h"
#include "ui/settings/SignInBrandPanel.h"
#include "ui/settings/SignInControls.h"
#include "ui/settings/SignInScreen.h"
#include "ui/settings/SignInViewState.h"
#include "ui/settings/WordRiver.h"
#include "ui/settings/WordRiverGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "app/AccountFixture.h"
#include "app/AccountNotices.h"
#include "app/OnboardingCoordinator.h"
#include "base/Log.h"
#include "support/StandInPages.h"
#include "ui/components/Theme.h"
#include "ui/shell/DashboardPages.h"
#include "ui/shell/DashboardView.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;
using tolvane::testing::AccountFixture;
using Case = CustomerAccountState::Case;

namespace {

// Puts the default theme back when a test ends, also when a failed ASSERT leaves it early. Theme
// is a shared instance, so a reduce-motion setting left behind would reach later tests.
struct ThemeReset {
    ~ThemeReset() { Theme::instance().apply({}); }
};

const Date now = Date{} + std::chrono::hours(500000);

Date after(double seconds) {
    return now + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// ---- Cooldown ----

TEST(SignInCooldown, CountsDownWholeSecondsFromAnyStoredDate) {
    struct Row {
        const char* what;
        std::optional<Date> until;
        std::int64_t remaining;
    };
    // The remainder is rounded up, so a button doesn't open early: 45.01 s reads 46 and 0.2 s
    // reads 1, while a date equal to now gives 0. Date::min() and Date::max() sit at the ends of
    // the range, where a plain subtraction could overflow; they must come out as 0 and as the
    // longest countdown.
    const Row rows[] = {
        {"none", std::nullopt, 0},
        {"45.01 s ahead", after(45.01), 46},
        {"0.2 s ahead", after(0.2), 1},
        {"exactly now", now, 0},
        {"a minute", after(60), 60},
        {"an hour", after(3600), 3600},
        {"past", after(-5), 0},
        {"the earliest date", Date::min(), 0},
        {"the latest date", Date::max(), accountTexts::longestCountdownSeconds},
    };
    for (const Row& row : rows)
        EXPECT_EQ(remainingCooldownSeconds(row.until, now), row.remaining) << row.what;
    // The overload on plain seconds also meets NaN, which means no wait on either side, and 1e300,
    // which has to be capped before it becomes an integer: converting a double that large to int64
    // is undefined.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(remainingCooldownSeconds(std::optional<double>(nan), 100.0), 0);
    EXPECT_EQ(remainingCooldownSeconds(std::optional<double>(1e300), 100.0), accountTexts::longestCountdownSeconds);
    EXPECT_EQ(remainingCooldownSeconds(std::optional<double>(200.0), nan), 0);

    // The sign-in screen says a wait as the settings panel does.
    const std::pair<std::int64_t, const char*> labels[] = {
        {46, "Try again in 46 seconds"}, {3600, "Try again in 1 hour"}, {300, "Try again in 5 minutes"}};
    // A positive wait replaces the button's own title: 300 s becomes 5 minutes and 3600 s becomes
    // 1 hour. With zero left the given title comes back.
    for (const auto& [seconds, text] : labels)
        EXPECT_EQ(cooldownButtonLabel(QStringLiteral("Email me a sign-in code"), seconds),
                  QString::fromUtf8(text));
    EXPECT_EQ(cooldownButtonLabel(QStringLiteral("Send again"), 0), QStringLiteral("Send again"));
}

// ---- What the screen shows ----

namespace {

// Leaves the other inputs at their defaults, among them a finished restore and no cooldown. A test
// then changes just the fields it is about on the returned value.
SignInInputs inputs(CustomerAccountState account, SignInMode mode = SignInMode::signIn, bool preview = false) {
    SignInInputs in;
    in.account = std::move(account);
    in.mode = mode;
    in.preview = preview;
    in.now = now;
    return in;
}

const QString welcome = QStringLiteral("Welcome");
const QString signInLine = QStringLiteral("Sign in for AI Cleanup models and your saved voices.");
const QString signUpLine = QStringLiteral("A free account keeps your voices and dictionary on every computer you use.");
const QString oneMoreStep = QStringLiteral("One more step and your workspace is ready.");

} // namespace

// Compares header, content and button together because they follow different inputs: a failed
// sign-up keeps the sign-up header and form, while a code sent during sign-up gives way to the
// code form whatever the mode.
TEST(SignInView, HeaderAndContentFollowStateModeAndPreview) {
    const auto phone = AccountCodeDestination::phone("+15551234567");
    const auto email = AccountCodeDestination::email("ada@example.org");
    struct Row {
        const char* what;
        SignInInputs in;
        QString title;
        QString subtitle;
        SignInContent content;
        QString detail; // busy text, or the primary button's title
    };
    // An unfinished restore outranks the account state: unavailable alone offers Continue, but
    // with restoreFinished false the same state shows the busy text.
    SignInInputs pending = inputs(CustomerAccountState::unavailable());
    pending.restoreFinished = false;
    const Row rows[] = {
        {"signed out", inputs(CustomerAccountState::signedOut()), welcome, signInLine, SignInContent::forms,
         "Sign in"},
        {"sign-up", inputs(CustomerAccountState::signedOut(), SignInMode::signUp), "Create your account",
         signUpLine, SignInContent::forms, "Create account"},
        {"reset", inputs(CustomerAccountState::signedOut(), SignInMode::resetPassword), "Reset your password",
         "Enter your account's email, and Tolvane will send you a link to choose a new password.",
         SignInContent::forms, "Send reset link"},
        {"reset link sent", inputs(CustomerAccountState::awaitingEmail(accountNotices::resetSent)),
         "Check your email", "Open the link to choose a new password, then sign in here.",
         SignInContent::confirmation, ""},
        {"e-mail code", inputs(CustomerAccountState::signedOut(), SignInMode::emailCode), welcome, signInLine,
         SignInContent::forms, "Email me a sign-in code"},
        {"phone code", inputs(CustomerAccountState::signedOut(), SignInMode::phoneCode), welcome, signInLine,
         SignInContent::forms, "Text me a sign-in code"},
        {"failed", inputs(CustomerAccountState::failed("No."), SignInMode::signUp), "Create your account",
         signUpLine, SignInContent::forms, "Create account"},
        {"authorizing", inputs(CustomerAccountState::authorizing(SocialSignInProvider::google)), welcome,
         signInLine, SignInContent::busy, "Opening secure Google sign-in…"},
        {"sending text", inputs(CustomerAccountState::sendingCode(phone)), welcome, signInLine,
         SignInContent::busy, "Sending your sign-in text message…"},
        {"sending email", inputs(CustomerAccountState::sendingCode(email)), welcome, signInLine,
         SignInContent::busy, "Sending your sign-in email…"},
        {"code sent by text", inputs(CustomerAccountState::codeSent(phone), SignInMode::signUp),
         "Check your messages", oneMoreStep, SignInContent::codeForm, "Verify and sign in"},
        {"code sent by email", inputs(CustomerAccountState::codeSent(email)), "Check your messages",
         oneMoreStep, SignInContent::codeForm, "Verify and sign in"},
        {"awaiting email", inputs(CustomerAccountState::awaitingEmail("Open the link.")),
         "Confirm your email", oneMoreStep, SignInContent::confirmation, ""},
        {"verifying", inputs(CustomerAccountState::verifying()), welcome, signInLine, SignInContent::busy,
         "Verifying and preparing your workspace…"},
        {"signed in", inputs(CustomerAccountState::signedIn({})), welcome, signInLine, SignInContent::busy,
         "Opening your workspace…"},
        {"no service", inputs(CustomerAccountState::unavailable()), welcome,
         "This copy of Tolvane has no account service. Dictation still works on this computer.",
         SignInContent::continueButton, "Continue"},
        {"restore pending", pending, welcome, signInLine, SignInContent::busy, "Opening your workspace…"},
        {"preview, sign-up", inputs(CustomerAccountState::signedIn({}), SignInMode::signUp, true), welcome,
         signUpLine, SignInContent::forms, "Create account"},
        {"preview, code sent", inputs(CustomerAccountState::codeSent(phone), SignInMode::signIn, true),
         welcome, signInLine, SignInContent::forms, "Sign in"},
        {"preview, pending",
         [&] {
             // Preview wins over the pending restore too, so this row expects forms. The flag is
             // set on a copy, which leaves pending itself unchanged.
             SignInInputs in = pending;
             in.preview = true;
             return in;
         }(),
         welcome, signInLine, SignInContent::forms, "Sign in"},
    };
    for (const Row& row : rows) {
        const SignInView view = signInView(row.in);
        EXPECT_EQ(view.title, row.title) << row.what;
        EXPECT_EQ(view.subtitle, row.subtitle) << row.what;
        EXPECT_EQ(view.content, row.content) << row.what;
        // Picks the one text that marks the content: the busy line, else the primary button's
        // title, else nothing. The confirmation rows have neither, hence their empty detail.
        const QString detail = view.content == SignInContent::busy ? view.busyText
                               : view.primary                      ? view.primary->title
                                                                   : QString();
        EXPECT_EQ(detail, row.detail) << row.what;
        // Only the wait for the provider's sign-in can be cancelled; sending and verifying can't,
        // and preview shows forms instead of a busy text.
        EXPECT_EQ(view.busyCancellable, row.in.account.kind() == Case::authorizing && !row.in.preview) << row.what;
    }
    EXPECT_EQ(signInView(inputs(CustomerAccountState::codeSent(phone))).codeDestination->maskedDescription(),
              "••• ••• 4567");
}

// Follows the optional parts of the screen: providers, notes, methods and footer links.
// Capabilities stay at their defaults unless a step sets them, and the defaults enable neither
// Apple nor Google.
TEST(SignInView, FormsOfferWhatTheServiceEnablesAndTheFooterLeadsAway) {
    SignInInputs start = inputs(CustomerAccountState::signedOut());
    SignInView view = signInView(start);
    EXPECT_FALSE(view.showsApple || view.showsGoogle || view.showsSeparator);
    EXPECT_TRUE(view.showsForgot);
    EXPECT_EQ(view.footerPrompt, QStringLiteral("No account yet?"));
    EXPECT_EQ(view.footerLink, QStringLiteral("Create one"));
    EXPECT_TRUE(view.showsContinueOffline);
    EXPECT_FALSE(view.note.has_value());

    SignInInputs preview = inputs(CustomerAccountState::signedOut(), SignInMode::signUp, true);
    // Preview shows both provider buttons even with the capabilities off, but it doesn't hide the
    // outage: the note about e-mail still appears.
    preview.capabilities = {false, false, false, false};
    view = signInView(preview);
    EXPECT_TRUE(view.showsApple && view.showsGoogle && view.showsSeparator);
    EXPECT_EQ(view.note, QStringLiteral("Email sign-in is unavailable right now."));
    EXPECT_EQ(view.fields[1].placeholder, QStringLiteral("At least 10 characters"));
    EXPECT_EQ(view.fields[1].contentType, SignInContentType::newPassword);
    EXPECT_EQ(view.footerPrompt, QStringLiteral("Already have one?"));

    // Phone mode without the phone capability still yields a view, with a note to explain it. The
    // e-mail code is offered as the way on, and the footer leads back to sign-in.
    view = signInView(inputs(CustomerAccountState::signedOut(), SignInMode::phoneCode));
    EXPECT_EQ(view.note, QStringLiteral("This copy of Tolvane does not offer phone sign-in."));
    EXPECT_TRUE(view.showsEmailCodeMethod);
    EXPECT_FALSE(view.showsPhoneMethod);
    EXPECT_EQ(view.footerPrompt, QStringLiteral("Changed your mind?"));
    EXPECT_EQ(view.footerLink, QStringLiteral("Back to sign in"));

    // No cooldown was set here, hence the plain title on the button instead of a countdown.
    view = signInView(inputs(CustomerAccountState::codeSent(AccountCodeDestination::email("a@b.c"))));
    EXPECT_FALSE(view.showsContinueOffline);
    EXPECT_EQ(view.sendAgain->title, QStringLiteral("Send again"));
}

// The button needs its mode's own fields, the matching capability, no verification in progress
// and, for an e-mail code, no running cooldown. Most rows differ from a ready form in one of
// these, so the row's name tells which rule broke.
TEST(SignInView, PrimaryButtonsAreEnabledExactlyWhenReady) {
    struct Row {
        const char* what;
        SignInMode mode;
        QString email;
        QString password;
        QString phone;
        AccountSignInCapabilities capabilities;
        std::optional<Date> cooldown;
        bool preview;
        CustomerAccountState account;
        bool enabled;
    };
    const AccountSignInCapabilities start;
    const AccountSignInCapabilities all{true, true, true, true};
    const AccountSignInCapabilities none{false, false, false, false};
    const auto out = CustomerAccountState::signedOut();
    // Blank means different things per field. An e-mail of spaces and a newline counts as missing,
    // whereas three spaces are a password like any other. A cooldown that ends exactly at now is
    // over; one of 45.01 s still holds the button.
    const Row rows[] = {
        {"filled", SignInMode::signIn, "a@b.c", "pw", "", start, {}, false, out, true},
        {"blank e-mail", SignInMode::signIn, "  \n", "pw", "", start, {}, false, out, false},
        {"blank password counts", SignInMode::signIn, "a@b.c", "   ", "", start, {}, false, out, true},
        {"empty password", SignInMode::signUp, "a@b.c", "", "", start, {}, false, out, false},
        {"reset needs only the e-mail", SignInMode::resetPassword, "a@b.c", "", "", start, {}, false, out, true},
        {"capabilities off", SignInMode::signIn, "a@b.c", "pw", "", none, {}, true, out, false},
        {"preview while verifying", SignInMode::signIn, "a@b.c", "pw", "", start, {}, true,
         CustomerAccountState::verifying(), false},
        {"e-mail code", SignInMode::emailCode, "a@b.c", "", "", start, {}, false, out, true},
        {"e-mail code, capability off", SignInMode::emailCode, "a@b.c", "", "", none, {}, false, out, false},
        {"e-mail code, cooling down", SignInMode::emailCode, "a@b.c", "", "", start, after(45.01), false, out, false},
        {"e-mail code, cooldown over", SignInMode::emailCode, "a@b.c", "", "", start, now, false, out, true},
        {"phone, capability off", SignInMode::phoneCode, "", "", "+1 555", start, {}, false, out, false},
        {"phone", SignInMode::phoneCode, "", "", "+1 555", all, {}, false, out, true},
        {"phone blank", SignInMode::phoneCode, "", "", " ", all, {}, false, out, false},
    };
    for (const Row& row : rows) {
        SignInInputs in = inputs(row.account, row.mode, row.preview);
        in.email = row.email;
        in.password = row.password;
        in.phone = row.phone;
        in.capabilities = row.capabilities;
        in.cooldownUntil = row.cooldown;
        const SignInView view = signInView(in);
        ASSERT_TRUE(view.primary) << row.what;
        EXPECT_EQ(view.primary->enabled, row.enabled) << row.what;
    }
    SignInInputs cooling = inputs(CustomerAccountState::signedOut(), SignInMode::emailCode);
    cooling.cooldownUntil = after(45.01);
    EXPECT_EQ(signInView(cooling).primary->title, QStringLiteral("Try again in 46 seconds"));

    // A code is ready at six digits once separators are dropped: 123-456 passes, while 12345a has
    // only five. The last sample is six Arabic-Indic digits, so a check against the ASCII range
    // alone would fail it.
    const std::pair<const char*, bool> codes[] = {{"12 34 56", true}, {"123-456", true}, {"12345a", false},
                                                  {"12345", false}, {"١٢٣٤٥٦", true}};
    for (const auto& [code, ready] : codes)
        EXPECT_EQ(codeReady(QString::fromUtf8(code)), ready) << code;

    EXPECT_TRUE(hasPreviewSignInFlag({QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")}));
    EXPECT_FALSE(hasPreviewSignInFlag({QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in=1")}));
}

// ---- The word river ----

TEST(WordRiver, GeometryAtThePanelWidth) {
    // The river follows a large circle centred above and to the left of the panel. An arc position
    // s lies at x = centreX + radius * sin(s / radius) and y = centreY + radius * cos(s / radius).
    // For sNib the angle is 364.30 / 2990 = 0.1218 rad, so x = -161 + 363.4 = 202.4 and y =
    // -2891.2 + 2967.8 = 76.6. The text is turned by the negative of that angle, about -7 degrees,
    // so it climbs to the right.
    const WordRiverGeometry river(460, 190);
    EXPECT_NEAR(river.centreX(), -161, 1e-9);
    EXPECT_NEAR(river.radius(), 2990, 1e-9);
    EXPECT_NEAR(river.centreY(), -2891.2, 1e-9);
    EXPECT_NEAR(river.sStart(), 137.05, 0.01);
    EXPECT_NEAR(river.sNib(), 364.30, 0.01);
    EXPECT_NEAR(river.sEnd(), 625.55, 0.01);
    EXPECT_NEAR(river.point(river.sStart()).x(), -24, 0.01);
    EXPECT_NEAR(river.point(river.sStart()).y(), 95.7, 0.05);
    EXPECT_NEAR(river.point(river.sNib()).x(), 202.4, 0.01);
    EXPECT_NEAR(river.point(river.sNib()).y(), 76.6, 0.05);
    EXPECT_NEAR(river.point(river.sEnd()).y(), 33.6, 0.05);
    EXPECT_NEAR(river.angle(river.sNib()) * 180 / std::numbers::pi, -7.0, 0.05);
    EXPECT_EQ(river.bandPoints().size(), 49u);

    const WordRiver& shared = WordRiver::shared();
    EXPECT_EQ(shared.rawGlyphs().size(), 140u);
    EXPECT_EQ(shared.polishedGlyphs().size(), 113u);
    EXPECT_EQ(shared.rawGlyphs()[138].character, QStringLiteral("\u2014"));

    // Spaces never show, every glyph stays in its window, and a huge t stays within a period.
    for (double t : {0.0, 12.5, 9.0e8}) {
        // A glyph's angle is minus its arc position over the radius, so -angle * radius gives the
        // position back. Raw glyphs must end by sNib - 18 = 346.30 and polished ones begin at sNib
        // + 14 = 378.30, which keeps the stretch round the nib free of glyph centres.
        for (const PlacedGlyph& glyph : river.rawStream(shared.rawGlyphs(), t)) {
            EXPECT_NE(shared.rawGlyphs()[glyph.index].character, QStringLiteral(" "));
            EXPECT_LE(-glyph.angle * river.radius(), river.sNib() - 18 + 1e-6);
            EXPECT_GE(-glyph.angle * river.radius(), river.sStart());
        }
        for (const PlacedGlyph& glyph : river.polishedStream(shared.polishedGlyphs(), t)) {
            EXPECT_GE(-glyph.angle * river.radius(), river.sNib() + 14);
            EXPECT_LE(-glyph.angle * river.radius(), river.sEnd() + 1e-6);
        }
    }
    // At t = 0 the first characters stand at the start of their windows.
    const auto raw = river.rawStream(shared.rawGlyphs(), 0);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.front().index, 0);
    // A glyph is placed by its centre, so the first one stands half its width past the start of
    // the window.
    EXPECT_NEAR(-raw.front().angle * river.radius(), river.sStart() + shared.rawGlyphs()[0].width / 2, 1e-6);
}

namespace {

// Paints one frame off screen. The canvas may be wider than the panel, but the panel width given
// to paint() stays 460, which lets a test look at what lands beyond it.
QImage riverFrame(double width, double t) {
    QImage image(QSize(static_cast<int>(width), 190), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    WordRiver::shared().paint(painter, QSizeF(width, 190), 460, t);
    return image;
}

// Looks at alpha alone, so the image must start out transparent. The search runs from the given
// column to the right edge; a start at or past the width finds nothing and gives true.
bool columnsEmpty(const QImage& image, int from) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = from; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

// A canvas 1240 wide leaves 780 columns beyond the panel, and none may hold a painted pixel. The
// check from column 300 keeps the test from passing on an empty picture.
TEST(WordRiver, NothingShowsPastThePanelAndTheStreamsMove) {
    const QImage wide = riverFrame(1240, 3.0);
    EXPECT_TRUE(columnsEmpty(wide, 460));
    EXPECT_FALSE(columnsEmpty(wide, 300)) << "the band shows before the fade";
    EXPECT_NE(riverFrame(1240, 0.0), riverFrame(1240, 0.5)) << "the streams move with t";
    EXPECT_EQ(riverFrame(460, 0.0), riverFrame(460, 0.0));
}

TEST(WordRiver, ThePanelAnimatesOnlyWhileShownActiveAndMotionIsAllowed) {
    ThemeReset reset;
    Date clock = now;
    QWidget window;
    window.resize(700, 500);
    // The window owns the panel and deletes it. The panel's time source reads clock by reference,
    // so clock is declared before window and outlives both.
    auto* panel = new SignInBrandPanel([&clock] { return clock; }, &window);
    panel->setGeometry(0, 0, 460, 500);
    EXPECT_FALSE(panel->isAnimating()) << "hidden";
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(panel->isAnimating());

    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(!window.isActiveWindow());
    EXPECT_FALSE(panel->isAnimating()) << "inactive";
    const double paused = panel->riverTime();
    // The injected clock jumps five seconds and 80 ms of real time pass, so a timer still running
    // would have had the chance to move the river.
    clock += 5s;
    QTest::qWait(80);
    EXPECT_EQ(panel->riverTime(), paused) << "the last picture stays";

    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(panel->isAnimating());
    // The river doesn't go on from the paused time. It takes the position for the current clock,
    // as if the five seconds had been played.
    EXPECT_NEAR(panel->riverTime(), riverTime(clock), 1e-6) << "resumes at the current time";

    // Reduced motion acts at once on a panel already shown and fixes the river at time 0. Two
    // grabs with three clock seconds between them must then match pixel for pixel.
    Theme::instance().apply({false, false, true});
    EXPECT_FALSE(panel->isAnimating()) << "reduce motion";
    EXPECT_EQ(panel->riverTime(), 0.0);
    const QImage still = panel->grab().toImage();
    clock += 3s;
    EXPECT_EQ(panel->grab().toImage(), still);

    Theme::instance().apply({});
    window.hide();
    EXPECT_FALSE(panel->isAnimating()) << "hidden again";
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(panel);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->childCount(), 0) << "the river is no widget";
}

// ---- The Google mark ----

TEST(GoogleMark, EachArcHasItsColourAndTheGapIsOpen) {
    // The image is taller than wide, which shows that the mark takes its size from the shorter
    // side, 170, and leaves the rows below that square empty.
    QImage image(QSize(170, 200), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        paintGoogleMark(painter, QRectF(0, 0, 170, 200));
    }
    const double side = 170;
    const QPointF centre(side / 2, side / 2);
    const double r = 0.36 * side;
    // Angles start at the right and grow clockwise, because y points down in an image. At 0
    // degrees the sample is (85 + 61.2, 85), rounded to pixel (146, 85).
    auto at = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        return image.pixelColor(QPointF(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a)).toPoint());
    };
    // The middle of an arc is farthest from its ends, where neighbouring colours may blend. Two
    // levels of slack per channel allow for rounding.
    for (const GoogleMarkArc& arc : googleMarkArcs()) {
        const QColor middle = at((arc.from + arc.to) / 2);
        EXPECT_NEAR(middle.red(), arc.colour.red(), 2) << arc.from;
        EXPECT_NEAR(middle.green(), arc.colour.green(), 2) << arc.from;
        EXPECT_NEAR(middle.blue(), arc.colour.blue(), 2) << arc.from;
    }
    // 345 degrees lies 15 degrees above the horizontal on the right, in the opening over the bar,
    // while 0 degrees hits the bar itself.
    EXPECT_EQ(at(345).alpha(), 0);
    const QColor bar = at(0);
    EXPECT_NEAR(bar.blue(), googleBlue().blue(), 2);
    EXPECT_NEAR(bar.red(), googleBlue().red(), 2);
    EXPECT_TRUE(columnsEmpty(image.copy(0, 171, 170, 29), 0)) << "the square sits at the top";
}

// ---- Flows on the loopback services ----

namespace {

// Runs the dashboard against the account fixture's loopback services. The helpers reach through
// the current screen and the focused widget, so they work only after open().
class SignInFlowTest : public AccountFixture {
protected:
    void TearDown() override {
        // The view goes first because it works on the fixture's model. Objects released with
        // deleteLater() would wait for an event loop; sending the deferred deletes here destroys
        // them now.
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Brings the app to the state a flow starts from. Key presses need the active window for
    // focus, and before the restore ends the screen may still show its busy text, so both are
    // waited for. The arguments reach the dashboard and the screen alike, since the preview flag
    // matters to both.
    void open(QStringList arguments = {QStringLiteral("tolvane")}) {
        DashboardPages pages = tolvane::testing::standInPages();
        pages.signIn = [arguments](AppModel& model, std::function<void()> continueOffline) {
            return std::make_unique<SignInScreen>(model, std::move(continueOffline), arguments);
        };
        m().onboarding().setPresented(false);
        view = std::make_unique<DashboardView>(m(), pages, arguments);
        view->resize(1100, 760);
        view->show();
        view->activateWindow();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        ASSERT_TRUE(waitFor([&] { return m().account().accountRestoreFinished(); }));
    }
    // Real time for the loopback services, without moving virtual time: the model's own loops
    // would otherwise race through it before a reply arrives.
    bool waitFor(const std::function<bool()>& done) {
        // Each round runs settle() before it asks the condition, so the condition sees the effects
        // of queued work. After 30 s without success the result is false.
        return QTest::qWaitFor(
            [&] {
                settle();
                return done();
            },
            30000);
    }
    // Null when the dashboard shows something other than the sign-in screen. edit() and type()
    // therefore hold only while sign-in is up; after a success the tests ask view->screen()
    // instead.
    SignInScreen* screen() { return qobject_cast<SignInScreen*>(view->currentScreen()); }
    QLineEdit* edit(SignInField field) { return screen()->field(field)->edit(); }
    // Moves the focus as well as sending the keys, because a following press() goes to whichever
    // widget has the focus.
    void type(SignInField field, const QString& text) {
        edit(field)->setFocus();
        QTest::keyClicks(edit(field), text);
    }
    void press(Qt::Key key = Qt::Key_Return) { QTest::keyClick(QApplication::focusWidget(), key); }
    // Counts by substring, over the whole life of the fixture's service. A test that wants the
    // requests of one step takes the difference between two counts.
    int requestsTo(const QString& path) {
        int count = 0;
        for (const auto& request : auth.requests)
            count += request.path.contains(path) ? 1 : 0;
        return count;
    }

    std::unique_ptr<DashboardView> view;
};

} // namespace

TEST_F(SignInFlowTest, ReturnSignsInOnceAndTheDashboardAppears) {
    auth.addAccount("ada@example.org", "correct horse 1");
    open();
    ASSERT_NE(screen(), nullptr);
    EXPECT_EQ(screen()->view().content, SignInContent::forms);
    type(SignInField::email, QStringLiteral("ada@example.org"));
    type(SignInField::password, QStringLiteral("correct horse 1"));
    const int before = requestsTo(QStringLiteral("token"));
    press();
    // The second key follows without a wait. By then the form must have given way, or the service
    // would be asked for two tokens.
    press(Qt::Key_Enter);
    ASSERT_TRUE(waitFor([&] { return view->screen() == DashboardScreen::workbench; })) << stateText();
    EXPECT_EQ(requestsTo(QStringLiteral("token")) - before, 1) << "the second key met no form";
    EXPECT_EQ(m().account().accountState().kind(), Case::signedIn);
}

TEST_F(SignInFlowTest, AWrongPasswordShowsTheServiceTextAndASwitchClearsIt) {
    auth.addAccount("ada@example.org", "correct horse 1");
    open();
    type(SignInField::email, QStringLiteral("ada@example.org"));
    type(SignInField::password, QStringLiteral("wrong horse 1"));
    press();
    ASSERT_TRUE(waitFor([&] { return m().account().accountState().kind() == Case::failed; }));
    EXPECT_EQ(screen()->view().errorNotice, QString::fromStdString(stateText()));
    // Leaving for the reset form drops the failure and the password but keeps the address, which
    // the reset link needs.
    screen()->button(QStringLiteral("Forgot?"))->click();
    EXPECT_EQ(m().account().accountState().kind(), Case::signedOut);
    EXPECT_EQ(screen()->mode(), SignInMode::resetPassword);
    EXPECT_TRUE(edit(SignInField::password)->text().isEmpty());
    EXPECT_EQ(edit(SignInField::email)->text(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(screen()->primaryButton()->text(), QStringLiteral("Send reset link"));
}

TEST_F(SignInFlowTest, ACodeByEmailCountsDownAndSignsIn) {
    auth.addAccount("ada@example.org", "correct horse 1");
    open();
    screen()->button(QStringLiteral("Email a sign-in code"))->click();
    // Typed with capitals and stray spaces; it still has to reach the account stored under the
    // plain lower-case address.
    type(SignInField::email, QStringLiteral("  Ada@Example.org "));
    press();
    ASSERT_TRUE(waitFor([&] { return m().account().accountState().kind() == Case::codeSent; }))
        << stateText();
    EXPECT_EQ(screen()->view().title, QStringLiteral("Check your messages"));
    // This pointer is kept for the whole countdown, so the label has to change in place; a new
    // button for each second would leave it dangling.
    QAbstractButton* again = screen()->button(QStringLiteral("Try again in 1 minute"));
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isEnabled());
    // The wall clock is under the test's control: 59.5 s of the 60 leave half a second, shown
    // rounded up as 1 second, and one more second passes the end. The real-time limit of 2500 ms
    // gives the screen's own refresh time to notice.
    wallClock->advance(59500ms);
    QTRY_COMPARE_WITH_TIMEOUT(again->text(), QStringLiteral("Try again in 1 second"), 2500);
    wallClock->advance(1s);
    QTRY_COMPARE_WITH_TIMEOUT(again->text(), QStringLiteral("Send again"), 2500);
    EXPECT_TRUE(again->isEnabled());

    const auto code = auth.lastCode("ada@example.org");
    ASSERT_TRUE(code);
    // The space after the third character turns a code such as 123456 into 123 456, and the form
    // has to accept it.
    type(SignInField::code, QString::fromStdString(*code).insert(3, QLatin1Char(' ')));
    press();
    ASSERT_TRUE(waitFor([&] { return view->screen() == DashboardScreen::workbench; })) << stateText();
}

TEST_F(SignInFlowTest, SignUpAwaitsTheConfirmationAndBackKeepsTheEmail) {
    open();
    screen()->button(QStringLiteral("Create one"))->click();
    EXPECT_EQ(screen()->view().title, QStringLiteral("Create your account"));
    ASSERT_NE(screen()->field(SignInField::password), nullptr);
    EXPECT_EQ(screen()->button(QStringLiteral("Forgot?")), nullptr) << "a new account has no password to forget";
    type(SignInField::email, QStringLiteral("new@example.org"));
    type(SignInField::password, QStringLiteral("longer password 2"));
    press();
    ASSERT_TRUE(waitFor([&] { return m().account().accountState().kind() == Case::awaitingEmail; }))
        << stateText();
    EXPECT_EQ(screen()->view().title, QStringLiteral("Confirm your email"));
    // Going back has to reset the account state along with the form, since awaitingEmail would
    // bring the confirmation up again.
    screen()->button(QStringLiteral("Back to sign in"))->click();
    EXPECT_EQ(screen()->mode(), SignInMode::signIn);
    EXPECT_EQ(m().account().accountState().kind(), Case::signedOut);
    EXPECT_EQ(edit(SignInField::email)->text(), QStringLiteral("new@example.org"));
    EXPECT_TRUE(edit(SignInField::password)->text().isEmpty());
}

TEST_F(SignInFlowTest, PreviewKeepsTheFormsAndHoldsTheButtonWhileVerifying) {
    auth.addAccount("ada@example.org", "correct horse 1");
    open({QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")});
    EXPECT_TRUE(screen()->view().showsApple);
    type(SignInField::email, QStringLiteral("ada@example.org"));
    type(SignInField::password, QStringLiteral("correct horse 1"));
    press();
    // Read without a wait, so the state has to change within the key press itself. Preview keeps
    // the form visible, and the disabled button is what holds back a second submission.
    EXPECT_EQ(m().account().accountState().kind(), Case::verifying);
    EXPECT_FALSE(screen()->primaryButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return m().account().accountState().kind() == Case::signedIn; }))
        << stateText();
    EXPECT_EQ(view->screen(), DashboardScreen::signIn);
    EXPECT_TRUE(edit(SignInField::password)->text().isEmpty()) << "cleared once signed in";
}

TEST_F(SignInFlowTest, SecretsReachNoLogAndNoFile) {
    // The right and the wrong password share one marker, so a single search finds either.
    const QString password = QStringLiteral("MARKERpw-7Q2x");
    // Capturing starts before open(), so records from the launch and the restore are checked as
    // well.
    LogCapture log;
    auth.addAccount("ada@example.org", password.toStdString());
    open();
    type(SignInField::email, QStringLiteral("ada@example.org"));
    type(SignInField::password, QStringLiteral("MARKERwrong-3"));
    press();
    ASSERT_TRUE(waitFor([&] { return m().account().accountState().kind() == Case::failed; }));
    screen()->button(QStringLiteral("Email a sign-in code"))->click();
    EXPECT_EQ(edit(SignInField::email)->text(), QStringLiteral("ada@example.org")) << "one e-mail for both forms";
    // press() goes to the focused widget, and nothing was typed in this form to put the focus
    // there.
    edit(SignInField::email)->setFocus();
    press();
    ASSERT_TRUE(waitFor([&] { return m().account().accountState().kind() == Case::codeSent; }))
        << stateText();
    // The form accepts a code with or without the space, so the file search below looks for both
    // spellings.
    type(SignInField::code, QStringLiteral("918 273"));
    press();
    ASSERT_TRUE(waitFor([&] { return m().account().accountState().kind() == Case::failed; }));
    for (const LogRecord& record : log.records()) {
        EXPECT_EQ(record.message.find("MARKER"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("918"), std::string::npos) << record.message;
    }
    // Hidden files and subfolders are included, because Qt's iterator passes over both unless told
    // otherwise.
    QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.contains("MARKER")) << file.fileName().toStdString();
        EXPECT_FALSE(bytes.contains("918273") || bytes.contains("918 273")) << file.fileName().toStdString();
    }
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(edit(SignInField::email));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Email"));
}

// Nothing to sign in to: the launch goes straight to the workbench, before and after the
// account restore has run.
TEST_F(SignInFlowTest, WithoutAServiceNoSignInScreenShows) {
    // The order counts: the settings are cleared before make(), and make() runs before open()
    // builds the view on the model.
    deploymentBrokerURL.clear();
    bundle->values.clear();
    authenticationURL.reset();
    make();
    open();
    EXPECT_EQ(m().account().accountState().kind(), Case::unavailable);
    EXPECT_EQ(view->screen(), DashboardScreen::workbench);
    EXPECT_EQ(screen(), nullptr);
}

TEST_F(SignInFlowTest, GoogleOpensTheBrowserAndCancelReturnsToTheForms) {
    open();
    QAbstractButton* google = screen()->button(QStringLiteral("Continue with Google"));
    ASSERT_NE(google, nullptr) << "the service enables Google";
    EXPECT_EQ(screen()->button(QStringLiteral("Continue with Apple")), nullptr);
    google->click();
    // The fixture's browser records what it is asked to open, so the wait ends with the sign-in
    // still unfinished and Cancel on offer.
    ASSERT_TRUE(waitFor([&] { return !browser->opened.empty(); }));
    EXPECT_EQ(screen()->view().busyText, QStringLiteral("Opening secure Google sign-in…"));
    QAbstractButton* cancel = screen()->button(QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    // Cancelling takes effect within the click: state and content are read straight after it, with
    // no wait between.
    cancel->click();
    EXPECT_EQ(m().account().accountState().kind(), Case::signedOut);
    EXPECT_EQ(screen()->view().content, SignInContent::forms);
}
