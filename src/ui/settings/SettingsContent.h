#pragma once

#include <vector>

#include <QString>
#include <QUrl>

#include "app/AppModel.h"
#include "model/CleanupLevel.h"

namespace tolvane {
class AppPreferences;
class BundleInfo;
struct BuildInfo;
} // namespace tolvane

namespace tolvane::ui::settings {

// What the settings page shows that is worked out rather than fixed: each is asked again at
// every redraw, so a value changed elsewhere shows at once.

QString everydayShortcutDetail(CleanupLevel level);

// Which lanes this copy cannot serve and so listen to no key, one sentence each: a fact of the
// copy, not a fault; empty when it serves them all.
QString offShortcutsNote(const AppModel& model);
// Which of the other lanes sit on a key this computer cannot deliver, one sentence each with
// the reason; empty when every lane can be pressed (or the monitor cannot tell).
QString unpressableShortcutsNote(const AppModel& model);

// What the paste fallback does in this session: a Wayland compositor takes no synthetic
// paste into its own windows, so there the text is left on the clipboard for the user, as it
// is wherever no paste of ours can reach.
QString fallbackInsertionText(bool waylandSession);

enum class Tone { ready, warning, neutral };
struct Status {
    QString text;
    Tone tone;
    bool operator==(const Status&) const = default;
};

// "Configured" only for a deployment whose broker address is https with a host; otherwise a
// neutral "Not configured", and the row's detail says in one sentence what that means.
Status cloudStatus(const BundleInfo& bundle);
QString cloudDetail(const BundleInfo& bundle);

struct Link {
    QString title;
    QUrl url;
    bool operator==(const Link&) const = default;
};
// Support, privacy and terms, each only when its own address passes validation. A copy with
// none of them shows no "Help and legal" section at all.
std::vector<Link> helpLinks(const BundleInfo& bundle);

struct Diagnostics {
    QString version;
    QString target;
    QString sandbox;
    QString speech;
    QString cleanup;
    bool updateFeedConfigured = false;
};
// "0.1.0 (v0.1.0-12-gabc1234)": the deployment's version where it names one, else this build's.
QString versionText(const BundleInfo& bundle, const BuildInfo& build);
// The speech and polish names fall back to the first production model for an unknown id.
Diagnostics diagnostics(const BundleInfo& bundle, const AppPreferences& preferences);
// "Linux · x86-64": the architecture this build was made for.
QString buildTarget();

// Where the transcript key is kept, by the secret store the program opened.
QString transcriptFieldsText(SecretStoreKind kind);

// The acknowledgement caption (naming the Whisper model where its runtime is installed) and one
// credit per library linked into the program; the Whisper runtime's own credits are
// whisperRuntimeCredits (RuntimeCredits.h).
QString creditsCaption(bool whisperInstalled);
// The button that opens the sheet of every credit: "Credits and licenses (42)".
QString creditsButtonTitle(std::size_t count);
const std::vector<Link>& credits();

// The delete confirmation's texts.
inline const QString deleteTitle = QStringLiteral("Delete your Tolvane cloud account?");
QString deleteMessage();
inline const QString deleteButton = QStringLiteral("Delete account");

} // namespace tolvane::ui::settings
