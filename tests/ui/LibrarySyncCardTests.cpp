/*
 * Checks what the library sync card says and offers for each state, without opening a window. A
 * table feeds sync states, conflict flags, rejected counts and messages into
 * `LibrarySyncCardModel::make` and compares the symbol, tint, title, detail and controls that come
 * out. Further tests tie the card's time of day to the one in the history listing, fix the wording
 * of some controls and check that a long detail text is cut to two lines. Time zone and locale are
 * passed in, so the expected times do not depend on the machine's settings.
 */
#include "ui/history/HistoryListing.h"
#include "ui/library/LibrarySyncCardModel.h"
#include "ui/library/LibraryWidgets.h"

#include <gtest/gtest.h>

#include <chrono>

#include <unicode/gregocal.h>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

using Control = LibrarySyncControl;
using Tint = LibrarySyncTint;

const QString synced = QStringLiteral("checkmark.icloud");
// Shared by the queued and the syncing states, which differ in title and controls but not in
// symbol or tint.
const QString circle = QStringLiteral("arrow.triangle.2.circlepath");
const QString attention = QStringLiteral("exclamationmark.arrow.triangle.2.circlepath");
const QString cloudSlash = QStringLiteral("icloud.slash");
// Replaces the raw failure text when the broker answered 404. The match ignores case but needs the
// broker named: "BROKER RETURNED 404." is replaced, while "Server returned 404" is shown as it is.
const QString notConnected = QStringLiteral("Cloud library sync is not connected yet. Your dictionary, snippets, and "
                                            "voices are still encrypted and available on this computer.");

// One row of the table: the input and everything the card should show for it. `controls` is in
// display order, because the vectors are compared element by element.
struct CardCase {
    const char* name;
    LibrarySyncCardInput input;
    QString symbol;
    Tint tint;
    QString title;
    QString detail;
    std::vector<Control> controls;
};

// Lets a case name only what differs from a plain state with no conflicts, rejections or notice.
// The values are passed by position, so their order here has to match `LibrarySyncCardInput`.
// `accountServiceConfigured` is not a parameter and keeps its default.
LibrarySyncCardInput with(LibrarySyncState state, bool conflicts = false, int rejected = 0,
                          std::optional<std::string> rejectedMessage = std::nullopt,
                          std::optional<std::string> notice = std::nullopt) {
    return {std::move(state), conflicts, rejected, std::move(rejectedMessage), std::move(notice)};
}

// 14:05 UTC on a fixed day, shown in a 24-hour locale so the expected text is unambiguous.
Date fivePastTwo() {
    // 1,700,000,000 % 86,400 is 80,000, and taking it away leaves 1,699,920,000, a midnight in
    // UTC. Adding 50,400 and 300 seconds gives 14:05.
    return Date{} + std::chrono::seconds(1'700'000'000 - 1'700'000'000 % 86400 + 14 * 3600 + 5 * 60);
}

// The calendar supplies the time zone in which an instant is written out. ICU answers an unknown
// zone name with a GMT-like zone instead of an error, so names passed here must be spelled
// exactly.
std::unique_ptr<icu::Calendar> calendarIn(const char* zone) {
    UErrorCode status = U_ZERO_ERROR;
    // The ICU calendar takes ownership of the zone returned by `createTimeZone`, so it is not
    // deleted here.
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone(zone), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// The detail starts with the state's own sentence. A rejection message follows if the rejected
// count is above zero and the text is not there already: "Too long." twice is shown once. A notice
// comes last, but is left out of the text while syncing or signed out, though its dismiss control
// stays. With a synced or failed state, a rejected count above zero also forces the warning look,
// even without a message.
TEST(LibrarySyncCard, EachMomentShowsItsSymbolTitleDetailAndControls) {
    // Controls keep a fixed order: review versions, keep local, try again, dismiss notice, then
    // the state's own control such as sync, progress, account or unlink. Where a synced or failed
    // state has rejected entries, keep local and try again take the place of sync now.
    const std::vector<CardCase> cases{
        {"synced",
         with(LibrarySyncState::synced(fivePastTwo())),
         synced,
         Tint::success,
         "Up to date",
         "Last checked 14:05.",
         {Control::syncNow}},
        {"synced with conflicts",
         with(LibrarySyncState::synced(fivePastTwo()), true),
         synced,
         Tint::success,
         "Up to date",
         "Last checked 14:05.",
         {Control::reviewVersions, Control::syncNow}},
        {"idle",
         with(LibrarySyncState::idle()),
         synced,
         Tint::success,
         "Ready to sync",
         "Dictionary entries, snippets, and voices are ready.",
         {Control::syncNow}},
        {"one queued",
         with(LibrarySyncState::waitingToSync(1)),
         circle,
         Tint::info,
         "Finishing sync",
         "1 library change is queued for the next sync pass.",
         {Control::syncNow}},
        {"three queued",
         with(LibrarySyncState::waitingToSync(3)),
         circle,
         Tint::info,
         "Finishing sync",
         "3 library changes are queued for the next sync pass.",
         {Control::syncNow}},
        {"syncing",
         with(LibrarySyncState::syncing()),
         circle,
         Tint::info,
         "Syncing\u2026",
         "Comparing revisions without uploading dictation history or surrounding context.",
         {Control::progress}},
        {"one conflict",
         with(LibrarySyncState::needsAttention(1), true),
         attention,
         Tint::warning,
         "1 conflict to review",
         "Nothing was overwritten. Choose between your version and the cloud version for 1 item.",
         {Control::reviewVersions, Control::syncNow}},
        {"two conflicts",
         with(LibrarySyncState::needsAttention(2), true),
         attention,
         Tint::warning,
         "2 conflicts to review",
         "Nothing was overwritten. Choose between your version and the cloud version for 2 items.",
         {Control::reviewVersions, Control::syncNow}},
        {"failed",
         with(LibrarySyncState::failed("The network connection was lost.")),
         attention,
         Tint::warning,
         "Sync needs attention",
         "The network connection was lost.",
         {Control::syncNow}},
        {"404",
         with(LibrarySyncState::failed("Library sync failed: Broker returned 404")),
         attention,
         Tint::warning,
         "Sync needs attention",
         notConnected,
         {Control::syncNow}},
        {"404 in capitals",
         with(LibrarySyncState::failed("BROKER RETURNED 404.")),
         attention,
         Tint::warning,
         "Sync needs attention",
         notConnected,
         {Control::syncNow}},
        {"404 without the broker",
         with(LibrarySyncState::failed("Server returned 404")),
         attention,
         Tint::warning,
         "Sync needs attention",
         "Server returned 404",
         {Control::syncNow}},
        {"rejected, same message once",
         with(LibrarySyncState::failed("Too long."), false, 1, "Too long."),
         attention,
         Tint::warning,
         "Sync needs attention",
         "Too long.",
         {Control::keepLocal, Control::tryAgain}},
        {"rejected, another message follows",
         with(LibrarySyncState::failed("Too long."), false, 2, "Not allowed in this workspace."),
         attention,
         Tint::warning,
         "Sync needs attention",
         "Too long. Not allowed in this workspace.",
         {Control::keepLocal, Control::tryAgain}},
        // A pass that finished with entries turned away is not "Up to date".
        {"rejected without a message",
         with(LibrarySyncState::synced(fivePastTwo()), false, 1),
         attention,
         Tint::warning,
         "Sync needs attention",
         "Last checked 14:05.",
         {Control::keepLocal, Control::tryAgain}},
        {"synced beside a rejected entry",
         with(LibrarySyncState::synced(fivePastTwo()), false, 1,
              "This entry is longer than the workspace allows."),
         attention,
         Tint::warning,
         "Sync needs attention",
         "Last checked 14:05. This entry is longer than the workspace allows.",
         {Control::keepLocal, Control::tryAgain}},
        {"signed out in a copy with no account service",
         [] {
             // Built in a lambda that is called on the spot, because `with` has no parameter for
             // the account service flag.
             LibrarySyncCardInput input = with(LibrarySyncState::signedOut());
             // With no account service there is nothing to sign in to, so the card offers no
             // controls and its title differs from the usual signed-out one.
             input.accountServiceConfigured = false;
             return input;
         }(),
         cloudSlash,
         Tint::inkTertiary,
         "On this computer only",
         "This copy of Tolvane has no cloud to sync with.",
         {}},
        {"a message without rejected changes",
         with(LibrarySyncState::idle(), false, 0, "Old refusal."),
         synced,
         Tint::success,
         "Ready to sync",
         "Dictionary entries, snippets, and voices are ready.",
         {Control::syncNow}},
        {"signed out, notice left out",
         with(LibrarySyncState::signedOut(), false, 1, "Refused.", "Library moved."),
         cloudSlash,
         Tint::inkTertiary,
         "Sign in to sync",
         "Your library stays encrypted on this computer. Sign in to keep it consistent across devices. "
         "Refused.",
         {Control::keepLocal, Control::tryAgain, Control::dismissNotice, Control::account}},
        {"syncing, notice left out",
         with(LibrarySyncState::syncing(), false, 0, std::nullopt, "Library moved."),
         circle,
         Tint::info,
         "Syncing\u2026",
         "Comparing revisions without uploading dictation history or surrounding context.",
         {Control::dismissNotice, Control::progress}},
        {"idle with a notice",
         with(LibrarySyncState::idle(), false, 0, std::nullopt, "Two entries were merged."),
         synced,
         Tint::success,
         "Ready to sync",
         "Dictionary entries, snippets, and voices are ready. Two entries were merged.",
         {Control::dismissNotice, Control::syncNow}},
        {"another account",
         with(LibrarySyncState::accountMismatch(), true, 1, "Refused."),
         attention,
         Tint::warning,
         "This computer is linked to another account",
         "Sign back into the previous account, or unlink its synced library from this computer before using "
         "another "
         "account. Refused.",
         {Control::reviewVersions, Control::keepLocal, Control::tryAgain, Control::unlink}},
    };
    for (const auto& c : cases) {
        // Adds the case name to each failure below, since the expectations alone do not say which
        // row of the table they belong to.
        SCOPED_TRACE(c.name);
        // The German locale affects only how the time is written; the sentences stay English. The
        // temporary calendar lives until this statement ends, which covers the whole call to
        // `make`.
        const auto card = LibrarySyncCardModel::make(c.input, *calendarIn("UTC"), icu::Locale("de_DE"));
        EXPECT_EQ(card.symbol, c.symbol);
        EXPECT_EQ(card.tint, c.tint);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.detailText, c.detail);
        EXPECT_EQ(card.controls, c.controls);
    }
}

// Formats one instant through both the history listing and the card and expects the same text, so
// no clock format is spelled out here. A change to either formatter has to be made in both.
TEST(LibrarySyncCard, TheLastPassReadsAsHistoryWritesTheSameInstant) {
    struct Case {
        const char* locale;
        const char* zone;
    };
    // Locales that write a time of day differently, each in a zone away from UTC.
    const std::vector<Case> cases{
        {"en_US", "America/New_York"}, {"en_AU", "Asia/Tokyo"}, {"de_DE", "Europe/Berlin"}};
    // This is 15:12 UTC: 10:12 in New York, 16:12 in Berlin and 00:12 on the next day in Tokyo. A
    // formatter that ignored the calendar's zone would give a different time in all three.
    const Date instant = fivePastTwo() + std::chrono::minutes(67);
    DictationResult result;
    result.createdAt = instant;
    result.finalText = "hello";
    const std::vector<DictationResult> history{result};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const auto calendar = calendarIn(c.zone);
        const icu::Locale locale(c.locale);
        const history::Listing listing = history::makeListing(history, instant, *calendar, locale);
        // One dictation yields two listing items, and its row is the second. The check has to stop
        // the test, because `items[1]` is read next.
        ASSERT_EQ(listing.items.size(), 2u);
        const QString historyTime = listing.items[1].row.time;
        // Rules out an empty time, which could otherwise match a card that also failed to write
        // one.
        ASSERT_FALSE(historyTime.isEmpty());
        const auto card =
            LibrarySyncCardModel::make(with(LibrarySyncState::synced(instant)), *calendar, locale);
        EXPECT_EQ(card.detailText, QStringLiteral("Last checked ") + historyTime + QStringLiteral("."));
    }
}

// Pins the exact wording, so a change of text in the model or the alert has to be repeated here.
TEST(LibrarySyncCard, ControlsSayThisComputer) {
    EXPECT_EQ(LibrarySyncCardModel::controlTitle(Control::keepLocal), "Keep on this computer");
    EXPECT_EQ(LibrarySyncCardModel::controlTitle(Control::unlink), "Unlink this computer");
    EXPECT_EQ(unlinkAlertTitle(), "Remove the previous account's library from this computer?");
}

// Sixty words need far more than two lines at 240 pixels, so the label has to drop text and end
// its last line with an ellipsis.
TEST(LibrarySyncCard, TheDetailLineStopsAfterTwoLines) {
    ClampedLabel label(QFont(), QColor(Qt::black), 2);
    // `visibleLines` takes no width, so the label is given one first, the same 240 that is passed
    // to `heightForWidth` below.
    label.resize(240, 100);
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    label.setText(text);
    const QStringList lines = label.visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("\u2026")));
    // The height is that of the two lines kept, not of the full text. It is measured with the
    // label's own font, so the check does not depend on which default font is installed.
    EXPECT_EQ(label.heightForWidth(240), 2 * QFontMetrics(label.font()).lineSpacing());

    // Setting a new text must drop the earlier lines. One that fits is returned whole, as a single
    // line with no ellipsis.
    label.setText(QStringLiteral("Short."));
    EXPECT_EQ(label.visibleLines(), QStringList{QStringLiteral("Short.")});
}

} // namespace
