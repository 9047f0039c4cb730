// The library pages, the notebook, and a cloud copy's sync card in each of its moments and its
// conflict sheet.

#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "app/AccountFixture.h"
#include "screens/ScreenCatalog.h"
#include "storage/StoreCore.h"
#include "ui/components/Palette.h"
#include "ui/components/PermissionRequests.h"
#include "ui/components/PermissionRow.h"
#include "ui/components/PracticeComposeSurface.h"
#include "ui/library/LibraryConflictReviewView.h"
#include "ui/library/LibraryScreen.h"
#include "ui/library/LibrarySyncStatusView.h"
#include "ui/library/ScratchpadScreen.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;

// A model signed in against the cloud fakes, for the pictures that need real conflicts. It
// is kept to the end of the process: the sheet photographed observes it until then.
class CloudScreenModel final : public testing::AccountFixture {
public:
    // The test base class leaves this pure virtual. An empty body lets the fixture be created
    // directly, outside a test.
    void TestBody() override {}
};

// Each call builds another fixture with its own model and account, so a caller keeps the reference
// and does not call again for the same model. No test runner is involved, so SetUp is called by
// hand, and it has to come before the sign-in.
CloudScreenModel& cloudModel() {
    auto* fixture = new CloudScreenModel; // never freed: see above
    fixture->SetUp();
    fixture->signInAs("ada@example.org");
    return *fixture;
}

// The sleeps of the photographed rescue countdown, moved by hand.
const std::shared_ptr<ManualSleepSource>& rescueSleeps() {
    // Made on first use and then shared, so that the row built in the permission case and the step
    // that later moves the time hold the same source. Advancing it affects every row that was
    // given it.
    static const auto sleeps = std::make_shared<ManualSleepSource>();
    return sleeps;
}

// Repeats the word with a space after each copy, the last included. "Quarterly report" 90 times is
// 90 x 17 = 1530 characters. Zero times gives an empty string.
std::string longText(const std::string& word, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += word + " ";
    return text;
}

// Four personal rules and one shared. Callers pick entries by position, up to at(1), so at least
// two have to remain. The position is the one in the library's own list, which need not be the
// order of these calls.
void addEntries(AppModel& model) {
    model.library().addDictionaryRule("orvesta", "Orvesta", LibraryScope::personal);
    model.library().addDictionaryRule("kay pee eye", "KPI", LibraryScope::personal);
    model.library().addDictionaryRule("tolvane", "Tolvane", LibraryScope::personal);
    model.library().addDictionaryRule("road map", "roadmap", LibraryScope::shared);
    model.library().addDictionaryRule("sequel", "SQL", LibraryScope::personal);
}

// Writes a sync record that says the entry is synced but not owned by the current user. It goes
// straight to the table, so no sync and no second account are needed. An existing record for the
// same entry is replaced, not duplicated.
void markTeammates(AppModel& model, LibraryEntityType type, const Uuid& id) {
    storeCore(model.store()).write([&](WriteTransaction& transaction) {
        transaction.execute("INSERT OR REPLACE INTO library_sync_records (entity_type, entity_id, server_revision, "
                            "owned_by_current_user, state, updated_at) VALUES (?, ?, 3, 0, 'synced', 1.0)",
                            type, id);
    });
}

std::unique_ptr<QWidget> canvasPage(QVBoxLayout*& layout) {
    // The qualifier is needed. A plain canvasPage would find only this one-argument version, which
    // hides the shared one, and the call would not compile.
    return screens::canvasPage(layout, QMargins(38, 28, 38, 36), 12);
}

using Build = std::function<std::unique_ptr<QWidget>(ScreenHost&)>;

// For the cases that need nothing done after the widget is built. A case with such a step fills in
// ScreenCase itself, as the permission rows do.
ScreenCase screen(std::string name, Build build) {
    return ScreenCase{std::move(name), std::move(build), false, {}};
}

// Lists the cases in order. All of them use the model of the host they are given, apart from the
// one with real conflicts, which brings its own, and the permission rows, which need none.
std::vector<ScreenCase> libraryScreens() {
    std::vector<ScreenCase> cases;

    cases.push_back(screen("dictionary-empty", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         return std::make_unique<LibraryScreen>(host.model(), LibraryMode::dictionary);
                     }));
    cases.push_back(screen("snippets-empty", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         return std::make_unique<LibraryScreen>(host.model(), LibraryMode::snippets);
                     }));
    cases.push_back(screen("dictionary-typical", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         addEntries(host.model());
                         auto page = std::make_unique<LibraryScreen>(host.model(), LibraryMode::dictionary);
                         // Positions count from zero, so this selects the second rule in the
                         // library's list.
                         page->selectEntry(host.model().library().dictionaryRules().at(1).id);
                         return page;
                     }));
    cases.push_back(screen("cloud-dictionary-teammate", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         addEntries(host.model());
                         // The id is read once the entries exist, and the record is written before
                         // the page is built, so the page finds the entry already marked as
                         // someone else's.
                         const Uuid id = host.model().library().dictionaryRules().at(0).id;
                         markTeammates(host.model(), LibraryEntityType::dictionaryEntry, id);
                         auto page = std::make_unique<LibraryScreen>(host.model(), LibraryMode::dictionary);
                         page->selectEntry(id);
                         return page;
                     }));
    cases.push_back(screen("snippets-long", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         AppModel& model = host.model();
                         // The trigger comes to 6 x 29 = 174 characters and the expansion to 400 x
                         // 10 = 4000, so both sides of the entry are far longer than usual.
                         model.library().addSnippet(longText("a rather long spoken trigger", 6),
                                                    longText("Expansion", 400), LibraryScope::personal);
                         // An expansion with line breaks, and the only shared snippet among the
                         // sixteen.
                         model.library().addSnippet("addr", "1 Main Street\nSpringfield\nUSA",
                                                    LibraryScope::shared);
                         // Fourteen more make the list long. Their expansions grow from 3 to 16
                         // repeats, so the rows do not all hold the same amount of text.
                         for (int i = 0; i < 14; ++i)
                             model.library().addSnippet("sig " + std::to_string(i),
                                                        longText("Kind regards,", 3 + i),
                                                        LibraryScope::personal);
                         auto page = std::make_unique<LibraryScreen>(model, LibraryMode::snippets);
                         // Selects whatever the library lists first, which depends on its ordering
                         // and not on which snippet was added first.
                         page->selectEntry(model.library().snippets().front().id);
                         return page;
                     }));
    cases.push_back(screen("cloud-dictionary-error", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         addEntries(host.model());
                         auto page = std::make_unique<LibraryScreen>(host.model(), LibraryMode::dictionary);
                         // The card's input is written by hand, so a failure and two rejected
                         // entries can be shown without running a sync.
                         LibrarySyncCardInput input;
                         input.state = LibrarySyncState::failed("Library sync failed: the service timed out.");
                         input.rejectedCount = 2;
                         input.rejectedMessage = "This entry is longer than the workspace allows.";
                         // Presented after the page is built, since the card belongs to the page
                         // and exists only from then on.
                         page->syncCard()->present(LibrarySyncCardModel::make(input));
                         // Only the trigger is typed, which leaves the new entry half filled in.
                         page->triggerField()->setText(QStringLiteral("acme"));
                         return page;
                     }));

    cases.push_back(screen("scratchpad-empty", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         return std::make_unique<ScratchpadScreen>(host.model());
                     }));
    cases.push_back(screen("scratchpad-typical", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         auto page = std::make_unique<ScratchpadScreen>(host.model());
                         // The text is set on the editor itself, after the screen is built, so
                         // nothing has to be stored beforehand.
                         page->editor()->setPlainText(QStringLiteral(
                             "Notes for Thursday's call\n\nAsk Priya about the Q3 numbers, then send the revised "
                             "roadmap to the whole team before Friday."));
                         return page;
                     }));
    cases.push_back(screen("scratchpad-long", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                         auto page = std::make_unique<ScratchpadScreen>(host.model());
                         // 200 x 39 = 7800 characters without a line break, so the editor has to
                         // wrap it as one paragraph.
                         page->editor()->setPlainText(
                             QString::fromStdString(longText("A long dictated paragraph keeps going.", 200)));
                         return page;
                     }));

    cases.push_back(screen("cloud-sync-card-states", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        QVBoxLayout* layout = nullptr;
        auto page = canvasPage(layout);
        const Date now = std::chrono::system_clock::now();
        // The fields are given by position: the state, a flag, the number of rejected entries,
        // their message and a notice. Here the count, message and notice stay empty, so the cards
        // differ by state, and by the flag in the one that needs attention.
        const std::vector<LibrarySyncCardInput> moments{
            {LibrarySyncState::synced(now), false, 0, {}, {}},
            {LibrarySyncState::idle(), false, 0, {}, {}},
            {LibrarySyncState::waitingToSync(3), false, 0, {}, {}},
            {LibrarySyncState::syncing(), false, 0, {}, {}},
            {LibrarySyncState::needsAttention(1), true, 0, {}, {}},
            {LibrarySyncState::failed("Broker returned 404"), false, 0, {}, {}},
            {LibrarySyncState::signedOut(), false, 0, {}, {}},
            {LibrarySyncState::accountMismatch(), false, 0, {}, {}},
        };
        // Each card is built on the host's model and then told what to show, so eight states can
        // stand on one page although the model itself is in just one.
        for (const auto& moment : moments) {
            auto* card = new LibrarySyncStatusView(host.model());
            card->present(LibrarySyncCardModel::make(moment));
            // The cards are made without a parent. Adding them to the page's layout gives them
            // one, and with it an owner.
            layout->addWidget(card);
        }
        // The stretch takes the spare height, so the cards are not pulled apart.
        layout->addStretch(1);
        return page;
    }));
    cases.push_back(
        screen("cloud-sync-card-rejected-and-notice", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
            QVBoxLayout* layout = nullptr;
            auto page = canvasPage(layout);
            // These moments combine what the plain states leave out. The first has the same text
            // as failure and as rejection message, the second is synced and still has two rejected
            // entries, and the next two carry only a notice. The last sets a failure of 12 x 45 =
            // 540 characters above a short notice.
            const std::vector<LibrarySyncCardInput> moments{
                {LibrarySyncState::failed("Too long for the library."),
                 false,
                 1,
                 "Too long for the library.",
                 {}},
                {LibrarySyncState::synced(std::chrono::system_clock::now()),
                 true,
                 2,
                 "This entry is longer than the workspace allows.",
                 {}},
                {LibrarySyncState::idle(), false, 0, {}, "Two entries with the same trigger were merged."},
                {LibrarySyncState::signedOut(), false, 0, {}, "Left out while signed out."},
                {LibrarySyncState::failed(longText("A very long failure message from the service", 12)),
                 false,
                 0,
                 {},
                 "And a notice."},
            };
            for (const auto& moment : moments) {
                auto* card = new LibrarySyncStatusView(host.model());
                card->present(LibrarySyncCardModel::make(moment));
                layout->addWidget(card);
            }
            layout->addStretch(1);
            return page;
        }));

    cases.push_back(screen("cloud-conflict-sheet-empty", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        return std::make_unique<LibraryConflictReviewView>(host.model());
    }));
    cases.push_back(screen("cloud-conflict-sheet-conflicts", [](ScreenHost&) -> std::unique_ptr<QWidget> {
        // The host is ignored here: the sheet is built on the signed-in model, and the edits below
        // go to that model's store and to its fake cloud.
        CloudScreenModel& cloud = cloudModel();
        AppModel& model = cloud.m();
        const Uuid account = cloud.account();
        // One entry changed on both sides.
        auto entry = cloud.addEntry("orvesta", "Orvesta");
        // The first sync takes the new entry to the cloud. It has to be finished before the row is
        // looked up below, because at() throws when the id is not there.
        model.library().syncLibrary();
        cloud.syncIdle();
        // This is a copy, so changing it leaves the cloud alone until putRow stores it. That plays
        // the part of an edit from another device.
        LibraryEntityPayload payload = cloud.broker.library(account).rows.at(entry.id).payload;
        payload.replacement = "ORVESTA";
        cloud.broker.putRow(account, LibraryEntityType::dictionaryEntry, entry.id, payload);
        // The local side is changed to a different text, so the cloud has ORVESTA where this
        // device has Orvesta AB, and neither equals the Orvesta that was synced.
        entry.replacement = "Orvesta AB";
        model.store().library().saveDictionaryRule(entry);
        // The rule is saved directly in the store, so it is also marked as pending here. The mark
        // is what tells the next sync that there is a local change to send.
        model.store().library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, entry.id);
        // And one whose cloud copy another device removed, with a long local text.
        auto removed = cloud.addEntry("quarterly report", longText("Quarterly report", 90));
        // This sync uploads the second entry, so that there is a cloud copy to remove. The first
        // entry is already pending by now, so its two versions meet in this sync as well.
        model.library().syncLibrary();
        cloud.syncIdle();
        // Taken out of the fake cloud behind the model's back. The local entry stays and is edited
        // next, which sets a local change against a removal.
        cloud.broker.library(account).rows.erase(removed.id);
        removed.replacement = longText("Quarterly Report (final)", 60);
        model.store().library().saveDictionaryRule(removed);
        model.store().library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, removed.id);
        // The last sync meets the missing row. The sheet is built only after it has gone idle,
        // when both conflicts can be there to show.
        model.library().syncLibrary();
        cloud.syncIdle();
        return std::make_unique<LibraryConflictReviewView>(model);
    }));

    // Written out in full because it needs a step after building, which the short helper leaves
    // empty.
    cases.push_back(ScreenCase{"permission-rows", [](ScreenHost&) -> std::unique_ptr<QWidget> {
                         QVBoxLayout* layout = nullptr;
                         auto page = canvasPage(layout);
                         // As the onboarding builds them: keyboard access has no note, the
                         // microphone's button opens the sound settings and its note needs no other.
                         layout->addWidget(
                             new PermissionRow(QStringLiteral("Keyboard access"),
                                               QStringLiteral("Notices when you hold the shortcut."),
                                               PermissionState::granted, [] {}));
                         // This row has a rescue as well, but it is given no sleep source of ours,
                         // so moving the shared one does not touch it.
                         auto* pending = new PermissionRow(
                             QStringLiteral("Accessibility"),
                             QStringLiteral("Types the text into the app you use."),
                             PermissionState::notDetermined, [] {},
                             PermissionRescue{QStringLiteral("Privacy_Accessibility"), [] {}});
                         layout->addWidget(pending);
                         // The only row given the hand-moved sleeps. Its countdown therefore waits
                         // for the step below and not for real time.
                         auto* rescue = new PermissionRow(
                             QStringLiteral("Microphone"),
                             QStringLiteral("Hears you while you hold the shortcut."),
                             PermissionState::denied, [] {},
                             PermissionRescue{QStringLiteral("Privacy_Microphone"), {}}, rescueSleeps());
                         rescue->setActionTitle(permissionActionTitle(PermissionKind::microphone));
                         // The step after building finds the row by this name, so the two strings
                         // have to stay equal.
                         rescue->setObjectName(QStringLiteral("rescued"));
                         layout->addWidget(rescue);
                         layout->addWidget(new PracticeComposeSurface(
                             QStringLiteral("priya@example.com"), QStringLiteral("Thursday"), true,
                             new QPlainTextEdit(QStringLiteral("Hi Priya, the numbers look good."))));
                         layout->addStretch(1);
                         return page;
                     },
                     false,
                     [](QWidget& page, ScreenHost&) {
                         // The last row's countdown has run out: its note is open.
                         page.findChild<PermissionRow*>(QStringLiteral("rescued"))->pressAllow();
                         // Lets what the press has queued run first, so that the countdown is
                         // under way before the time is moved.
                         QCoreApplication::processEvents();
                         // Moves the time by exactly the row's own delay, so the step still fits
                         // if that constant changes.
                         rescueSleeps()->advance(PermissionRow::rescueDelay);
                         // The note unfolds with a spring: photograph it once it has settled.
                         QTest::qWait(800);
                     }});
    return cases;
}

// The initialiser does the registering during static initialisation, before any case is asked for.
static const bool libraryScreensRegistered = registerScreens("library", libraryScreens);

} // namespace
} // namespace tolvane::screens
