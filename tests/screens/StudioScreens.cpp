// The writing studio: empty, with profiles, a new draft, a teammate's profile, the voice test
// done and failed, and texts longer than anything a layout expects.

#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollArea>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/AvailabilityTestAccess.h"
#include "screens/ScreenCatalog.h"
#include "screens/ScreenModel.h"
#include "storage/StoreCore.h"
#include "ui/components/PageComponents.h"
#include "ui/studio/StylesScreen.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;
using namespace std::chrono_literals;
using testing::ScriptedCleanupProvider;

// Joins the copies with single spaces and puts none at the end: "ab" three times gives "ab ab ab".
// Zero times gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text + (i + 1 < times ? " " : "");
    return all;
}

// Brings the studio to a known empty start, whatever the model held before. The rows go first,
// then the preferences that point at them, and then the model reads its data again.
void clearProfiles(AppModel& model, ScreenHost& host) {
    storeCore(model.store()).write(
        [](WriteTransaction& transaction) { transaction.execute("DELETE FROM writing_profiles"); });
    // The active voice is kept both as an id and as a profile. Both are cleared, since either one
    // left behind would name a row that has just been deleted.
    model.preferences().setActiveWritingProfileID(std::nullopt);
    model.preferences().setActiveWritingProfile(std::nullopt);
    // The delete went straight to the store, past the model, so the model has to be told to read
    // its data again.
    model.localData().refreshLocalData(0, false);
    host.settle();
}

// Gives each profile a fresh id and times counted back from now: with hoursAgo 3 it was updated 3
// hours ago and created 27 hours ago.
WritingProfile profile(const std::string& name, const std::string& purpose, WritingProfileMode mode, int hoursAgo) {
    WritingProfile made;
    made.id = Uuid::random();
    made.name = name;
    made.purpose = purpose;
    made.mode = mode;
    made.legacyTemplateInferenceCompleted = true;
    made.revision = 1;
    made.createdAt = std::chrono::system_clock::now() - std::chrono::hours(hoursAgo + 24);
    made.updatedAt = std::chrono::system_clock::now() - std::chrono::hours(hoursAgo);
    return made;
}

// A studio with four voices, the second one active, and the cloud model usable.
void typicalStudio(AppModel& model, ScreenHost& host) {
    // Starting from no profiles at all makes the positions in the list predictable; the code below
    // and the teammate picture choose voices by index.
    clearProfiles(model, host);
    WritingProfile notes = profile("Everyday notes", "Messages, notes and quick replies", WritingProfileMode::faithful, 1);
    notes.instructions = "Keep my rhythm. Short sentences, no corporate filler, contractions welcome.";
    notes.preferredLanguage = "plain verbs, concrete numbers";
    notes.avoidedLanguage = "leverage, synergy, circle back";
    const WritingProfile team =
        profile("Team updates", "Weekly status for the platform team", WritingProfileMode::faithful, 2);
    const WritingProfile novel =
        profile("The lighthouse novel", "Chapters of the work in progress", WritingProfileMode::authored, 3);
    const WritingProfile letters = profile("Letters home", "", WritingProfileMode::faithful, 4);
    // Saved from the oldest to the newest, letters at 4 hours first and notes at 1 hour last, so
    // the order of saving agrees with the order of the update times.
    for (const auto& each : {letters, novel, team, notes})
        model.profiles().saveWritingProfile(each);
    // The voice is taken from the model's own list and not from the variables above, so the active
    // one is whatever stands second there.
    model.profiles().activateWritingProfile(model.profiles().writingProfiles().at(1));
    host.settle();
}

// The order matters: configuration, scripted answer and account come first, then availability is
// worked out from them, and only then is the cloud model selected.
void cloudUsable(AppModel& model, ScreenHost& host) {
    ScreenModel& fakes = host.fixture();
    fakes.bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    fakes.bundle->values[std::string(DeploymentConfiguration::anonKeyKey)] = "sb_publishable_tolvane";
    ScriptedCleanupProvider::Script polished;
    polished.text = "I walked in, and every head turned. The conversation was about to change; I just didn't know "
                    "how.";
    // The key must be the same id that is selected below, as the scripted answer is stored under
    // it.
    fakes.cleanup->scripts["cloud.fast-primary"] = {polished};
    AvailabilityTestAccess::setAccountState(model, CustomerAccountState::signedIn({Uuid::random(), "ada@example.com"}));
    model.engines().refreshAvailability();
    // The refresh must have finished before the selection that follows, so that the model is
    // chosen with its new availability known.
    host.settle();
    model.engines().selectCleanupModel("cloud.fast-primary");
    model.preferences().setCleanupLevel(CleanupLevel::high);
    host.settle();
}

using Build = std::function<std::unique_ptr<QWidget>(ScreenHost&)>;

ScreenCase screen(std::string name, Build build) {
    return ScreenCase{std::move(name), std::move(build), false, {}};
}

// The page scrolled down to its voice test.
ScreenCase atVoiceTest(std::string name, Build build) {
    return ScreenCase{std::move(name), std::move(build), false, [](QWidget& widget, ScreenHost&) {
                          auto& page = static_cast<StylesScreen&>(widget);
                          // The status label's parent is brought into view, so the block around
                          // the label is shown and not just its one line, with 40 px to spare
                          // vertically. This needs a finished layout and so runs in prepare.
                          // Without a scroll area the page stays where it is.
                          auto* scroll = widget.findChild<QScrollArea*>();
                          if (scroll)
                              scroll->ensureWidgetVisible(page.voiceTestStatusLabel()->parentWidget(), 0, 40);
                      }};
}

std::vector<ScreenCase> studioScreens() {
    std::vector<ScreenCase> cases;
    cases.push_back(screen("studio-empty", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        clearProfiles(host.model(), host);
        return std::make_unique<StylesScreen>(host.model());
    }));
    cases.push_back(screen("studio-typical", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        typicalStudio(host.model(), host);
        return std::make_unique<StylesScreen>(host.model());
    }));
    cases.push_back(screen("studio-new", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        typicalStudio(host.model(), host);
        auto page = std::make_unique<StylesScreen>(host.model());
        // The draft is started on a page that already has four voices, so the picture shows it
        // beside them.
        page->page().createProfile();
        page->page().toggleVoiceCustomization();
        return page;
    }));
    cases.push_back(screen("cloud-studio-teammate", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        AppModel& model = host.model();
        typicalStudio(model, host);
        // The third voice, so not the active one, which is the second. It is a copy, so the write
        // below cannot change it.
        const WritingProfile shared = model.profiles().writingProfiles().at(2);
        // The zero in owned_by_current_user is what marks the voice as someone else's. The row is
        // written before the page is constructed, so the page finds it there.
        storeCore(model.store()).write([&](WriteTransaction& transaction) {
            transaction.execute("INSERT OR REPLACE INTO library_sync_records (entity_type, entity_id, "
                                "server_revision, owned_by_current_user, state, updated_at) "
                                "VALUES ('style', ?, 3, 0, 'synced', 1.0)",
                                shared.id);
        });
        auto page = std::make_unique<StylesScreen>(model);
        // The page is moved to the shared voice explicitly, because the active one is another.
        page->page().chooseRow(shared);
        return page;
    }));
    cases.push_back(atVoiceTest("cloud-studio-test-done", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        AppModel& model = host.model();
        typicalStudio(model, host);
        cloudUsable(model, host);
        auto page = std::make_unique<StylesScreen>(model);
        // Settling after the start lets the test run to its end, so the picture shows the result
        // and not the wait.
        page->page().runVoiceTest();
        host.settle();
        return page;
    }));
    cases.push_back(
        atVoiceTest("studio-without-voice-test", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
            AppModel& model = host.model();
            typicalStudio(model, host);
            // This copy's built-in cleanup offers no voice test: where it would be, what shows instead.
            auto page = std::make_unique<StylesScreen>(model);
            // The same steps as in the finished test, but without cloudUsable, so no cloud model
            // has been set up when the test is asked for.
            page->page().runVoiceTest();
            host.settle();
            return page;
        }));
    cases.push_back(screen("studio-long-texts", [](ScreenHost& host) -> std::unique_ptr<QWidget> {
        AppModel& model = host.model();
        clearProfiles(model, host);
        // The number at the end keeps the names apart: three copies of 34 characters, two spaces
        // and " 1" make 106. It also serves as the age in hours, so the first is the newest. That
        // first one gets markup for a name instead. No voice is made active.
        for (int i = 0; i < 9; ++i) {
            WritingProfile made = profile(repeated("An extraordinarily long voice name", 3) + " " + std::to_string(i),
                                          repeated("A purpose that goes on and on", 6), WritingProfileMode::faithful, i);
            if (i == 0)
                made.name = "<img src=x> & <b>not bold</b>";
            model.profiles().saveWritingProfile(made);
        }
        host.settle();
        auto page = std::make_unique<StylesScreen>(model);
        // Both texts are given to the page and not to a saved profile: 1439 characters of
        // instructions here and 1879 of draft below.
        page->page().setInstructions(repeated("Write like a patient teacher who never hurries.", 30));
        page->page().setPreviewSource(repeated("A very long draft sentence for the voice test.", 40));
        return page;
    }));
    return cases;
}

// Registers the list while the program's static objects are initialised, so nothing else has to
// call studioScreens by name.
const bool studioScreensRegistered = registerScreens("studio", studioScreens);

} // namespace
} // namespace tolvane::screens
