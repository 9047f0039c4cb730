/*
 * Checks the figures, names and icons of the usage page, mostly through the accessible names and
 * texts of its widgets. The fixture pins the wall clock to a Wednesday afternoon and gives the
 * page a matching time zone and locale, so streaks and number formats do not depend on the
 * machine. Data takes the real route: a test saves records, asks for a refresh and runs the event
 * loop until the loaded snapshot holds them, then reads the page. The icon, tile and heat map
 * tests need no model and call the lookup and drawing code directly.
 */
#include "ui/studio/UsageScreen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "app/AppModelFixture.h"
#include "storage/HistoryStore.h"
#include "storage/LibraryStore.h"
#include "storage/LocalStore.h"
#include "support/FakeApplicationDirectory.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

// Each call makes a new calendar that belongs to the caller, and the calendar adopts the time zone
// passed to it.
std::unique_ptr<icu::Calendar> newYorkCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    return std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone("America/New_York"),
                                                    icu::Locale("en_US"), status);
}

// Wednesday 7 January 2026, 3 pm in New York.
Date wednesday() {
    auto calendar = newYorkCalendar();
    // A new calendar holds the current time. Clearing it removes the milliseconds that set() would
    // leave, so each call gives the same instant.
    calendar->clear();
    // ICU counts months from zero, so 0 is January. Three in the afternoon in New York is 20:00
    // UTC on this date.
    calendar->set(2026, 0, 7, 15, 0, 0);
    UErrorCode status = U_ZERO_ERROR;
    // ICU gives the time as a double in milliseconds since 1970.
    return Date(std::chrono::milliseconds(static_cast<std::int64_t>(calendar->getTime(status))));
}

DictationResult dictation(std::string text, std::optional<std::string> app, double seconds, Date at) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = at;
    // The raw text has one word more than the final text, so counting the wrong one would change
    // the totals. It has to be built before text is moved from on the next line.
    r.rawText = "raw " + text;
    r.finalText = std::move(text);
    r.targetBundleIdentifier = std::move(app);
    r.audioDurationSeconds = seconds;
    return r;
}

// Creates any missing folders and returns the path, so the call can stand directly where a path is
// expected.
QString writePng(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    image.save(path);
    return path;
}

class UsagePage : public tolvane::testing::AppModelFixture {
protected:
    // Set in the constructor, so the date already holds when SetUp and the test body run.
    UsagePage() { wallClock->set(wednesday()); }

    void store(const std::vector<DictationResult>& results) {
        for (const auto& r : results)
            m().store().history().saveDictation(r);
        // Read before the refresh, while the snapshot still has its old size. With four dictations
        // loaded and one more saved, the wait is for five.
        const std::size_t expected = m().localData().history().size() + results.size();
        m().localData().refreshHistory(0);
        ASSERT_TRUE(runUntil([&] { return m().localData().history().size() == expected; }));
    }

    // The caller owns the page. It is shown at once because visibility is part of what the tests
    // check.
    std::unique_ptr<UsageScreen> page() {
        UsageScreen::Options options;
        options.wallClock = wallClock;
        options.calendar = [] { return newYorkCalendar(); };
        options.locale = icu::Locale("en_US");
        options.directory = directory;
        auto screen = std::make_unique<UsageScreen>(m(), options);
        screen->resize(980, 680);
        screen->show();
        return screen;
    }

    // Shared with the page through its options, so a test can fill in applications before it opens
    // the page.
    std::shared_ptr<tolvane::testing::FakeApplicationDirectory> directory =
        std::make_shared<tolvane::testing::FakeApplicationDirectory>();
    QTemporaryDir icons;
};

} // namespace

TEST_F(UsagePage, AnEmptyHistoryShowsTheEmptyFormsAndTheLearnedCorrections) {
    // Two enabled rules and a disabled one. The page counts the enabled ones, 2 corrections, while
    // the applications add up over all three: 5 + 7 + 1200 = 1212.
    for (const auto& [origin, enabled, uses] : std::vector<std::tuple<LearnedCorrectionOrigin, bool, int>>{
             {LearnedCorrectionOrigin::manual, true, 5},
             {LearnedCorrectionOrigin::observed, true, 7},
             {LearnedCorrectionOrigin::observed, false, 1200}}) {
        LearnedCorrectionRule rule;
        rule.id = Uuid::random();
        // The count at the end keeps the three sources distinct: teh5, teh7 and teh1200.
        rule.source = "teh" + std::to_string(uses);
        rule.replacement = "the";
        rule.origin = origin;
        rule.isEnabled = enabled;
        rule.applicationCount = uses;
        m().store().library().savePersonalizationRule(rule);
    }
    m().localData().refreshEngineMetrics(0);
    // Waits for the sum of all three rules, so the page is not built from a partly loaded
    // snapshot.
    ASSERT_TRUE(runUntil([&] { return m().library().engineLearningSnapshot().totalApplications == 1212; }));

    const auto screen = page();
    EXPECT_TRUE(screen->isShowingEmptyState());
    EXPECT_TRUE(screen->sentence()->isHidden());
    EXPECT_TRUE(screen->pace()->isHidden());
    EXPECT_FALSE(screen->noApplications()->isHidden());
    EXPECT_TRUE(screen->applicationRows().isEmpty());
    EXPECT_EQ(screen->heatMap()->accessibleName(), "0 day dictation streak over the last 14 weeks");
    EXPECT_EQ(screen->streak()->accessibleName(), "0 days in a row");
    EXPECT_EQ(screen->corrections()->accessibleName(), "2 corrections");
    EXPECT_EQ(screen->uses()->text(), "Applied 1,212 times without being asked.");
    EXPECT_EQ(screen->developerBlock(), nullptr);
}

TEST_F(UsagePage, FiguresFollowTheHistoryWithNamesFromTheDirectory) {
    const QString iconPath = writePng(icons.path() + "/notes.png");
    directory->applications["org.example.Notes"] = {"Notes", iconPath.toStdString(), false};
    // A name that looks like markup, to show that it reaches the row unchanged.
    directory->applications["org.example.Tagged"] = {"<img src=x> <b>Bold</b>", "", false};
    const Date now = wednesday();
    // The words are 1 + 4 + 2 + 1 = 8, and the first dictation names no application, which leaves
    // 3 apps. The times fall on Wednesday, Tuesday and Monday, a streak of 3 days. Just one
    // dictation has a duration, and its 4 words in 2 seconds give 120 words per minute; counting
    // the untimed words as well would give 240.
    store({dictation(std::string(2000, 'x'), std::nullopt, 0, now - 1h), // one long word
           dictation("one two three four", "org.example.Notes", 2, now - 2h),
           dictation("five six", "com.example.quickNotes", 0, now - 25h),
           dictation("seven", "org.example.Tagged", 0, now - 49h)});

    const auto screen = page();
    EXPECT_FALSE(screen->isShowingEmptyState());
    EXPECT_EQ(screen->sentence()->accessibleName(), "You have spoken 8 words across 3 apps.");
    EXPECT_EQ(screen->sentence()->accessibleDescription(), "Heading");
    EXPECT_EQ(screen->pace()->accessibleName(),
              "You speak at 120 words per minute, against 40 words per minute typing.");
    EXPECT_TRUE(screen->timeSaved()->isHidden()); // 8 / 40 minutes is under one
    EXPECT_EQ(screen->streak()->accessibleName(), "3 days in a row");

    const auto rows = screen->applicationRows();
    ASSERT_EQ(rows.size(), 3);
    // Shares are taken of the 7 words that belong to an application: 4 of 7 is 57 percent and 2 of
    // 7 is 29. Out of all 8 words Notes would have 50.
    EXPECT_EQ(rows[0]->accessibleName(), "Notes, 57 percent of dictated words");
    EXPECT_TRUE(rows[0]->hasIcon());
    EXPECT_EQ(rows[1]->accessibleName(), "Quicknotes, 29 percent of dictated words");
    EXPECT_FALSE(rows[1]->hasIcon());                      // drawn as a tile with its initial
    EXPECT_EQ(rows[2]->name(), "<img src=x> <b>Bold</b>"); // painted as written, never as markup
    EXPECT_FALSE(rows[0]->isLast());
    EXPECT_TRUE(rows[2]->isLast());
    for (const UsageApplicationRow* row : rows)
        EXPECT_TRUE(row->isVisible());
    EXPECT_TRUE(screen->noApplications()->isHidden());

    // A new dictation redraws the page: 1,000 words in 10 minutes save 15 minutes of typing.
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += "word ";
    // The page stays open during this, so the checks below show that it follows the history by
    // itself.
    store({dictation(thousand, "org.example.Notes", 600, now - 3h)});
    EXPECT_EQ(screen->sentence()->accessibleName(), "You have spoken 1,008 words across 3 apps.");
    EXPECT_FALSE(screen->timeSaved()->isHidden());
    EXPECT_EQ(screen->timeSaved()->text(), "About 15 minutes you did not spend typing");
    // Notes now has 1,004 of 1,007 words, 99.7 percent, which rounds to 100. The rows are asked
    // for again because the redraw may have replaced the earlier ones.
    EXPECT_EQ(screen->applicationRows().first()->accessibleName(), "Notes, 100 percent of dictated words");
}

TEST(UsageIcons, EntriesNameAThemeIconOrAFile) {
    QTemporaryDir folder;
    writePng(folder.path() + "/icons/hicolor/16x16/apps/org.example.Writer.png");
    QFile index(folder.path() + "/icons/hicolor/index.theme");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // An icon theme is found through its index file, which names the folders to search and the
    // size of the icons in each. The file is closed before the first lookup so that its contents
    // are on disk.
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
    index.close();
    // Search paths and theme name are global to the process, so they are kept here and put back at
    // the end for the tests that follow.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({folder.path() + "/icons"});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    EXPECT_FALSE(applicationIcon("org.example.Writer").isNull());
    // An entry may carry a file ending and still mean a theme icon; the call after it passes a
    // full path instead.
    EXPECT_FALSE(applicationIcon("org.example.Writer.png").isNull());
    EXPECT_FALSE(applicationIcon(writePng(folder.path() + "/file.png").toStdString()).isNull());
    EXPECT_TRUE(applicationIcon("org.example.Missing").isNull());
    EXPECT_TRUE(applicationIcon((folder.path() + "/missing.png").toStdString()).isNull());
    EXPECT_TRUE(applicationIcon("").isNull());

    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

TEST(UsageIcons, AnApplicationWithoutAnIconIsATileWithItsInitial) {
    // Leading spaces and signs are skipped, the first letter or digit is taken, and a letter is
    // put in upper case, accents included. A name with neither has no initial.
    const std::vector<std::pair<QString, QString>> initials = {{"Mousepad", "M"}, {"quicknotes", "Q"},
                                                               {"  émile", "É"},  {"<img src=x>", "I"},
                                                               {"7zip", "7"},     {"…", ""}};
    for (const auto& [name, initial] : initials)
        EXPECT_EQ(applicationInitial(name), initial) << name.toStdString();

    // A filled tile, not an outline: its middle is as solid as its edges.
    const auto tile = [](const QString& name) {
        QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintApplicationTile(painter, QRectF(0, 0, 18, 18), name);
        // Painting has to end before the image is handed out, as the painter still refers to it.
        painter.end();
        return image;
    };
    const QImage mousepad = tile(QStringLiteral("Mousepad"));
    for (const QPoint point : {QPoint(3, 9), QPoint(9, 2), QPoint(15, 15), QPoint(2, 15)})
        EXPECT_EQ(qAlpha(mousepad.pixel(point)), 255) << point.x() << "," << point.y();
    // Drawing the same name twice must give identical pixels, so nothing random or remembered may
    // enter into the tile.
    EXPECT_EQ(tile(QStringLiteral("Mousepad")), mousepad) << "an application keeps its tile";
}

// The heat map's rows are weekdays: the last column ends today, and Monday, Wednesday and
// Friday are named beside their rows wherever today falls.
TEST(UsageHeatMapView, RowsAreNamedByTheWeekdaysTheyHold) {
    UsageHeatMap map;
    // The expected names come from the default locale, so the test also holds on a machine that is
    // not set to English.
    const QString mon = QLocale().dayName(Qt::Monday, QLocale::ShortFormat);
    const QString wed = QLocale().dayName(Qt::Wednesday, QLocale::ShortFormat);
    const QString fri = QLocale().dayName(Qt::Friday, QLocale::ShortFormat);
    // The bottom row is today, so the rows run from Wednesday down to Tuesday. That puts Wednesday
    // in row 0, Friday in row 2 and Monday in row 5.
    map.setCells({}, QStringLiteral("rhythm"), QDate(2026, 12, 15)); // a Tuesday
    EXPECT_EQ(map.rowLabels(), (std::array<QString, 7>{wed, {}, fri, {}, {}, mon, {}}));
    // Ending on a Sunday, the rows run from Monday to Sunday and the names move to rows 0, 2 and
    // 4. Using the same map again shows that the old labels are replaced.
    map.setCells({}, QStringLiteral("rhythm"), QDate(2026, 12, 20)); // a Sunday
    EXPECT_EQ(map.rowLabels(), (std::array<QString, 7>{mon, {}, wed, {}, fri, {}, {}}));
}
