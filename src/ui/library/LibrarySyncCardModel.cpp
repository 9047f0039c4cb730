/*
 * Turns one snapshot of library sync into everything the sync card shows: symbol, tint, title,
 * detail sentences and controls. The short make() fetches the user's calendar and locale and hands
 * over to the long one, which does the work from its arguments. That one picks a base look from
 * the state's kind, then lets an absent account service or rejected items override it, and finally
 * collects the controls. The order matters, because later steps overwrite the title, symbol and
 * tint set by earlier ones. The texts of the controls and of the unlink confirmation are kept here
 * too.
 */
#include "ui/library/LibrarySyncCardModel.h"

#include <algorithm>
#include <memory>

#include <QStringList>

#include "ui/components/TimeOfDay.h"
#include "ui/components/UserLocale.h"

namespace tolvane::ui {

namespace {

using Case = LibrarySyncState::Case;

// Gives the ending for a regular noun: nothing for 1, "s" for every other count, so 0 reads "0
// items".
QString plural(std::int64_t count) {
    return count == 1 ? QString() : QStringLiteral("s");
}

// Gives the first sentence of the detail text. The state must carry the value its kind calls for,
// since it is read without a check: a date for synced, a count for waitingToSync and
// needsAttention, a message for failed.
QString baseText(const LibrarySyncState& state, const icu::Calendar& calendar, const icu::Locale& locale) {
    switch (state.kind()) {
    case Case::synced:
        return QStringLiteral("Last checked ") +
               QString::fromStdString(TimeFormatter(calendar, locale).format(*state.date())) +
               QStringLiteral(".");
    case Case::waitingToSync: {
        // The noun and the verb change together: 1 gives "1 library change is queued", 3 gives "3
        // library changes are queued".
        const std::int64_t n = *state.count();
        return QString::number(n) + QStringLiteral(" library change") +
               (n == 1 ? QStringLiteral(" is") : QStringLiteral("s are")) +
               QStringLiteral(" queued for the next sync pass.");
    }
    case Case::needsAttention: {
        const std::int64_t n = *state.count();
        return QStringLiteral("Nothing was overwritten. Choose between your version and the cloud version for ") +
               QString::number(n) + QStringLiteral(" item") + plural(n) + QStringLiteral(".");
    }
    case Case::failed: {
        // Only the copy used for the search is lowercased, so the searched phrase must itself stay
        // in lower case, and any other message is shown with its own capitals.
        const QString message = QString::fromStdString(*state.message());
        // The broker answers 404 while the library endpoint is not deployed; that is not
        // the user's problem, so it gets a calm sentence instead of the raw status.
        if (message.toLower().contains(QStringLiteral("broker returned 404")))
            return QStringLiteral("Cloud library sync is not connected yet. Your dictionary, snippets, and voices "
                                  "are still encrypted and available on this computer.");
        return message;
    }
    case Case::signedOut:
        return QStringLiteral(
            "Your library stays encrypted on this computer. Sign in to keep it consistent across devices.");
    case Case::idle:
        return QStringLiteral("Dictionary entries, snippets, and voices are ready.");
    case Case::syncing:
        return QStringLiteral("Comparing revisions without uploading dictation history or surrounding context.");
    case Case::accountMismatch:
        return QStringLiteral("Sign back into the previous account, or unlink its synced library from this computer "
                              "before using another account.");
    }
    // Reached only by a value that none of the cases names. The switch has no default, so a
    // compiler can warn when a new kind is left out.
    return {};
}

} // namespace

bool LibrarySyncCardModel::shows(LibrarySyncControl control) const {
    return std::find(controls.begin(), controls.end(), control) != controls.end();
}

LibrarySyncCardModel LibrarySyncCardModel::make(const LibrarySyncCardInput& input) {
    // The calendar has to live until the other make() returns. The card holds only finished
    // strings and enum values, so nothing in it refers back to the calendar.
    const std::unique_ptr<icu::Calendar> calendar = userCalendar();
    return make(input, *calendar, userIcuLocale());
}

// Runs the card's rules. For example, a synced state with 2 rejected items starts with the success
// look, is turned to the warning look, and ends with keepLocal and tryAgain but without syncNow.
LibrarySyncCardModel LibrarySyncCardModel::make(const LibrarySyncCardInput& input,
                                                const icu::Calendar& calendar, const icu::Locale& locale) {
    LibrarySyncCardModel card;
    const Case kind = input.state.kind();
    switch (kind) {
    case Case::synced:
    case Case::idle:
        card.symbol = QStringLiteral("checkmark.icloud");
        card.tint = LibrarySyncTint::success;
        break;
    case Case::waitingToSync:
    case Case::syncing:
        card.symbol = QStringLiteral("arrow.triangle.2.circlepath");
        card.tint = LibrarySyncTint::info;
        break;
    case Case::needsAttention:
    case Case::failed:
    case Case::accountMismatch:
        card.symbol = QStringLiteral("exclamationmark.arrow.triangle.2.circlepath");
        card.tint = LibrarySyncTint::warning;
        break;
    case Case::signedOut:
        card.symbol = QStringLiteral("icloud.slash");
        card.tint = LibrarySyncTint::inkTertiary;
        break;
    }
    card.title = QString::fromStdString(input.state.statusText());
    // True only when the user is signed out and there is no account service. It replaces the title
    // and detail below and also holds back the account button.
    const bool nothingToSignInTo = kind == Case::signedOut && !input.accountServiceConfigured;
    QStringList parts{baseText(input.state, calendar, locale)};
    if (nothingToSignInTo) {
        // One short reason: the whole of it is told once, in Settings under Tolvane cloud.
        card.title = QStringLiteral("On this computer only");
        // Replaces the list rather than adding to it, so parts still has exactly one entry and
        // front() below stays valid.
        parts = {QStringLiteral("This copy of Tolvane has no cloud to sync with.")};
    }
    // Items the workspace turned away are not up to date, whatever the last pass said.
    if (input.rejectedCount > 0 && (kind == Case::synced || kind == Case::idle)) {
        // The title is borrowed from a failed state, so rejected items and a failed pass are
        // announced alike. Other kinds keep their own title and look even when items were
        // rejected.
        card.title = QString::fromStdString(LibrarySyncState::failed("").statusText());
        card.symbol = QStringLiteral("exclamationmark.arrow.triangle.2.circlepath");
        card.tint = LibrarySyncTint::warning;
    }
    if (input.rejectedCount > 0 && input.rejectedMessage) {
        const QString rejected = QString::fromStdString(*input.rejectedMessage);
        // The base sentence may already quote the same message, as a failed state can, and it
        // should not be read twice.
        if (!parts.front().contains(rejected))
            parts.append(rejected);
    }
    // While signed out or syncing, the notice's text is left out and the detail keeps to the state
    // itself.
    if (input.notice && kind != Case::signedOut && kind != Case::syncing)
        parts.append(QString::fromStdString(*input.notice));
    card.detailText = parts.join(QLatin1Char(' '));

    // Controls are added in the order of the enum. These first ones depend on the input's flags
    // and counts and can appear with any kind of state; the switch below then adds at most one
    // that depends on the kind.
    if (input.hasConflicts)
        card.controls.push_back(LibrarySyncControl::reviewVersions);
    if (input.rejectedCount > 0) {
        card.controls.push_back(LibrarySyncControl::keepLocal);
        card.controls.push_back(LibrarySyncControl::tryAgain);
    }
    if (input.notice)
        card.controls.push_back(LibrarySyncControl::dismissNotice);
    switch (kind) {
    case Case::signedOut:
        if (!nothingToSignInTo)
            card.controls.push_back(LibrarySyncControl::account);
        break;
    case Case::syncing:
        card.controls.push_back(LibrarySyncControl::progress);
        break;
    case Case::accountMismatch:
        card.controls.push_back(LibrarySyncControl::unlink);
        break;
    default:
        // Covers synced, idle, waitingToSync, needsAttention and failed. With rejected items
        // tryAgain is already on the card and takes the place of syncNow.
        if (input.rejectedCount == 0)
            card.controls.push_back(LibrarySyncControl::syncNow);
        break;
    }
    return card;
}

// Also names the progress indicator, which has no visible caption and uses the text as its
// accessible name.
QString LibrarySyncCardModel::controlTitle(LibrarySyncControl control) {
    switch (control) {
    case LibrarySyncControl::reviewVersions:
        return QStringLiteral("Review versions");
    case LibrarySyncControl::keepLocal:
        return QStringLiteral("Keep on this computer");
    case LibrarySyncControl::tryAgain:
        return QStringLiteral("Try again");
    case LibrarySyncControl::dismissNotice:
        return QStringLiteral("Dismiss notice");
    case LibrarySyncControl::account:
        return QStringLiteral("Account");
    case LibrarySyncControl::progress:
        return QStringLiteral("Syncing");
    case LibrarySyncControl::unlink:
        return QStringLiteral("Unlink this computer");
    case LibrarySyncControl::syncNow:
        return QStringLiteral("Sync now");
    }
    return {};
}

QString unlinkAlertTitle() {
    return QStringLiteral("Remove the previous account's library from this computer?");
}

QString unlinkAlertMessage() {
    return QStringLiteral("This removes synced dictionary entries, snippets, and voices associated with the "
                          "previous account from this computer. It does not remove dictation history. Tolvane will "
                          "then sync the account that is currently signed in.");
}

} // namespace tolvane::ui
