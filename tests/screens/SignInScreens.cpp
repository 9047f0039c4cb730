// The sign-in screen in each account state and form, with the preview flag, a long failure, a
// filled password and the river moving and still. The screen is shown only by a copy with an
// account service, so its pictures are named for the cloud.

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "screens/ScreenCatalog.h"
#include "ui/components/Theme.h"
#include "ui/settings/SignInControls.h"
#include "ui/settings/SignInScreen.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace tolvane::screens;

namespace {

// The first entry stands where the program's name does in an argument list. Both lists are defined
// above the registration at the end of the file, so they are already initialised when it runs.
const QStringList plain{QStringLiteral("tolvane")};
// Used by two pictures that differ in the account state behind the flag: "preview" is signed in,
// "preview-sign-up" is signed out.
const QStringList preview{QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")};

// Common to all the pictures here: state first, screen second. The callback is empty, so nothing
// happens when the screen calls it.
std::unique_ptr<QWidget> signIn(ScreenHost& host, CustomerAccountState state, QStringList arguments = plain) {
    AppModel& model = host.model();
    model.account().setAccountState(std::move(state));
    // Lets the work set off by the state change finish, so the screen is constructed on a model at
    // rest.
    host.settle();
    return std::make_unique<SignInScreen>(model, [] {}, arguments);
}

// Looks a button up by its title. A title that the current form does not have gives null, and the
// click is skipped without an error.
void click(QWidget& widget, const QString& title) {
    if (QAbstractButton* button = static_cast<SignInScreen&>(widget).button(title))
        button->click();
}

// The field must exist in the screen, as the result is used unchecked. A field that belongs to
// another form is therefore typed into only after the click that opens that form.
void typeInto(QWidget& widget, SignInField field, const QString& text) {
    QLineEdit* edit = static_cast<SignInScreen&>(widget).field(field)->edit();
    // The last field typed into is the last to ask for focus: in password-filled that is the
    // password, not the email.
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

ScreenCase screen(std::string name, std::function<std::unique_ptr<QWidget>(ScreenHost&)> build,
                  std::function<void(QWidget&, ScreenHost&)> prepare = {}) {
    // Only three fields are set; the others keep the defaults that ScreenCase gives them.
    ScreenCase made;
    made.name = std::move(name);
    made.build = std::move(build);
    made.prepare = std::move(prepare);
    return made;
}

ScreenCase signedOut(std::string name, std::function<void(QWidget&, ScreenHost&)> prepare = {}) {
    return screen(std::move(name), [](ScreenHost& host) { return signIn(host, CustomerAccountState::signedOut()); },
                  std::move(prepare));
}

ScreenCase inState(std::string name, CustomerAccountState state, std::function<void(QWidget&, ScreenHost&)> prepare = {}) {
    // The state is held by value and copied into signIn on each build, so the same case can be
    // built more than once.
    return screen(std::move(name), [state](ScreenHost& host) { return signIn(host, state); }, std::move(prepare));
}

std::string longFailure() {
    std::string text = "The service answered <img src=x> and then: ";
    // Forty rounds of 68 characters after an opening of 43 make 2763, with no line break, so the
    // text can only be wrapped by the label.
    for (int i = 0; i < 40; ++i)
        text += "this sign-in could not be completed because the request was refused ";
    return text;
}

std::vector<ScreenCase> signInScreens() {
    const auto phone = AccountCodeDestination::phone("+15551234567");
    const auto email = AccountCodeDestination::email("ada@example.org");
    return {
        signedOut("forms"),
        signedOut("password-filled",
                  [](QWidget& widget, ScreenHost&) {
                      typeInto(widget, SignInField::email, QStringLiteral("ada@example.org"));
                      typeInto(widget, SignInField::password, QStringLiteral("correct horse 1"));
                  }),
        signedOut("sign-up", [](QWidget& widget, ScreenHost&) { click(widget, QStringLiteral("Create one")); }),
        signedOut("reset", [](QWidget& widget, ScreenHost&) { click(widget, QStringLiteral("Forgot?")); }),
        signedOut("email-code",
                  [](QWidget& widget, ScreenHost&) { click(widget, QStringLiteral("Email a sign-in code")); }),
        signedOut("phone-code", [](QWidget& widget, ScreenHost&) { click(widget, QStringLiteral("Use my phone")); }),
        signedOut("email-code-cooling-down",
                  [](QWidget& widget, ScreenHost& host) {
                      AppModel& model = host.model();
                      // An hour is long enough for the cooldown to be still running when the
                      // picture is taken. It is set before the click, so the code form opens with
                      // it in force.
                      model.preferences().setAccountChallengeCooldownUntil(model.services().wallClock->now() +
                                                                           std::chrono::seconds(3600));
                      click(widget, QStringLiteral("Email a sign-in code"));
                      typeInto(widget, SignInField::email, QStringLiteral("ada@example.org"));
                  }),
        inState("failed", CustomerAccountState::failed("That email and password do not match an account.")),
        inState("failed-long", CustomerAccountState::failed(longFailure())),
        inState("authorizing", CustomerAccountState::authorizing(SocialSignInProvider::google)),
        inState("sending-text", CustomerAccountState::sendingCode(phone)),
        inState("code-sent",
                CustomerAccountState::codeSent(email),
                [](QWidget& widget, ScreenHost& host) {
                    // The screen is already built when prepare runs, so the 42 seconds reach it
                    // through the model's preferences and not through its constructor.
                    AppModel& model = host.model();
                    model.preferences().setAccountChallengeCooldownUntil(model.services().wallClock->now() +
                                                                         std::chrono::seconds(42));
                    typeInto(widget, SignInField::code, QStringLiteral("123 456"));
                }),
        inState("awaiting-email",
                CustomerAccountState::awaitingEmail("If that address has a Tolvane account, a reset link is on its "
                                                    "way. Open it to choose a new password, then sign in here.")),
        inState("verifying", CustomerAccountState::verifying()),
        inState("unavailable", CustomerAccountState::unavailable()),
        screen("preview", [](ScreenHost& host) { return signIn(host, CustomerAccountState::signedIn({}), preview); }),
        screen("preview-sign-up",
               [](ScreenHost& host) { return signIn(host, CustomerAccountState::signedOut(), preview); },
               [](QWidget& widget, ScreenHost&) { click(widget, QStringLiteral("Create one")); }),
        signedOut("river-moving",
                  [](QWidget& widget, ScreenHost& host) {
                      // Seven seconds on: both sentences have moved 238 points along the curve.
                      if (auto clock = std::dynamic_pointer_cast<ManualWallClock>(host.model().services().wallClock))
                          clock->advance(std::chrono::seconds(7));
                      // Hiding and showing again gives the screen a new show event and a repaint.
                      // It has to come after the clock has moved, or the old time would be drawn.
                      // With a clock that is not a ManualWallClock the advance is skipped.
                      widget.hide();
                      widget.show();
                  }),
        signedOut("river-still",
                  [](QWidget& widget, ScreenHost&) {
                      // Changes one field of a copy and applies the whole, so the other settings
                      // stay as they were. The theme is one object for the whole process, so
                      // reduced motion stays in force until settings are applied again.
                      AppearanceSettings still = Theme::instance().settings();
                      still.reduceMotion = true;
                      Theme::instance().apply(still);
                      widget.update();
                  }),
    };
}

// The initialiser registers the list before main starts; the constant itself carries only the
// result.
const bool signInScreensRegistered = registerScreens("cloud-signin", signInScreens);

} // namespace
