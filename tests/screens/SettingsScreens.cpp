// The settings page at its top, its lower sections with links and without, the account panel
// in each of its states and forms, and the delete confirmation.

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/AccountFixture.h"
#include "cloud/DeploymentConfiguration.h"
#include "screens/ScreenCatalog.h"
#include "screens/ScreenModel.h"
#include "ui/components/Controls.h"
#include "ui/components/PageComponents.h"
#include "ui/settings/AccountPanel.h"
#include "ui/settings/CreditsSheet.h"
#include "ui/settings/SettingsScreen.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;
using namespace std::chrono_literals;

// Models signed out against the cloud fakes with every sign-in method on, or every one off.
// Kept to the end of the process: the panels photographed observe them until then.
class CloudScreenModel final : public testing::AccountFixture {
public:
    // Nothing is run as a test here: the empty body only makes the fixture a concrete class, so
    // that cloudModel can create it with new and call SetUp itself.
    void TestBody() override {}
};

// Builds each of the two models on the first request for it and hands the same one out afterwards.
// Because pictures share a model, every call puts it back to signed out with no cooldown. A caller
// that wants another state must therefore set it after this call, as phone-cooldown does.
AppModel& cloudModel(bool everyMethod) {
    static CloudScreenModel* models[2] = {nullptr, nullptr};
    // A reference to the array slot, not a copy of the pointer, so the assignment below is
    // remembered for the next call.
    CloudScreenModel*& model = models[everyMethod ? 1 : 0];
    if (!model) {
        model = new CloudScreenModel; // never freed: see above
        // The methods are chosen before SetUp and before the session restore, so both already run
        // against the final list. Later calls skip this block, which is why the two choices need
        // two models.
        model->auth.external = {{"email", everyMethod}, {"google", everyMethod}, {"apple", everyMethod},
                                {"phone", everyMethod}};
        model->SetUp();
        model->time.run(model->m().account().restoreAccountSession());
    }
    // Outside the block above, so it also runs for a model that was built earlier. Without the two
    // resets, the 75 second cooldown of phone-cooldown would still be set when every-method is
    // built after it.
    model->m().account().setAccountState(CustomerAccountState::signedOut());
    model->m().preferences().setAccountChallengeCooldownUntil(std::nullopt);
    return model->m();
}

// A model whose launch restore has not ended yet.
AppModel& unstartedModel() {
    // Unlike cloudModel, this neither runs the restore nor resets anything on later calls. All
    // callers get the same model, so whatever one of them changed would be there for the next.
    static ScreenModel* model = new ScreenModel; // never freed: see above
    return model->m();
}

// The cast is unchecked: it holds only for models whose services were given a FakeBundleInfo. The
// reference points into the model's own services, so writing through it changes what that model
// reads.
testing::FakeBundleInfo& bundleOf(AppModel& model) {
    return static_cast<testing::FakeBundleInfo&>(*model.services().bundle);
}

void configureEverything(AppModel& model) {
    testing::FakeBundleInfo& bundle = bundleOf(model);
    bundle.values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.tolvane.app";
    bundle.values[std::string(DeploymentConfiguration::supportURLKey)] = "https://tolvane.app/support";
    bundle.values[std::string(DeploymentConfiguration::privacyURLKey)] = "https://tolvane.app/privacy";
    bundle.values[std::string(DeploymentConfiguration::termsURLKey)] = "https://tolvane.app/terms";
    bundle.values[std::string(DeploymentConfiguration::updateFeedKey)] = "https://updates.tolvane.app/feed";
    bundle.values[std::string(DeploymentConfiguration::updateKeyKey)] = "c2lnbmluZy1rZXk=";
    bundle.values[std::string(DeploymentConfiguration::shortVersionKey)] = "1.4";
    bundle.values[std::string(DeploymentConfiguration::buildVersionKey)] = "212";
}

// The Account section alone, as the page shows it.
std::unique_ptr<QWidget> accountSection(AppModel& model) {
    // Set by canvasPage through its reference parameter, and used further down to place the
    // finished row on the page.
    QVBoxLayout* layout = nullptr;
    auto page = canvasPage(layout, QMargins(38, 28, 38, 36), 12);
    auto* column = new QWidget;
    column->setMaximumWidth(684);
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    inner->addWidget(new SectionTitle(QStringLiteral("Account")));
    auto* card = new SectionSurface;
    auto* panel = new AccountPanel(model);
    // MinimumExpanding makes the size hint the least height the panel accepts, so the layout may
    // stretch it but does not squeeze its contents.
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    card->contentLayout()->addWidget(panel);
    inner->addWidget(card);
    auto* row = new QHBoxLayout;
    // The column takes the width first, up to its limit of 684, and the stretch after it takes
    // what is left, which keeps the section at the left. With 924 px to share, the column gets 684
    // and the stretch 240.
    row->addWidget(column, 1);
    row->addStretch(0);
    layout->addLayout(row);
    // Takes up the spare height, so that the section stays at the top instead of being spread down
    // the page.
    layout->addStretch(1);
    return page;
}

using Build = std::function<std::unique_ptr<QWidget>(ScreenHost&)>;
using Prepare = std::function<void(QWidget&, ScreenHost&)>;

// For pictures whose third field is false; the two at the end of the list need true and are
// written out in full. An empty prepare means that the widget is photographed as build returned
// it.
ScreenCase screen(std::string name, Build build, Prepare prepare = {}) {
    return ScreenCase{std::move(name), std::move(build), false, std::move(prepare)};
}

// Every account state but "not configured" needs an account service, which this copy has not:
// those pictures say so in their names.
ScreenCase account(std::string name, std::function<AppModel&(ScreenHost&)> arrange, Prepare prepare = {}) {
    // The name is compared before the prefix is added: "not-configured" becomes
    // "account-not-configured", while "signed-out" becomes "cloud-account-signed-out". The arrange
    // function is captured by value because it runs long after this call has returned, and it runs
    // before the panel is constructed, so the panel starts in the arranged state.
    return screen((name == "not-configured" ? "account-" : "cloud-account-") + name,
                  [arrange](ScreenHost& host) { return accountSection(arrange(host)); }, std::move(prepare));
}

// Finds a field by its accessible name and types into the first visible match. Hidden fields are
// passed over, so the page must be on show, which is why this is called from prepare and not from
// build. When nothing matches, nothing is typed and no error is raised.
void typeInto(QWidget& root, const QString& name, const QString& text) {
    for (QLineEdit* field : root.findChildren<QLineEdit*>())
        if (field->accessibleName() == name && field->isVisible()) {
            // Key events take the same way as a user's typing, so validators apply and textEdited
            // is emitted, which setText would not do.
            QTest::keyClicks(field, text);
            return;
        }
}

// Clicks a segment, counted from 0, of the first picker with this accessible name. The segment is
// used at once, so the index must be one that the picker has. A picker that is not there leaves
// the page unchanged.
void pickSegment(QWidget& root, const QString& picker, int index) {
    for (SegmentedPicker* candidate : root.findChildren<SegmentedPicker*>())
        if (candidate->accessibleName() == picker) {
            candidate->segment(index)->click();
            return;
        }
}

// Sets the state on the host's model and returns that model, so an arrange function can be a
// single expression.
AppModel& withState(ScreenHost& host, CustomerAccountState state) {
    host.model().account().setAccountState(std::move(state));
    return host.model();
}

std::string longFailure() {
    // The markup makes it visible in the picture whether the text is shown literally or rendered.
    std::string text = "<img src=x> <b>not bold</b> ";
    // Whole sentences are added until the limit is reached, so the result runs past it: 28
    // characters at the start and 85 for each sentence give 878 after ten and 963 after eleven.
    while (text.size() < 900)
        text += "The authentication service refused the request because the workspace policy changed. ";
    return text;
}

// The widget must be a SettingsScreen, as the cast is unchecked. The bar's maximum depends on the
// layout, so this belongs in prepare. The product is cut to a whole number: a maximum of 999 at
// 0.45 gives 449. A page that fits without scrolling has a maximum of 0 and stays put.
void scrollTo(QWidget& widget, double fraction) {
    auto* page = static_cast<SettingsScreen*>(&widget);
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    bar->setValue(static_cast<int>(bar->maximum() * fraction));
}

// Only describes the pictures. No widget is made and no model touched until a case's build
// function is called with a host.
std::vector<ScreenCase> settingsScreens() {
    std::vector<ScreenCase> cases;

    cases.push_back(screen("page-top", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        return std::make_unique<SettingsScreen>(host.model());
    }));
    cases.push_back(screen(
        "page-middle",
        [](ScreenHost& host) -> std::unique_ptr<QWidget> {
            // Two default items are put in the model before the page is constructed, so the page
            // finds them from the start.
            host.model().localData().setRecoveryItems({RecoveryAudioItem{}, RecoveryAudioItem{}});
            return std::make_unique<SettingsScreen>(host.model());
        },
        [](QWidget& widget, ScreenHost&) { scrollTo(widget, 0.45); }));
    cases.push_back(screen(
        "page-bottom-links-none", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
            return std::make_unique<SettingsScreen>(host.model());
        },
        [](QWidget& widget, ScreenHost&) { scrollTo(widget, 1.0); }));
    cases.push_back(screen(
        // A copy with a cloud service, an update feed and every help link configured.
        "cloud-page-bottom-links-all",
        [](ScreenHost& host) -> std::unique_ptr<QWidget> {
            // The bundle is filled before the page is constructed, so the page can read the links
            // and versions while it is being built.
            configureEverything(host.model());
            return std::make_unique<SettingsScreen>(host.model());
        },
        [](QWidget& widget, ScreenHost&) { scrollTo(widget, 1.0); }));

    cases.push_back(account("restore-pending", [](ScreenHost&) -> AppModel& { return unstartedModel(); }));
    // The host's model is used just as it comes. The name must stay exactly this, since account()
    // compares it to choose the prefix.
    cases.push_back(account("not-configured", [](ScreenHost& host) -> AppModel& { return host.model(); }));
    cases.push_back(account("signed-out", [](ScreenHost& host) -> AppModel& {
        return withState(host, CustomerAccountState::signedOut());
    }));
    cases.push_back(account("every-method", [](ScreenHost&) -> AppModel& { return cloudModel(true); }));
    cases.push_back(account("no-method", [](ScreenHost&) -> AppModel& { return cloudModel(false); },
                            [](QWidget& widget, ScreenHost&) { pickSegment(widget, QStringLiteral("Code delivery"), 1); }));
    cases.push_back(account("failed-long", [](ScreenHost& host) -> AppModel& {
        return withState(host, CustomerAccountState::failed(longFailure()));
    }));
    cases.push_back(account(
        "sign-in-filled",
        [](ScreenHost& host) -> AppModel& { return withState(host, CustomerAccountState::signedOut()); },
        [](QWidget& widget, ScreenHost&) {
            typeInto(widget, QStringLiteral("Email"), QStringLiteral("ada@example.org"));
            typeInto(widget, QStringLiteral("Password"), QStringLiteral("correct horse battery"));
        }));
    cases.push_back(account(
        "sign-up",
        [](ScreenHost& host) -> AppModel& { return withState(host, CustomerAccountState::signedOut()); },
        [](QWidget& widget, ScreenHost&) {
            // The segment has to be picked first: the fields typed into below are those of the
            // form it brings up.
            pickSegment(widget, QStringLiteral("Account action"), 1);
            // Deletes at once whatever the switch left to deleteLater. Until then such a widget is
            // still found among the children, and the typing could go to the old form's Email
            // field.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            typeInto(widget, QStringLiteral("Email"), QStringLiteral("new@example.org"));
            typeInto(widget, QStringLiteral("Password"), QStringLiteral("short"));
        }));
    cases.push_back(account(
        "reset",
        [](ScreenHost& host) -> AppModel& { return withState(host, CustomerAccountState::signedOut()); },
        [](QWidget& widget, ScreenHost&) {
            pickSegment(widget, QStringLiteral("Account action"), 2);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            typeInto(widget, QStringLiteral("Email"), QStringLiteral("ada@example.org"));
        }));
    cases.push_back(account(
        "phone-cooldown",
        [](ScreenHost&) -> AppModel& {
            AppModel& model = cloudModel(true);
            // Set after cloudModel, which clears any cooldown. The end is counted from the model's
            // own clock, not the system's, so 75 seconds remain by the clock the model uses.
            model.preferences().setAccountChallengeCooldownUntil(model.services().wallClock->now() + 75s);
            return model;
        },
        [](QWidget& widget, ScreenHost&) {
            pickSegment(widget, QStringLiteral("Code delivery"), 1);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            typeInto(widget, QStringLiteral("Phone number"), QStringLiteral("+1 555 123 4567"));
        }));
    cases.push_back(account("authorizing", [](ScreenHost& host) -> AppModel& {
        return withState(host, CustomerAccountState::authorizing(SocialSignInProvider::google));
    }));
    cases.push_back(account("sending-code", [](ScreenHost& host) -> AppModel& {
        return withState(host, CustomerAccountState::sendingCode(AccountCodeDestination::phone("+15551234567")));
    }));
    cases.push_back(account("verifying", [](ScreenHost& host) -> AppModel& {
        return withState(host, CustomerAccountState::verifying());
    }));
    cases.push_back(account("code-sent-phone", [](ScreenHost& host) -> AppModel& {
        AppModel& model = host.model();
        // Set before the state and before the panel exists, so the panel is built with the full
        // minute still to run.
        model.preferences().setAccountChallengeCooldownUntil(model.services().wallClock->now() + 60s);
        return withState(host, CustomerAccountState::codeSent(AccountCodeDestination::phone("+15551234567")));
    }));
    // The code is typed with spaces between its pairs of digits, so the picture shows what the
    // field makes of them.
    cases.push_back(account(
        "code-sent-email",
        [](ScreenHost& host) -> AppModel& {
            return withState(host, CustomerAccountState::codeSent(AccountCodeDestination::email("ada@example.org")));
        },
        [](QWidget& widget, ScreenHost&) { typeInto(widget, QStringLiteral("Sign-in code"), QStringLiteral("12 34 56")); }));
    cases.push_back(account("awaiting-email", [](ScreenHost& host) -> AppModel& {
        return withState(host, CustomerAccountState::awaitingEmail(
                                   "Check your email for a confirmation link, then sign in. If an account already "
                                   "used that address, the email will say so."));
    }));
    cases.push_back(account("signed-in", [](ScreenHost& host) -> AppModel& {
        return withState(host, CustomerAccountState::signedIn({Uuid::random(), "ada.lovelace@analytical.example"}));
    }));
    cases.push_back(account("signed-in-no-email", [](ScreenHost& host) -> AppModel& {
        // The address is optional, and this picture covers an account that has none.
        return withState(host, CustomerAccountState::signedIn({Uuid::random(), std::nullopt}));
    }));

    // Only a signed-in account can be deleted, and this copy has no account service.
    ScreenCase confirmation{"cloud-delete-confirmation",
                            [](ScreenHost&) -> std::unique_ptr<QWidget> {
                                // A static function, so neither a page nor a signed-in model is
                                // needed, and making the widget deletes nothing.
                                return SettingsScreen::makeDeleteConfirmation();
                            },
                            true,
                            {}};
    cases.push_back(std::move(confirmation));
    ScreenCase credits{"credits-sheet",
                       [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                           // This page is never shown. It exists to supply the credits and is
                           // destroyed when the function returns, so the sheet must not hold on to
                           // anything inside it.
                           const SettingsScreen page(host.model());
                           return std::make_unique<CreditsSheet>(settings::creditsCaption(true), page.credits());
                       },
                       true,
                       {}};
    cases.push_back(std::move(credits));
    return cases;
}

// The variable exists for its initialiser, which registers the list under "settings" before main
// starts. The function itself is passed, not its result.
static const bool settingsScreensRegistered = registerScreens("settings", settingsScreens);

} // namespace
} // namespace tolvane::screens
