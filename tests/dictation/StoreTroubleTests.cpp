// Takes while the store cannot keep them (a full disk) and quits while their text is on its way
// into the field: every take lands or is refused where the user looks, and History ends up
// holding each landed text, saying that it landed.
#include "dictation/ControllerFixture.h"

#include <fstream>
#include <iterator>

#include "base/Log.h"
#include "base/async/TaskHandle.h"

#include <SQLiteCpp/Database.h>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

std::vector<DictationResult> rows(ControllerFixture& f) {
    return f.store->history().searchDictations(1000, "").dictations;
}

// Words enough that a row's sealed texts spill past one database page: storing it needs pages
// the file does not have yet.
std::string longSpeech(const std::string& sentence) {
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += (text.empty() ? "" : " ") + sentence;
    return text;
}

class StoreTrouble : public ControllerFixture {
protected:
    // SQLite's own answer to a full disk: the file may not grow by a single page.
    void fillTheDisk() { setMaxPages(1); }
    void freeTheDisk() { setMaxPages(1 << 30); }
    void setMaxPages(int pages) {
        storeCore(*store).write([pages](WriteTransaction& tx) {
            tx.query("PRAGMA max_page_count = " + std::to_string(pages)).next();
        });
    }
};

TEST_F(StoreTrouble, OnAFullDiskEveryTakeLandsAndSaysSoAndHistoryKeepsThemOnceSpaceReturns) {
    fillTheDisk();
    QStringList notes;
    int refused = 0;
    QObject::connect(&c(), &DictationController::insertionNoted,
                     [&](const QString& m) { notes.push_back(m); });
    QObject::connect(&c(), &DictationController::pressRefused, [&](const QString&) { ++refused; });
    LogCapture log;
    const std::vector<std::string> said = {"the meeting is at noon", "call my mother", "bring the report"};
    std::vector<Uuid> ids;
    for (const std::string& sentence : said) {
        SCOPED_TRACE(sentence);
        speech->defaultScript.transcript = longSpeech(sentence);
        dictate(CleanupLevel::light);
        ASSERT_TRUE(c().lastResult());
        ids.push_back(c().lastResult()->id);
        EXPECT_NE(fieldText().find(sentence.substr(1)), std::string::npos);
    }
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(notes.size(), said.size()) << notes.join(QStringLiteral(" | ")).toStdString();
    for (const QString& note : notes)
        EXPECT_TRUE(note.startsWith(QStringLiteral("The disk is full")) &&
                    note.contains(QStringLiteral("History could not keep this dictation")))
            << note.toStdString();
    EXPECT_EQ(log.messages("dictation-outcome").size(), said.size());
    EXPECT_TRUE(rows(*this).empty());
    EXPECT_TRUE(c().historyPaused());

    // The retry loop writes them once the file may grow again; nothing waits for a press.
    freeTheDisk();
    ASSERT_TRUE(time.runUntil([&] { return rows(*this).size() == said.size(); }, 5min)) << rows(*this).size();
    EXPECT_FALSE(c().historyPaused());
    for (const Uuid& id : ids) {
        const auto row = historyRow(id);
        ASSERT_TRUE(row);
        EXPECT_TRUE(reachedField(row->insertionOutcome)) << caseName(row->insertionOutcome);
    }
    EXPECT_EQ(recoveryItemCount(), 0u);
}

// A take the user ends with another key on a full disk: its words go to History, not the field,
// so the row is all there is of them. It waits in memory like any other take's row rather than
// fail the take, and the next press records.
TEST_F(StoreTrouble, ATakeKeptForHistoryOnAFullDiskWaitsForSpaceAndTheNextPressRecords) {
    fillTheDisk();
    int refused = 0;
    QObject::connect(&c(), &DictationController::pressRefused, [&](const QString&) { ++refused; });
    speech->defaultScript.transcript = longSpeech("the meeting is at noon");
    setField("keep me", TextRange{7, 0});
    press(DictationOperation::dictation, CleanupLevel::light);
    time.runUntil([this] { return c().state() != DictationState::arming(); }, 10s);
    speakVoice(1500);
    c().endTakeWithoutInserting();
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(fieldText(), "keep me");
    ASSERT_TRUE(c().lastNotice());
    EXPECT_NE(c().lastNotice()->find("History could not keep this dictation"), std::string::npos)
        << *c().lastNotice();
    EXPECT_TRUE(c().historyPaused());
    EXPECT_EQ(recoveryItemCount(), 0u);

    speech->defaultScript.transcript = "call my mother";
    dictate(CleanupLevel::light);
    EXPECT_EQ(refused, 0);
    EXPECT_NE(fieldText().find("all my mother"), std::string::npos) << fieldText();

    freeTheDisk();
    ASSERT_TRUE(time.runUntil([&] { return rows(*this).size() == 2; }, 5min)) << rows(*this).size();
    EXPECT_FALSE(c().historyPaused());
    const std::vector<DictationResult> written = rows(*this);
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [](const DictationResult& row) {
                                return row.insertionOutcome == InsertionOutcome::notAttempted &&
                                       row.rawText == longSpeech("the meeting is at noon");
                            }),
              1);
}

// A database file found damaged: no retry mends it, so the first take that meets it says what the
// user can do about it, the later ones only that History did not keep them; every take lands.
TEST_F(StoreTrouble, ADamagedDatabaseSaysOnceWhatToDoAndEveryTakeStillLands) {
    const std::string marker = "damage-marker;";
    storeCore(*store).write([&](WriteTransaction& tx) {
        tx.execute("CREATE TABLE filler (value TEXT)");
        for (int i = 0; i < 200; ++i)
            tx.execute("INSERT INTO filler (value) VALUES (?)", marker + std::string(100, 'x'));
    });
    store->mergeLogIntoFile();
    {
        // The page holding the marker, overwritten with noise as a failing disk would.
        std::fstream file(store->databasePath(), std::ios::binary | std::ios::in | std::ios::out);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const auto at = bytes.find(marker);
        ASSERT_NE(at, std::string::npos);
        file.clear();
        file.seekp(static_cast<std::streamoff>(at / 4096 * 4096));
        file << std::string(4096, '\x5a');
    }
    EXPECT_THROW(storeCore(*store).read([](ReadTransaction& tx) {
        return tx.query("SELECT COUNT(value) AS n FROM filler").next();
    }),
                 DatabaseError);
    ASSERT_TRUE(store->damageNotice());

    QStringList notes;
    int refused = 0;
    QObject::connect(&c(), &DictationController::insertionNoted,
                     [&](const QString& m) { notes.push_back(m); });
    QObject::connect(&c(), &DictationController::pressRefused, [&](const QString&) { ++refused; });
    std::vector<std::string> notices;
    for (const char* sentence : {"the meeting is at noon", "call my mother"}) {
        speech->defaultScript.transcript = sentence;
        dictate(CleanupLevel::light);
        ASSERT_TRUE(c().lastNotice());
        notices.push_back(*c().lastNotice());
    }
    EXPECT_NE(fieldText().find("meeting is at noon"), std::string::npos) << fieldText();
    EXPECT_NE(fieldText().find("all my mother"), std::string::npos) << fieldText();
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[0].starts_with("The local database is damaged.") &&
                notices[0].find(store->databasePath().string()) != std::string::npos)
        << notices[0];
    EXPECT_EQ(notices[1], "History could not keep this dictation: the local database is damaged.");
    EXPECT_EQ(notes, QStringList({QString::fromStdString(notices[1]), QString::fromStdString(notices[1])}));
}

// Another program holds the database file in a write: on a file already up to date, or on one
// that still needs its schema (held since before the start). Every take lands and says that
// History has not got it yet, History is paused meanwhile, and once the other program lets go
// the retry loop writes every take into the file, which the store then keeps for good.
enum class HeldFile { upToDate, beforeItsSchema };

struct HeldFileCase {
    const char* name;
    HeldFile file;
};

class HeldDatabase : public StoreTrouble, public ::testing::WithParamInterface<HeldFileCase> {};

TEST_P(HeldDatabase, EveryTakeLandsAndHistoryTakesThemAllOnceTheFileIsFree) {
    std::optional<SQLite::Database> other;
    if (GetParam().file == HeldFile::upToDate) {
        other.emplace(store->databasePath().string(), SQLite::OPEN_READWRITE);
        other->exec("BEGIN EXCLUSIVE");
    } else {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(folder.path().toStdString()) / "fresh";
        options.secretStore = secrets;
        options.keyService = "app.tolvane.tests.dictation";
        options.runtimeFolder = std::filesystem::path();
        const auto file = *options.dataFolder / std::string(LocalStore::folderName) / std::string(LocalStore::fileName);
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
        other.emplace(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other->exec("BEGIN EXCLUSIVE; CREATE TABLE theirs (value)");
        auto opening = LocalStore::openWithFallback(options);
        ASSERT_FALSE(opening.notice);
        ASSERT_TRUE(opening.store->awaitsFile());
        store = std::move(opening.store);
    }
    make();
    int refused = 0;
    QObject::connect(&c(), &DictationController::pressRefused, [&](const QString&) { ++refused; });
    for (const char* sentence : {"the meeting is at noon", "call my mother"}) {
        SCOPED_TRACE(sentence);
        speech->defaultScript.transcript = sentence;
        dictate(CleanupLevel::light);
        EXPECT_NE(fieldText().find(std::string(sentence).substr(1)), std::string::npos) << fieldText();
        ASSERT_TRUE(c().lastNotice());
        EXPECT_EQ(*c().lastNotice(), "The local database is in use by another program. Try again in a moment. " +
                                         std::string(Take::heldRowSentence));
    }
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(c().historyPaused());
    EXPECT_TRUE(rows(*this).empty());

    other->exec("ROLLBACK");
    other.reset();
    ASSERT_TRUE(time.runUntil([&] { return rows(*this).size() == 2; }, 5min)) << rows(*this).size();
    EXPECT_FALSE(c().historyPaused());
    EXPECT_FALSE(store->awaitsFile());
    for (const auto& row : rows(*this))
        EXPECT_TRUE(reachedField(row.insertionOutcome)) << caseName(row.insertionOutcome);
    // The next take goes straight into the file.
    speech->defaultScript.transcript = "bring the report";
    dictate(CleanupLevel::light);
    EXPECT_EQ(rows(*this).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Table, HeldDatabase,
                         ::testing::Values(HeldFileCase{"upToDate", HeldFile::upToDate},
                                           HeldFileCase{"beforeItsSchema", HeldFile::beforeItsSchema}),
                         [](const ::testing::TestParamInfo<HeldFileCase>& info) { return std::string(info.param.name); });

// Where the quit meets the take. The text lands in every row; the row must say so.
enum class QuitMoment {
    whileTheEarlyTextIsWritten,
    whileTheLateTextIsWritten,
    whileThePolishedTextIsWritten,
    onceTheEarlyTextHasLanded
};

struct QuitCase {
    const char* name;
    QuitMoment moment;
};

class QuitAroundInsertion : public StoreTrouble, public ::testing::WithParamInterface<QuitCase> {};

QCoro::Task<void> quitNow(DictationController* controller, bool* done) {
    co_await controller->interruptions().handleTerminationRequest();
    *done = true;
}

TEST_P(QuitAroundInsertion, TheRowOfALandedTextSaysItLanded) {
    const QuitMoment moment = GetParam().moment;
    speech->defaultScript.transcript = "the meeting is at noon";
    const bool written = moment == QuitMoment::whileTheLateTextIsWritten ||
                         moment == QuitMoment::whileThePolishedTextIsWritten;
    if (!written)
        speech->defaultScript.partials = {"the meeting is"};
    CleanupLevel level = CleanupLevel::light;
    if (moment == QuitMoment::whileThePolishedTextIsWritten) {
        // A polish engine writes the text that goes in; no early text stands.
        level = CleanupLevel::high;
        preferences->cleanup = "cloud.fast-primary";
        ScriptedCleanupProvider::Script polished;
        polished.text = "The meeting is at noon.";
        cleanup->scripts["cloud.fast-primary"] = {polished};
    }
    if (moment == QuitMoment::onceTheEarlyTextHasLanded)
        speech->defaultScript.hangFinish = true;
    make();
    bool quit = false;
    std::optional<TaskHandle> quitting;
    const auto startQuit = [&] {
        quitting = TaskHandle::start([&](std::stop_token) { return quitNow(&c(), &quit); }, "test quit");
    };
    // The quit comes while the editor is still taking the text, and has run as far as it can
    // before the text is in.
    Resolution<> editorTookIt;
    if (moment != QuitMoment::onceTheEarlyTextHasLanded) {
        ax->writeGate = editorTookIt;
        ax->beforeWrite = [&] {
            ax->beforeWrite = nullptr;
            startQuit();
        };
    }
    press(DictationOperation::dictation, level);
    ASSERT_TRUE(time.runUntil([this] { return c().state() == DictationState::listening(); }, 10s));
    speak(600);
    release();
    if (moment == QuitMoment::onceTheEarlyTextHasLanded) {
        ASSERT_TRUE(time.runUntil([this] { return fieldText() == "The meeting is"; }, 10s)) << fieldText();
        startQuit();
    } else {
        ASSERT_TRUE(quitting);
        time.settle();
        editorTookIt.resolve();
        ax->writeGate.reset();
    }
    ASSERT_TRUE(time.runUntil([&] { return quit; }, 1min));
    const std::string landed = fieldText();
    ASSERT_FALSE(landed.empty());
    if (moment == QuitMoment::whileThePolishedTextIsWritten)
        EXPECT_EQ(landed, "The meeting is at noon.");
    const auto kept = rows(*this);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(reachedField(kept.front().insertionOutcome)) << caseName(kept.front().insertionOutcome);
    speech->releaseAll();
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuitAroundInsertion,
    ::testing::Values(QuitCase{"whileTheEarlyTextIsWritten", QuitMoment::whileTheEarlyTextIsWritten},
                      QuitCase{"whileTheLateTextIsWritten", QuitMoment::whileTheLateTextIsWritten},
                      QuitCase{"whileThePolishedTextIsWritten", QuitMoment::whileThePolishedTextIsWritten},
                      QuitCase{"onceTheEarlyTextHasLanded", QuitMoment::onceTheEarlyTextHasLanded}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

TEST_F(StoreTrouble, AnEarlyTextIsInHistoryBeforeTheFinalTranscriptComes) {
    speech->defaultScript.transcript = "the meeting is at noon";
    speech->defaultScript.partials = {"the meeting is"};
    speech->defaultScript.finishDelay = 300ms;
    // As the launch leaves them: the keys loaded.
    time.run(store->vault().warmUp());
    press(DictationOperation::dictation, CleanupLevel::light);
    ASSERT_TRUE(time.runUntil([this] { return c().state() == DictationState::listening(); }, 10s));
    speak(600);
    release();
    ASSERT_TRUE(time.runUntil([this] { return fieldText() == "The meeting is"; }, 100ms)) << fieldText();
    // Written off the event loop: waited for in real time, the final still to come.
    ASSERT_TRUE(waitUntil([this] { return rows(*this).size() == 1; }));
    const auto row = rows(*this).front();
    EXPECT_EQ(row.finalText, "The meeting is");
    EXPECT_TRUE(reachedField(row.insertionOutcome)) << caseName(row.insertionOutcome);

    // The final replaces it.
    ASSERT_TRUE(settleIdle());
    const auto finished = rows(*this);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished.front().finalText, "The meeting is at noon");
}

} // namespace
} // namespace tolvane::testing
