// The program's dialogs: the quit alert, the update check's reports (in a copy with an update
// feed), the launch failure and the speech consent question.

#include "screens/ScreenCatalog.h"
#include "support/FakeExternalBrowser.h"
#include "ui/components/AlertDialog.h"
#include "ui/shell/QuitAlert.h"
#include "ui/shell/SystemDialogs.h"
#include "ui/shell/UpdateController.h"

namespace tolvane::screens {

namespace {

// Fills in a finished check result and has the real controller turn it into a dialog, so no feed
// is asked. The browser is a fake and the callback does nothing, which keeps a pressed button from
// leaving the test. The installed version is always 1.2.0, so messages that name it must say the
// same.
std::unique_ptr<QWidget> updateReport(UpdateCheckResult::Outcome outcome, std::string message,
                                      std::optional<std::string> url = std::nullopt) {
    UpdateCheckResult result;
    result.outcome = outcome;
    result.currentVersion = "1.2.0";
    result.message = std::move(message);
    result.downloadURL = std::move(url);
    return ui::UpdateController::makeResultDialog(result, std::make_shared<testing::FakeExternalBrowser>(), [] {});
}

std::vector<ScreenCase> windowScreens() {
    std::vector<ScreenCase> cases;
    // The alert takes the number of dictations as a ready phrase, already in the singular here.
    cases.push_back({"quit-alert",
                     [](ScreenHost&) -> std::unique_ptr<QWidget> { return ui::makeQuitAlert(nullptr, "1 dictation"); },
                     true,
                     {}});
    cases.push_back({"update-feed-current",
                     [](ScreenHost&) {
                         return updateReport(UpdateCheckResult::Outcome::upToDate,
                                             "Tolvane 1.2.0 is the newest version.");
                     },
                     true,
                     {}});
    // The only report with a download address; the other two leave it as std::nullopt, so this one
    // shows what the dialog does with an address.
    cases.push_back({"update-feed-available",
                     [](ScreenHost&) {
                         return updateReport(UpdateCheckResult::Outcome::updateAvailable,
                                             "Tolvane 1.3.0 is available; you have 1.2.0.",
                                             "https://tolvane.example/download/1.3.0");
                     },
                     true,
                     {}});
    // The reason reaches the user through the message alone, so a full sentence is used to show
    // how it wraps.
    cases.push_back({"update-feed-failed",
                     [](ScreenHost&) {
                         return updateReport(UpdateCheckResult::Outcome::failed,
                                             "The update feed could not be reached: the host was not found.");
                     },
                     true,
                     {}});
    // The text is passed in directly; no storage has to fail for this picture.
    cases.push_back({"launch-failure",
                     [](ScreenHost&) -> std::unique_ptr<QWidget> {
                         return ui::makeLaunchFailure(QStringLiteral(
                             "Local storage could not open: the data folder is not writable."));
                     },
                     true,
                     {}});
    // Builds the question without a prompt object, so nothing waits for an answer while it is
    // pictured.
    cases.push_back(
        {"consent-question",
         [](ScreenHost&) -> std::unique_ptr<QWidget> { return ui::DialogConsentPrompt::makeQuestion(); },
         true,
         {}});
    return cases;
}

} // namespace

// Runs during static initialisation and hands over the function, so no dialog is made before the
// application exists.
static const bool windowScreensRegistered = registerScreens("window", windowScreens);

} // namespace tolvane::screens
