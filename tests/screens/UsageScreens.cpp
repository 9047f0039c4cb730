// The Insights page: nothing spoken yet, a typical few weeks, and nine applications of which six
// are listed (some installed with icons, some unknown).

#include <QDir>
#include <QPainter>
#include <QPalette>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "app/AppModel.h"
#include "screens/ScreenCatalog.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "support/FakeApplicationDirectory.h"
#include "ui/components/Palette.h"
#include "ui/studio/UsageScreen.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;
using namespace std::chrono_literals;

// Each word is followed by a space, so words(3) is "word word word " and counts as three words.
// Zero or a negative count gives an empty text.
std::string words(int count, const std::string& word = "word") {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += word + " ";
    return text;
}

// One stored dictation, with a random id so that rows made in a loop stay separate. The raw text
// is copied before the final text takes the string by move; the other way round, the raw text
// would be read after the move. No application is passed as std::nullopt.
DictationResult result(Date at, std::string text, double seconds, std::optional<std::string> app) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = at;
    r.rawText = text;
    r.finalText = std::move(text);
    r.audioDurationSeconds = seconds;
    r.targetBundleIdentifier = std::move(app);
    return r;
}

// Puts the rows into the store first and then asks the model to reload, since the page is built on
// the model and not on this list. Call it before page(), so that the page opens with the rows
// already there.
void fill(ScreenHost& host, const std::vector<DictationResult>& results) {
    AppModel& model = host.model();
    for (const auto& r : results)
        model.store().history().saveDictation(r);
    model.localData().refreshHistory(0);
    // The reload may need several turns of the event loop, so this settles until as many rows as
    // were saved have arrived. The count is compared with this list alone, which assumes a history
    // that was empty before. After 50 turns it goes on without an error, and the picture shows
    // what has loaded.
    for (int i = 0; i < 50 && model.localData().history().size() < results.size(); ++i)
        host.settle();
}

// A square icon of one colour with a letter, written once per process into a temporary folder.
std::string icon(const QString& letter, const QColor& colour) {
    // The file is named by its letter alone, so two applications with the same letter would share
    // one picture, the last one drawn. Each call draws and saves it again.
    const QString folder = QDir::tempPath() + QStringLiteral("/tolvane-screens-icons");
    QDir().mkpath(folder);
    const QString path = folder + u'/' + letter + QStringLiteral(".png");
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; clearing them leaves the corners outside the rounded
    // square transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    // No pen while the square is drawn, or it would get an outline; the white pen set afterwards
    // is for the letter.
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    painter.setPen(Qt::white);
    QFont font;
    font.setPixelSize(38);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, letter);
    // Painting must be over before the image is written to disk.
    painter.end();
    image.save(path);
    return path.toStdString();
}

// The applications the page can name. Identifiers used below but left out here, such as "slack" or
// "com.example.quickNotes", show how the page treats an application it cannot look up.
std::shared_ptr<testing::FakeApplicationDirectory> directory() {
    auto fake = std::make_shared<testing::FakeApplicationDirectory>();
    fake->applications["org.gnome.TextEditor"] = {"Text Editor", icon("T", QColor(0x35, 0x84, 0xe4))};
    fake->applications["firefox-esr"] = {"Firefox ESR", icon("F", QColor(0xe6, 0x61, 0x00))};
    fake->applications["org.kde.konsole"] = {"Konsole", icon("K", QColor(0x33, 0x33, 0x33))};
    fake->applications["thunderbird"] = {"Thunderbird Mail", icon("M", QColor(0x1f, 0x6f, 0xb5))};
    // The one entry whose icon is a bare name and not the path of a drawn file.
    fake->applications["gvim"] = {"GVim", "gvim"};
    return fake;
}

// Builds the page on the same clock the rows were dated with, and with a fixed time zone and
// locale, so that neither the day a row falls on nor the number format depends on the machine.
std::unique_ptr<QWidget> page(ScreenHost& host) {
    auto frame = std::make_unique<QWidget>();
    QPalette colours = frame->palette();
    colours.setColor(QPalette::Window, Palette::canvas().current());
    frame->setPalette(colours);
    frame->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    UsageScreen::Options options;
    options.wallClock = host.model().services().wallClock;
    // A factory, so each call returns a calendar of its own. The calendar adopts the time zone it
    // is given, so the zone is not freed here.
    options.calendar = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::Calendar>(std::make_unique<icu::GregorianCalendar>(
            icu::TimeZone::createTimeZone("America/New_York"), icu::Locale("en_US"), status));
    };
    options.locale = icu::Locale("en_US");
    options.directory = directory();
    layout->addWidget(new UsageScreen(host.model(), options));
    return frame;
}

std::unique_ptr<QWidget> empty(ScreenHost& host) {
    return page(host);
}

// Five weeks of dictation on most days, into four applications, some days busy.
std::unique_ptr<QWidget> typical(ScreenHost& host) {
    const Date at = host.model().services().wallClock->now();
    const std::vector<std::optional<std::string>> apps = {
        "org.gnome.TextEditor", "firefox-esr", "thunderbird", "com.example.quickNotes", std::nullopt};
    std::vector<DictationResult> rows;
    // Day 0 is today and the numbers count backwards. Leaving out every seventh day from day 5,
    // and days 4 and 11, makes 29 rows out of 36.
    for (int day = 0; day < 36; ++day) {
        if (day % 7 == 5 || day == 4 || day == 11)
            continue;
        // Gives uneven days that are the same in each run: 20 to 179 words, plus 420 on every
        // sixth day. Day 1 has 20 + 37 = 57 words, day 6 has 20 + 62 + 420 = 502. Dividing by 2.6
        // words a second sets a speaking pace of 156 words a minute.
        const int count = 20 + (day * 37) % 160 + (day % 6 == 0 ? 420 : 0);
        // The extra hour puts even day 0 in the past. The applications take turns by day number,
        // and the fifth turn is a dictation without a known application.
        rows.push_back(result(at - std::chrono::hours(24 * day + 1), words(count), count / 2.6,
                              apps[static_cast<std::size_t>(day) % apps.size()]));
    }
    fill(host, rows);
    return page(host);
}

std::unique_ptr<QWidget> nineApps(ScreenHost& host) {
    const Date at = host.model().services().wallClock->now();
    const std::vector<std::string> apps = {"org.gnome.TextEditor",
                                           "firefox-esr",
                                           "org.kde.konsole",
                                           "thunderbird",
                                           "gvim",
                                           "com.example.quickNotes",
                                           "org.example.a-very-long-application-identifier-that-has-no-entry",
                                           "slack",
                                           "code"};
    std::vector<DictationResult> rows;
    // Word counts fall by 90 from 900 to 180, so no two applications tie and their order by words
    // is certain. The rows lie 30 hours apart, which spreads them over about ten days.
    for (std::size_t i = 0; i < apps.size(); ++i)
        rows.push_back(result(at - std::chrono::hours(static_cast<int>(i) * 30 + 1),
                              words(static_cast<int>(900 - i * 90)), 300, apps[i]));
    fill(host, rows);
    return page(host);
}

std::vector<ScreenCase> usageScreens() {
    return {
        {"empty", empty, false, {}},
        {"typical", typical, false, {}},
        {"nine-apps", nineApps, false, {}},
    };
}

const bool usageScreensRegistered = registerScreens("insights", usageScreens);

} // namespace
} // namespace tolvane::screens
