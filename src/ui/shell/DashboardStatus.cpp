#include "ui/shell/DashboardStatus.h"

#include "app/AppModel.h"
#include "dictation/DictationController.h"
#include "storage/CryptoVault.h"
#include "storage/KeyCache.h"
#include "storage/LocalStore.h"

namespace tolvane::ui {

namespace {
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

bool showsSignIn(const QStringList& arguments, bool continuedOffline, bool accountServiceConfigured,
                 const CustomerAccountState& account) {
    if (arguments.contains(QLatin1String(previewSignInArgument)))
        return true;
    if (continuedOffline || !accountServiceConfigured)
        return false;
    return account.kind() != CustomerAccountState::Case::signedIn;
}

DashboardScreen dashboardScreen(bool onboardingPresented, bool showsSignIn) {
    if (onboardingPresented)
        return DashboardScreen::onboarding;
    return showsSignIn ? DashboardScreen::signIn : DashboardScreen::workbench;
}

DashboardNotices dashboardNotices(bool requiredPermissionsGranted, const std::optional<std::string>& dictationNotice,
                                  const std::optional<std::string>& startupIssue, DashboardNotice::Source newest,
                                  const std::optional<std::string>& takesNotSafe,
                                  const std::optional<std::string>& lastingIssue) {
    DashboardNotices notices;
    // The session's own store, or a standing danger to every take, outlives any notice of a take.
    if (lastingIssue)
        notices.lasting = DashboardNotice{DashboardNotice::Source::startupIssue, fromUtf8(*lastingIssue), false};
    else if (takesNotSafe)
        notices.lasting = DashboardNotice{DashboardNotice::Source::takesNotSafe, fromUtf8(*takesNotSafe), false};
    const std::optional<std::string>& passingIssue = startupIssue;
    const bool startupIssueIsNewer = passingIssue && newest == DashboardNotice::Source::startupIssue;
    if (requiredPermissionsGranted && dictationNotice && !startupIssueIsNewer) {
        // A recording held in memory because its sealing failed: the notice that says so
        // carries the retry, which it hides from any other notice while it shows.
        const bool retry = dictationNotice->find(heldRecordingPhrase) != std::string::npos;
        notices.passing = DashboardNotice{DashboardNotice::Source::dictation, fromUtf8(*dictationNotice), retry};
    } else if (passingIssue) {
        const bool retry = std::string_view(*passingIssue).starts_with(historyReadFailurePrefix);
        notices.passing = DashboardNotice{DashboardNotice::Source::startupIssue, fromUtf8(*passingIssue), retry};
    }
    return notices;
}

bool pillShownOnPlatform(const QString& platformName) {
    return !platformName.startsWith(QLatin1String("wayland"));
}

StatusRowContent statusRowContent(const Readiness& readiness, ModifierShortcut everydayShortcut, bool pillShown,
                                  bool waylandSession, bool historyPaused) {
    StatusRowContent content;
    content.ready = readiness.ready();
    content.text = !content.ready                   ? fromUtf8(readiness.title)
                   : pillShown && !waylandSession ? QStringLiteral("Ready everywhere")
                                                    : QStringLiteral("Ready");
    content.remedy = fromUtf8(readiness.remedy);
    if (content.ready) {
        QStringList why;
        if (!pillShown)
            why << QStringLiteral("No recording pill shows in this session; the sounds and the notices tell how "
                                  "each dictation ends.");
        if (waylandSession)
            why << QStringLiteral(
                "In a window that hides its fields from Tolvane, your text waits on the clipboard: "
                "press Ctrl+V (Ctrl+Shift+V in a terminal).");
        if (!why.isEmpty())
            content.remedy = why.join(QLatin1Char(' '));
    }
    // Dictation goes on; what the user must know is that History is not keeping up.
    if (content.ready && historyPaused) {
        content.ready = false;
        content.text = QStringLiteral("History paused");
        content.remedy = fromUtf8(Take::heldRowSentence);
    }
    content.shortcutLabel = fromUtf8(shortcutLabel(everydayShortcut)).remove(QStringLiteral("Hold "));
    return content;
}

void retryLocalData(AppModel& model) {
    const CryptoVault& vault = model.store().vault();
    // An in-memory vault never asked the secret store, so it has no failure to forget.
    if (!vault.isInMemory())
        vault.keyCache().clearFailures();
    model.dismissPassingIssue();
    model.localData().refreshLocalData(0, false);
    model.localData().refreshHistory(0);
    // A recording held in memory is sealed at once, the secret store asked off the event loop.
    model.dictation().recovery().startRecoveryRetryLoop(true);
}

} // namespace tolvane::ui
