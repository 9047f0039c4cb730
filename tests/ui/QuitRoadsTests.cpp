// Every road out of the program against what the program holds at that moment, over the real
// application model on virtual time: each ends the program, and only the menu asks, and only
// about what no take journal holds.
#include "ui/shell/WendralAppDelegate.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "app/AppCoreFixture.h"
#include "base/Log.h"
#include "context/TextInsertionService.h"
#include "dictation/DictationController.h"
#include "storage/TakeJournalFolder.h"
#include "support/FakeRunningInstances.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using ui::QuitRoad;
using ui::WendralAppDelegate;

enum class Held {
    idle,
    takeFinishing,
    // Rows the database, held by another program, cannot take: their journals hold them.
    rowsHeld,
    // A take pasted into a window that has not read it yet: the user's copy waits to go back.
    pastePending,
    // The database held and no journal can be written: a row is held in memory only.
    inMemoryOnly,
};

class QuietPanel final : public ui::RecordingPanel {
public:
    void startObserving() override {}
};

struct QuitCase {
    const char* name;
    QuitRoad road;
    Held held;
};

class QuitRoads : public AppCoreFixture, public ::testing::WithParamInterface<QuitCase> {
protected:
    void TearDown() override { launched.reset(); }

    WendralAppDelegate& launch() {
        WendralAppDelegate::Environment environment;
        environment.arguments = {"tolvane"};
        environment.model = [this]() -> AppModel& { return m(); };
        environment.prepareUpdates = [] {};
        environment.updatesConfigured = [] { return false; };
        environment.canCheckForUpdates = [] { return false; };
        environment.checkForUpdates = [] {};
        environment.parts.dashboardContent = [](AppModel&, ui::MenuBarActions) {
            return std::make_unique<QWidget>();
        };
        environment.parts.recordingPanel = [](AppModel&) -> std::unique_ptr<ui::RecordingPanel> {
            return std::make_unique<QuietPanel>();
        };
        environment.parts.menuBar = [](AppModel&, ui::MenuBarActions) { return std::make_unique<QObject>(); };
        environment.instances = instances;
        environment.sleeps = time.sleeps;
        environment.self = RunningCopy{400, "/home/ada/Downloads/tolvane/tolvane"};
        environment.askDiscard = [this](QWidget*, const std::string& waiting,
                                        std::function<void(bool)>) -> std::function<void()> {
            asked.push_back(waiting);
            return {}; // left open: the user has not answered
        };
        environment.exit = [this](int code) { exits.push_back(code); };
        environment.reportFatal = [](const std::string&) {};
        launched = std::make_unique<WendralAppDelegate>(std::move(environment));
        launched->completeLaunch();
        settle();
        return *launched;
    }

    std::filesystem::path journals() {
        return TakeJournalFolder::pathIn(m().store().databasePath().parent_path());
    }

    // A take said and let go; its id.
    Uuid take() {
        holdLane(ShortcutLane::everyday);
        EXPECT_TRUE(runUntil([&] { return isListening(); }));
        const Uuid id = m().dictation().currentSessionID().value();
        speakVoice(800);
        releaseLane(ShortcutLane::everyday);
        return id;
    }
    bool idle() {
        return runUntil([&] { return m().dictation().state().kind() == DictationState::Case::idle; }, 20s);
    }

    void hold(Held held) {
        switch (held) {
        case Held::idle:
            return;
        case Held::takeFinishing:
            speech->defaultScript.finishDelay = 60s;
            take();
            time.sleeps->advance(200ms);
            settle();
            ASSERT_NE(m().dictation().state().kind(), DictationState::Case::idle);
            return;
        case Held::inMemoryOnly:
            // A file where the take folder goes: no journal can be made there.
            std::filesystem::remove_all(journals());
            std::ofstream(journals()) << "in the way";
            [[fallthrough]];
        case Held::rowsHeld:
            other.emplace(m().store().databasePath().string(), SQLite::OPEN_READWRITE);
            other->exec("BEGIN EXCLUSIVE");
            taken = take();
            ASSERT_TRUE(idle());
            ASSERT_TRUE(m().dictation().historyPaused());
            return;
        case Held::pastePending:
            // A window that shows nothing readable: the take can only be pasted, and it has
            // not read the clipboard yet.
            windows->identifiers[kPid] = "com.microsoft.VSCode";
            ax->at(application).focusedUIElement.reset();
            ax->at(field).focused = false;
            pasteboard->userCopies(
                PasteboardSnapshot{{PasteboardItemSnapshot{{{kPlainTextType, bytesOf("copied")}}}}});
            keystrokes->onPaste = [] { return true; };
            take();
            ASSERT_TRUE(
                runUntil([&] { return pasteboard->plainText() != std::optional<std::string>("copied"); }));
            return;
        }
    }

    std::shared_ptr<FakeRunningInstances> instances = std::make_shared<FakeRunningInstances>();
    std::unique_ptr<WendralAppDelegate> launched;
    std::vector<std::string> asked;
    std::vector<int> exits;
    std::optional<SQLite::Database> other;
    std::optional<Uuid> taken;
};

TEST_P(QuitRoads, EndTheProgramAndOnlyTheMenuAsksAboutWhatNoJournalHolds) {
    const QuitCase c = GetParam();
    m().store().vault().key(CryptoVault::KeyPurpose::transcript);
    m().store().vault().key(CryptoVault::KeyPurpose::recoveryAudio);
    WendralAppDelegate& app = launch();
    ASSERT_NO_FATAL_FAILURE(hold(c.held));

    LogCapture log;
    std::shared_ptr<std::vector<InstanceAnswer>> answers;
    if (c.road == QuitRoad::anotherCopy)
        answers = instances->deliver({InstanceVerb::quit, "", "", ""});
    else
        app.requestQuit(c.road);
    runUntil([&] { return !exits.empty() || !asked.empty(); }, 10s);

    const bool asks = c.road == QuitRoad::menu && c.held == Held::inMemoryOnly;
    if (asks) {
        EXPECT_EQ(asked, std::vector<std::string>{"1 dictation"});
        EXPECT_TRUE(exits.empty()) << "the question stands until it is answered or its cause goes";
        // The other program lets go: what waited is saved and the quit goes on by itself.
        other->exec("ROLLBACK");
        other.reset();
        EXPECT_TRUE(runUntil([&] { return !exits.empty(); }, 30s));
    } else {
        EXPECT_TRUE(asked.empty()) << asked.front();
    }
    EXPECT_EQ(exits, std::vector<int>{0});
    if (answers) {
        ASSERT_FALSE(answers->empty());
        EXPECT_EQ(answers->back(), InstanceAnswer::quitting);
    }
    const auto lines = log.messages("quit");
    const auto said = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    switch (c.held) {
    case Held::rowsHeld:
        EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(journals(), *taken)))
            << "the row waits on disk for the next start";
        EXPECT_FALSE(said("not kept"));
        break;
    case Held::inMemoryOnly:
        // Nobody at a signal or a logout can answer: what is lost is said by count.
        if (!asks) {
            EXPECT_TRUE(said("not kept: 1 dictation"));
        }
        break;
    case Held::pastePending:
        EXPECT_EQ(pasteboard->plainText(), std::optional<std::string>("copied"))
            << "the user's copy goes back on the way out";
        break;
    case Held::idle:
    case Held::takeFinishing:
        EXPECT_FALSE(said("not kept"));
        break;
    }
}

std::vector<QuitCase> everyRoadInEveryState() {
    const std::pair<const char*, QuitRoad> roads[] = {{"menu", QuitRoad::menu},
                                                      {"signal", QuitRoad::signal},
                                                      {"sessionEnd", QuitRoad::sessionEnd},
                                                      {"anotherCopy", QuitRoad::anotherCopy}};
    const std::pair<const char*, Held> states[] = {{"idle", Held::idle},
                                                   {"takeFinishing", Held::takeFinishing},
                                                   {"rowsHeld", Held::rowsHeld},
                                                   {"pastePending", Held::pastePending},
                                                   {"inMemoryOnly", Held::inMemoryOnly}};
    static std::vector<std::string> names;
    std::vector<QuitCase> cases;
    names.reserve(std::size(roads) * std::size(states));
    for (const auto& [road, r] : roads)
        for (const auto& [state, s] : states) {
            names.push_back(std::string(road) + "_" + state);
            cases.push_back({names.back().c_str(), r, s});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitRoads, ::testing::ValuesIn(everyRoadInEveryState()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing
