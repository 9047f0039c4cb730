// The home page: empty, a typical few days, long texts, and rows with refused polish and a
// fresh copy.

#include <QListView>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "app/AppModel.h"
#include "screens/ScreenCatalog.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "ui/components/Palette.h"
#include "ui/history/DictationScreen.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;
using namespace std::chrono_literals;

// Raw and final text are the same, as if no cleanup had changed anything. The text is copied into
// rawText first and moved second; the other way round, rawText would be copied from an emptied
// string.
DictationResult result(Date at, std::string text, double seconds) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = at;
    r.rawText = text;
    r.finalText = std::move(text);
    r.audioDurationSeconds = seconds;
    return r;
}

// Saves the rows, refreshes the model's copy and lets the host work until they show up, for at
// most 50 turns. The wait compares the size of the whole history, so it counts on starting from an
// empty one.
void fill(ScreenHost& host, const std::vector<DictationResult>& results) {
    AppModel& model = host.model();
    for (const auto& r : results)
        model.store().history().saveDictation(r);
    model.localData().refreshHistory(0);
    for (int i = 0; i < 50 && model.localData().history().size() < results.size(); ++i)
        host.settle();
}

// The cases date their rows by the same clock that page() gives to the screen, so a row made 20
// minutes old is 20 minutes old to the screen too.
Date now(ScreenHost& host) {
    return host.model().services().wallClock->now();
}

std::unique_ptr<QWidget> page(ScreenHost& host) {
    auto frame = std::make_unique<QWidget>();
    QPalette colours = frame->palette();
    colours.setColor(QPalette::Window, Palette::canvas().current());
    frame->setPalette(colours);
    // A child widget does not paint its palette's window colour unless this is set.
    frame->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    DictationScreen::Options options;
    options.wallClock = host.model().services().wallClock;
    // Each call makes a new calendar, which the caller owns. The fixed time zone keeps the split
    // into days independent of the machine's own zone. The calendar adopts the zone object, so
    // nothing here deletes it.
    options.calendar = [] {
        // ICU calls do nothing when handed a status that already holds an error, so it must start
        // at zero.
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::Calendar>(std::make_unique<icu::GregorianCalendar>(
            icu::TimeZone::createTimeZone("America/New_York"), icu::Locale("en_US"), status));
    };
    options.locale = icu::Locale("en_US");
    layout->addWidget(new DictationScreen(host.model(), options));
    return frame;
}

std::unique_ptr<QWidget> empty(ScreenHost& host) {
    return page(host);
}

// The ages span several days. With the clock at 15:00, the first two rows fall on today, 26 and 27
// hours on yesterday at 13:00 and 12:00, and 50 and 75 hours on the two days before that.
std::unique_ptr<QWidget> typical(ScreenHost& host) {
    const Date at = now(host);
    fill(host, {
                   result(at - 20min, "Can we push the design review to Thursday? Maria is out on Friday.", 5.5),
                   result(at - 2h, "Remember to send the invoice to Acme before the end of the month.", 4.2),
                   result(at - 26h, "Thanks for the notes. I'll fold them into the draft tonight.", 3.8),
                   result(at - 27h, "Lunch at noon works for me.", 1.9),
                   result(at - 50h, "The build is green again; the flaky test was waiting on a fixed sleep.", 5.1),
                   result(at - 75h, "Pick up the dry cleaning.", 1.4),
               });
    return page(host);
}

std::unique_ptr<QWidget> longTexts(ScreenHost& host) {
    const Date at = now(host);
    std::string essay;
    for (int i = 0; i < 40; ++i)
        essay += "This paragraph keeps going so that the row has to stop after four lines and show that it was cut. ";
    // 600 letters without a space leave no word boundary to wrap at.
    std::string unbroken(600, 'w');
    // The second row has five lines, one of them blank, and so goes one past four. The last holds
    // tags and an entity, which show whether the row treats its text as plain.
    fill(host, {
                   result(at - 5min, essay, 120),
                   result(at - 10min, "Line one\nLine two\n\nLine four after a blank\nLine five is cut", 8),
                   result(at - 15min, unbroken, 3),
                   result(at - 20min, "<b>not bold</b> &amp; <a href=\"https://example.com\">not a link</a>", 3),
               });
    return page(host);
}

// The two refusals differ in cleanup level only, high against none, which is the pair that shows
// when the note appears. The ages fix the order: 30, 40, then 50 minutes.
std::unique_ptr<QWidget> notesAndCopied(ScreenHost& host) {
    const Date at = now(host);
    DictationResult refused = result(at - 30min, "I think we should ship it on Monday, pending QA.", 4);
    refused.cleanupLevel = CleanupLevel::high;
    refused.cleanupOutcome = CleanupOutcome::rejected;
    DictationResult rawRefused = result(at - 40min, "Raw level refusals show no note.", 2);
    rawRefused.cleanupLevel = CleanupLevel::none;
    rawRefused.cleanupOutcome = CleanupOutcome::rejected;
    fill(host, {refused, rawRefused, result(at - 50min, "A plain one to copy.", 2)});
    return page(host);
}

void copyThirdRow(QWidget& root, ScreenHost&) {
    auto* screen = root.findChild<DictationScreen*>();
    HistoryListView* list = screen->list();
    // The index counts from zero, and three dictations alone would end at 2, so this relies on the
    // list holding another row before them.
    list->copyRow(3);
    // visualRect is in viewport coordinates, so the pointer is moved over the viewport and not
    // over the list itself.
    QTest::mouseMove(list->viewport(), list->visualRect(list->model()->index(1, 0)).center());
}

std::vector<ScreenCase> historyScreens() {
    return {
        {"empty", empty, false, {}},
        {"typical", typical, false, {}},
        {"long-texts", longTexts, false, {}},
        {"notes-and-copied", notesAndCopied, false, copyThirdRow},
    };
}

// Runs during static initialisation and hands over the function that lists the cases.
const bool historyScreensRegistered = registerScreens("history", historyScreens);

} // namespace
} // namespace tolvane::screens
