#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QStringList>

#include "app/ModifierShortcut.h"
#include "app/Readiness.h"
#include "cloud/AccountTypes.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// What fills the dashboard window.
enum class DashboardScreen { onboarding, signIn, workbench };

// The argument that keeps the sign-in screen up whatever the account does (a design preview).
inline constexpr auto previewSignInArgument = "--preview-sign-in";

// The sign-in screen shows with the preview argument; otherwise until the user continues
// offline in this process or while the account is anything but signed in. A copy whose
// deployment configures no account service has nothing to sign in to, so it never stops the
// user at the gate.
bool showsSignIn(const QStringList& arguments, bool continuedOffline, bool accountServiceConfigured,
                 const CustomerAccountState& account);
// Onboarding comes first, whatever the account; then sign-in; then the workbench.
DashboardScreen dashboardScreen(bool onboardingPresented, bool showsSignIn);

// A notice above the page, and what closing it does.
struct DashboardNotice {
    enum class Source { dictation, startupIssue, takesNotSafe };
    Source source;
    QString text;
    // "Try again" is offered for a failed read of the local history and for a recording held
    // in memory because it could not be sealed yet.
    bool offersRetry = false;

    bool operator==(const DashboardNotice&) const = default;
};

inline constexpr auto historyReadFailurePrefix = "Local history could not be read:";
// Every notice about a recording held in memory until it can be sealed says this.
inline constexpr auto heldRecordingPhrase = "saving will retry";
inline constexpr auto retryTitle = "Try again";

// The notices above the page. A lasting condition (the session runs on temporary memory, takes
// are not safe against a crash) keeps a line of its own for as long as it lasts (`lasting`);
// the passing notices show in the line under it (`passing`), each replacing the last, and never
// take the lasting one's place.
struct DashboardNotices {
    std::optional<DashboardNotice> lasting;
    std::optional<DashboardNotice> passing;

    bool operator==(const DashboardNotices&) const = default;
};

// The passing line: while the required permissions are granted the newer of the dictation
// notice and the startup issue shows (the other waits until it is closed), so a refusal just
// made is never hidden under an older notice; otherwise the startup issue shows and the
// dictation notice waits. The lasting line: a lasting startup issue (`lastingIssue`, the session
// kept in memory), else that takes are not safe against a crash (`takesNotSafe`).
DashboardNotices dashboardNotices(bool requiredPermissionsGranted, const std::optional<std::string>& dictationNotice,
                                  const std::optional<std::string>& startupIssue,
                                  DashboardNotice::Source newest = DashboardNotice::Source::dictation,
                                  const std::optional<std::string>& takesNotSafe = std::nullopt,
                                  const std::optional<std::string>& lastingIssue = std::nullopt);

// The row above Settings in the sidebar's footer.
struct StatusRowContent {
    bool ready = false; // success dot when ready, warning dot otherwise
    QString text;
    QString shortcutLabel;
    // What to do when not ready; shown on hover and read with the row.
    QString remedy;

    bool operator==(const StatusRowContent&) const = default;
};

// "Ready everywhere", or what is in the way, from the model's one readiness answer. Where no
// recording pill can show (Qt on Wayland itself), or in a Wayland session, where a window that
// hides its fields gets the text on the clipboard rather than in the field, a ready row says
// only "Ready", and why. While dictations wait in memory for the database (`historyPaused`),
// a ready row says "History paused", and why.
StatusRowContent statusRowContent(const Readiness& readiness, ModifierShortcut everydayShortcut,
                                  bool pillShown = true, bool waylandSession = false, bool historyPaused = false);
// Whether this session shows the recording pill: not with Qt on Wayland itself, where any
// window of ours would take the focus from the field.
bool pillShownOnPlatform(const QString& platformName);

// "Try again" on the history-read notice and on a held recording's notice: lets the key vault
// ask the secret store again after a refused or cancelled unlock, clears the notice, reloads
// local data and history, and seals a recording held in memory at once. The reloads run as the
// model's own tasks; a new failure raises the notice again.
void retryLocalData(AppModel& model);

} // namespace tolvane::ui
