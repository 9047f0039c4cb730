// The writing studio's page state over the real model: profiles in a store on disk, the
// model's own notices, the voice test over scripted engines and over the broker fake.

#include "app/AccountFixture.h"
#include "app/AvailabilityTestAccess.h"
#include "model/WendralError.h"
#include "storage/StoreCore.h"
#include "ui/studio/StudioPage.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

// The first three are the model ids the tests write into the cleanup model preference; the system
// model's id also keys its scripted answers. The name below them is the title the page shows for
// the cloud model, so expected notices, tooltips and audits are built from it.
constexpr const char* ruleEngineID = "deterministic.local";
constexpr const char* systemModelID = "apple.system-language-model";
constexpr const char* cloudPolishID = "cloud.fast-primary";
const std::string cloudName = "AI Cleanup (Tolvane cloud)";

// Makes a profile with a fresh random id, so two profiles of the same name are still different
// profiles. Its creation lies 24 hours before its last update, and revision 2 sets it apart from a
// draft the page creates, which starts at 1.
WritingProfile profileNamed(std::string name, Date updatedAt, std::string purpose = {}) {
    WritingProfile profile;
    profile.id = Uuid::random();
    profile.name = std::move(name);
    profile.purpose = std::move(purpose);
    profile.revision = 2;
    profile.createdAt = updatedAt - 24h;
    profile.updatedAt = updatedAt;
    return profile;
}

// A scripted run that succeeds. The one-second delay keeps the run open after runVoiceTest
// returns, so a test can look at the page, change it or destroy it before the answer lands.
ScriptedCleanupProvider::Script answer(std::string text) {
    ScriptedCleanupProvider::Script script;
    script.text = std::move(text);
    script.delay = 1s;
    return script;
}

// A scripted run that fails, with the same delay as a successful one. The message travels inside
// the exception and is expected back word for word as the page's preview error.
ScriptedCleanupProvider::Script failure(std::string message) {
    ScriptedCleanupProvider::Script script;
    script.error = std::make_exception_ptr(WendralError::invalidConfiguration(std::move(message)));
    script.delay = 1s;
    return script;
}

// Sets up the model, its store and its preferences so that a page can be built over known
// profiles. The usual order is make(), loadTwo(), then model and account settings, and the page
// last, because it chooses its draft when it opens. Helpers that write through storeCore change
// the database beneath the model, without the model's own save path.
class StudioTest : public AppModelFixture {
public:
    // Each case of a table makes its own model; none may find the profiles of the one before.
    StudioTest() { storeInMemory = true; }

    LocalStore& store() { return m().store(); }

    // "Letters" (active) and "Memos" in the store and the model, Letters first.
    void loadTwo() {
        // One reading of the clock serves both profiles. The list puts the latest update first, so
        // one hour ago against two hours ago gives Letters, Memos; a later save of Memos moves it
        // to the front.
        const Date now = wallClock->now();
        letters = profileNamed("Letters", now - 1h, "Notes to friends");
        memos = profileNamed("Memos", now - 2h, "Team updates");
        loadProfiles({letters, memos});
        preferences->setActiveWritingProfileID(letters.id);
        // Runs after loadProfiles, which has replaced letters with the copy the model loaded.
        // Preferences keep the profile itself beside its id, and both must describe the same
        // voice.
        preferences->setActiveWritingProfile(letters);
    }
    // Writes the profiles straight to the store, has the model read them, then takes the model's
    // copies back into the fixture. It returns nothing because the ASSERT macros only work in
    // functions that return void.
    void loadProfiles(const std::vector<WritingProfile>& profiles) {
        for (const auto& profile : profiles)
            store().profiles().saveWritingProfile(profile);
        // Both preferences are written before the refresh, so the model finds the starter profiles
        // recorded as already seeded. The count checked below must be exactly the number of
        // profiles passed in.
        store().profiles().setPreference(LibraryStore::starterProfilesSeededPreference, true);
        store().profiles().setPreference(LibraryStore::starterProfilesCatalogVersionPreference, asBytes("3"));
        m().localData().refreshLocalData(0, false);
        settle();
        ASSERT_EQ(m().profiles().writingProfiles().size(), profiles.size());
        // The conditional picks which member to assign: the profile with the id of letters goes
        // there, and one with another id goes to memos. That suits the pair from loadTwo; with a
        // third profile, memos would hold whichever came last.
        for (const auto& loaded : m().profiles().writingProfiles())
            (loaded.id == letters.id ? letters : memos) = loaded;
        // Cleared after the load, so an issue raised while loading does not carry over into what
        // the test checks.
        m().setStartupIssue(std::nullopt);
    }
    // Records the profile as synced but not owned by the current user, which is what makes it a
    // teammate's. The row goes in behind the model's back, so the tests call this before they
    // choose the profile's row.
    void markShared(const Uuid& id) {
        storeCore(store()).write([&](WriteTransaction& transaction) {
            transaction.execute(
                "INSERT OR REPLACE INTO library_sync_records (entity_type, entity_id, server_revision, "
                "owned_by_current_user, state, updated_at) VALUES ('style', ?, 3, 0, 'synced', 1.0)",
                id);
        });
    }
    // From here on an UPDATE of a profile row aborts and the row keeps its old values, so the page
    // meets a real storage failure. The trigger stays in the database; call this only after the
    // profiles are loaded.
    void refuseProfileWrites() {
        storeCore(store()).write([](WriteTransaction& transaction) {
            transaction.execute("CREATE TRIGGER refuse BEFORE UPDATE ON writing_profiles "
                                "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        });
    }
    // The cloud polish model usable (a configured broker, a signed-in account) or not.
    void setCloudUsable(bool usable) {
        // The broker's address and key are written for both values of usable, so false means a
        // configured broker with nobody signed in. A copy with no service at all is a third state,
        // which tests reach by erasing the address after this call.
        bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
        bundle->values[std::string(DeploymentConfiguration::anonKeyKey)] = "sb_publishable_tolvane";
        AvailabilityTestAccess::setAccountState(
            m(), usable ? CustomerAccountState::signedIn({Uuid::random(), "ada@example.com"})
                        : CustomerAccountState::signedOut());
        // The engines work out their availability again from the new account state, and settle()
        // lets that finish before a page reads it.
        m().engines().refreshAvailability();
        settle();
    }
    // Makes the on-device model available before choosing it, so the choice names a model that can
    // already run. No account or broker is involved.
    void useSystemModel() {
        systemModel->state = SystemLanguageModel::Availability::available();
        m().engines().refreshAvailability();
        settle();
        preferences->setCleanupModelID(systemModelID);
    }

    // The list as names, a never-saved draft's row marked with "*".
    static std::vector<std::string> rowNames(const StudioPage& page) {
        std::vector<std::string> names;
        for (const auto& row : page.rows())
            names.push_back(row.profile.name + (row.isNew ? "*" : ""));
        return names;
    }
    // A missing profile reads "(none)" and a profile with an empty name reads "", so the tables
    // can tell a draft that was never saved from one whose name was cleared.
    static std::string nameOf(const std::optional<WritingProfile>& profile) {
        return profile ? profile->name : "(none)";
    }
    // Reads the copy held in preferences, not the model's list. A renamed active voice therefore
    // passes only if the save also renewed that copy.
    std::string activeName() { return nameOf(preferences->activeWritingProfile()); }

    // The copies as loaded; they do not follow later saves. Ids are random for each load, so a
    // table step must read them from the fixture when it runs.
    WritingProfile letters;
    WritingProfile memos;
};

// ---- The draft's life ----

TEST_F(StudioTest, TheDraftFollowsEachActionAndTheModelsAnswer) {
    using Step = std::function<void(StudioTest&, StudioPage&)>;
    // The state expected after one step. An empty notice means none was shown, and an original of
    // "(none)" means the draft has no stored version. The active voice defaults to Letters, so
    // only steps that rename or replace it state their own.
    struct Case {
        const char* name;
        Step act;
        std::string draft;
        std::string original;
        std::vector<std::string> rows;
        bool unsaved;
        std::string notice;
        std::string active = "Letters";
    };
    // The shared first move of many steps. It takes the fixture as a parameter and reads memos
    // when called, because the profile does not exist yet when the table is built.
    const auto memosRow = [](StudioTest& t, StudioPage& page) { page.chooseRow(t.memos); };
    const Case cases[] = {
        {"opening shows the active profile",
         [](StudioTest&, StudioPage&) {},
         "Letters",
         "Letters",
         {"Letters", "Memos"},
         false,
         ""},
        {"an edit undone leaves nothing unsaved",
         [](StudioTest&, StudioPage& page) {
             // Unsaved means different from the original by value, not touched: the name changes
             // and changes back, and the draft counts as clean again.
             page.setName("Letters!");
             page.setName("Letters");
         },
         "Letters",
         "Letters",
         {"Letters", "Memos"},
         false,
         ""},
        {"Save stores the model's clean-up of the draft",
         [](StudioTest&, StudioPage& page) {
             // The spaces and the line break at the ends are removed on saving, giving "Letters
             // home". The draft takes over the cleaned profile as well; had it kept the typed
             // text, it would still differ from its original and count as unsaved.
             page.setName("  Letters home \n");
             page.saveDraft();
         },
         "Letters home",
         "Letters home",
         {"Letters home", "Memos"},
         false,
         "Letters home is your active voice.",
         "Letters home"},
        {"a refused Save keeps the draft",
         [](StudioTest&, StudioPage& page) {
             // Three spaces are no name once trimmed, so the save is refused. The draft keeps
             // exactly what was typed, the original stays Letters, and the edit still counts as
             // unsaved.
             page.setName("   ");
             page.saveDraft();
         },
         "   ",
         "Letters",
         {"Letters", "Memos"},
         true,
         "Give this voice a name before saving it."},
        {"choosing a row saves the edits first",
         [](StudioTest& t, StudioPage& page) {
             // The notice comes from saving Letters, which is still the active voice, and not from
             // choosing Memos. Choosing a row changes the selection only.
             page.setPurpose("Longer notes");
             page.chooseRow(t.memos);
         },
         "Memos",
         "Memos",
         {"Letters", "Memos"},
         false,
         "Letters is your active voice."},
        {"choosing a row after a refused save drops the edits",
         [](StudioTest& t, StudioPage& page) {
             // The save is refused but the move goes ahead, so the edit is lost and the notice is
             // its only trace. The stored Letters keeps its name.
             page.setName("");
             page.chooseRow(t.memos);
         },
         "Memos",
         "Memos",
         {"Letters", "Memos"},
         false,
         "Give this voice a name before saving it."},
        {"a second new profile stores the first",
         [](StudioTest&, StudioPage& page) {
             // The second call saves the first draft before replacing it. The saved one is the
             // latest update and leads the list; the new one is not in the store, so it stands
             // last and is marked.
             page.createProfile();
             page.createProfile();
         },
         "Untitled voice",
         "(none)",
         {"Untitled voice", "Letters", "Memos", "Untitled voice*"},
         true,
         ""},
        {"leaving right after creating stores the new profile",
         [](StudioTest&, StudioPage& page) {
             // A new draft has no original and so counts as unsaved, which is why leaving stores
             // it even though nothing was typed. It does not become the active voice.
             page.createProfile();
             page.leave();
         },
         "Untitled voice",
         "Untitled voice",
         {"Untitled voice", "Letters", "Memos"},
         false,
         ""},
        {"choosing the new row itself stores it",
         [](StudioTest&, StudioPage& page) {
             // The row passed in is the one already selected. Choosing it still goes through the
             // save, so the draft gains an original and loses its mark.
             page.createProfile();
             page.chooseRow(*page.draft());
         },
         "Untitled voice",
         "Untitled voice",
         {"Untitled voice", "Letters", "Memos"},
         false,
         ""},
        {"Use this voice saves and activates",
         [memosRow](StudioTest& t, StudioPage& page) {
             // The save comes before the activation, so the active voice carries the new name. The
             // save also makes this the latest update, which moves it ahead of Letters.
             memosRow(t, page);
             page.setName("Memos 2");
             page.useVoice();
         },
         "Memos 2",
         "Memos 2",
         {"Memos 2", "Letters"},
         false,
         "Memos 2 is your active voice.",
         "Memos 2"},
        {"Use this voice with a refused save activates nothing",
         [memosRow](StudioTest& t, StudioPage& page) {
             // The trigger goes in once the edit exists, so the save inside useVoice is what
             // fails. Activating anyway would make a voice active under a name the store does not
             // have; the draft is kept and Letters stays active.
             memosRow(t, page);
             page.setName("Memos 2");
             t.refuseProfileWrites();
             page.useVoice();
         },
         "Memos 2",
         "Memos",
         {"Letters", "Memos"},
         true,
         "The voice could not be saved securely."},
        {"Use this voice on a clean draft whose save fails activates it as stored",
         [memosRow](StudioTest& t, StudioPage& page) {
             // The same failure without an edit loses nothing, because the draft equals the stored
             // profile. Activation goes on, and its notice is the one left showing.
             memosRow(t, page);
             t.refuseProfileWrites();
             page.useVoice();
         },
         "Memos",
         "Memos",
         {"Letters", "Memos"},
         false,
         "Memos is your active voice.",
         "Memos"},
        {"a teammate's voice is used without saving",
         [memosRow](StudioTest& t, StudioPage& page) {
             // The order of the rows shows that nothing was saved: a save would have put Memos
             // first, as it does for the user's own voice.
             t.markShared(t.memos.id);
             memosRow(t, page);
             page.useVoice();
         },
         "Memos",
         "Memos",
         {"Letters", "Memos"},
         false,
         "Memos is your active voice.",
         "Memos"},
        {"Make my copy gives a new personal draft",
         [memosRow](StudioTest& t, StudioPage& page) {
             // The copy has no original, so it starts unsaved and is listed last with the mark.
             // The teammate's profile keeps its own row.
             t.markShared(t.memos.id);
             memosRow(t, page);
             page.makeCopy();
         },
         "Memos copy",
         "(none)",
         {"Letters", "Memos", "Memos copy*"},
         true,
         ""},
        {"Delete moves to the active profile",
         [memosRow](StudioTest& t, StudioPage& page) {
             memosRow(t, page);
             page.deleteDraft();
         },
         "Letters",
         "Letters",
         {"Letters"},
         false,
         ""},
        {"a refused Delete still moves on",
         [memosRow](StudioTest& t, StudioPage& page) {
             // The edit is there to show that it goes too: after the refusal the page selects
             // Letters, clean, while Memos stays in the list.
             t.markShared(t.memos.id);
             memosRow(t, page);
             page.setPurpose("edited");
             page.deleteDraft();
         },
         "Letters",
         "Letters",
         {"Letters", "Memos"},
         false,
         "A teammate's shared voice cannot be deleted from their library."},
        {"deleting the last profile is refused and reselects it",
         [memosRow](StudioTest& t, StudioPage& page) {
             // The first delete leaves Letters alone in the list, so the second one hits the rule
             // that a voice must remain. Reselecting Letters reads it afresh, which drops the
             // edited purpose and leaves nothing unsaved.
             memosRow(t, page);
             page.deleteDraft();
             page.setPurpose("edited");
             page.deleteDraft();
         },
         "Letters",
         "Letters",
         {"Letters"},
         false,
         "Keep at least one voice. You can edit this one instead."},
        {"a clean draft follows a new order",
         [](StudioTest& t, StudioPage&) {
             // Saved through the model and not the page, as a change from elsewhere would be.
             // Memos moves to the top, but the selection follows the profile's id and not the
             // row's position, so Letters stays chosen.
             WritingProfile changed = t.memos;
             changed.purpose = "Updated elsewhere";
             t.m().profiles().saveWritingProfile(changed);
         },
         "Letters",
         "Letters",
         {"Memos", "Letters"},
         false,
         ""},
        {"a changed draft stays through a new order",
         [](StudioTest& t, StudioPage& page) {
             page.setPurpose("Mine");
             t.m().profiles().saveWritingProfile(t.memos);
         },
         "Letters",
         "Letters",
         {"Memos", "Letters"},
         true,
         ""},
        {"a clean draft whose profile went stays, listed as not saved, and is not saved on leaving",
         [](StudioTest& t, StudioPage& page) {
             // The model makes Memos active when the active profile is deleted. The draft still
             // has its original, so it is clean and leaving does not store it; saving here would
             // bring the deleted profile back. Its row is marked because the list no longer holds
             // it.
             t.m().profiles().deleteWritingProfile(t.letters.id);
             page.leave();
         },
         "Letters",
         "Letters",
         {"Memos", "Letters*"},
         false,
         "Memos is your active voice.",
         "Memos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        loadTwo();
        // Built after the profiles and the active voice are in place, since opening selects the
        // active one. It lives for one turn of the loop, so it is gone before the next make()
        // replaces the model it refers to.
        StudioPage page(m());
        c.act(*this, page);
        EXPECT_EQ(nameOf(page.draft()), c.draft);
        EXPECT_EQ(nameOf(page.originalProfile()), c.original);
        // Holds for each case, including a draft that was never saved: the selection and the draft
        // name the same profile, or neither exists.
        EXPECT_EQ(page.selectedProfileID(), page.draft() ? std::optional(page.draft()->id) : std::nullopt);
        EXPECT_EQ(rowNames(page), c.rows);
        EXPECT_EQ(page.hasUnsavedChanges(), c.unsaved);
        EXPECT_EQ(notice(), c.notice);
        EXPECT_EQ(activeName(), c.active);
    }
}

TEST_F(StudioTest, AnEmptyStudioSelectsTheFirstProfileThatArrives) {
    StudioPage page(m());
    EXPECT_FALSE(page.draft());
    EXPECT_TRUE(page.rows().empty());

    const WritingProfile arrived = profileNamed("From onboarding", wallClock->now());
    // Nothing is called on the page between this save and the checks; it learns of the profile
    // from the model. It takes the profile as a clean draft, with nothing to save.
    ASSERT_TRUE(m().profiles().saveWritingProfile(arrived));
    EXPECT_EQ(nameOf(page.draft()), "From onboarding");
    EXPECT_FALSE(page.hasUnsavedChanges());
}

TEST_F(StudioTest, ANewProfileStartsFromTheStudioDefaults) {
    loadTwo();
    // Set before the draft is created, because the new profile takes its category from this
    // preference.
    preferences->setWritingStyle(WritingStyle::work);
    StudioPage page(m());
    page.createProfile();
    const WritingProfile& draft = *page.draft();
    EXPECT_EQ(draft.name, "Untitled voice");
    EXPECT_EQ(draft.category, WritingStyle::work);
    EXPECT_EQ(draft.mode, WritingProfileMode::faithful);
    // Compared as one tuple, so a single check covers the five sliders and the revision. A new
    // profile starts at revision 1.
    EXPECT_EQ(std::tie(draft.formality, draft.warmth, draft.concision, draft.vividness, draft.rhythm,
                       draft.revision),
              std::make_tuple(55, 60, 65, 35, 55, 1));
    EXPECT_EQ(draft.createdAt, wallClock->now());
    EXPECT_TRUE(draft.legacyTemplateInferenceCompleted);

    // Work's default playbook is none of the four choices: it is shown, selected, as a fifth.
    auto choices = page.writingChoices();
    ASSERT_EQ(choices.size(), 5u);
    EXPECT_EQ(choices[4].title, "Professional & credible");
    EXPECT_TRUE(choices[4].selected);
    EXPECT_FALSE(choices[0].selected);
    // This playbook is one of the four standing choices, so the extra entry is no longer needed
    // and the list goes from five back to four.
    page.choosePlaybook(WritingCraftPlaybook::clearNatural);
    choices = page.writingChoices();
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].title, "Everyday");
    EXPECT_TRUE(choices[0].selected);

    // The rows are Letters, Memos and the new draft. The divider belongs to the row above it, so
    // Memos carries it and the draft, being last, has none.
    const auto rows = page.rows();
    EXPECT_EQ(rows.back().secondLine, "New \u00B7 not saved");
    EXPECT_FALSE(rows.back().active);
    EXPECT_TRUE(rows.back().selected);
    EXPECT_EQ(rows.back().symbol, "text.quote");
    EXPECT_TRUE(rows[rows.size() - 2].dividerBelow);
    EXPECT_FALSE(rows.back().dividerBelow);
}

TEST_F(StudioTest, ATeammatesProfileCanBeUsedButNotChanged) {
    loadTwo();
    markShared(memos.id);
    StudioPage page(m());
    page.chooseRow(memos);
    EXPECT_FALSE(page.isDraftEditable());
    EXPECT_FALSE(page.deleteVisible());
    // The edit reaches the draft, but ownership keeps Save off. Activation does not depend on
    // ownership, so the voice can still be used.
    page.setPurpose("edited");
    EXPECT_FALSE(page.saveEnabled()) << "unsaved, but not the user's to save";
    EXPECT_TRUE(page.activationEnabled());

    // Ownership is read again when the sync records change under the page.
    storeCore(store()).write(
        [&](WriteTransaction& transaction) { transaction.execute("DELETE FROM library_sync_records"); });
    // With its sync record gone the profile counts as the user's own. Choosing the row again is
    // what the test relies on to have the change read.
    page.chooseRow(memos);
    EXPECT_TRUE(page.isDraftEditable());
    EXPECT_TRUE(page.deleteVisible());
}

TEST_F(StudioTest, TheIdentityButtonsFollowTheDraft) {
    loadTwo();
    StudioPage page(m());
    EXPECT_EQ(page.activationTitle(), "Active voice");
    EXPECT_FALSE(page.activationEnabled());
    EXPECT_FALSE(page.saveEnabled());
    page.setName("Letters, longer");
    EXPECT_EQ(page.activationTitle(), "Active voice");
    EXPECT_FALSE(page.activationEnabled()) << "its edits are saved with Save; it stays the active voice";
    EXPECT_TRUE(page.saveEnabled());
    // Only white space, so there is no name to save and both buttons are off. Choosing Memos next
    // drops this edit, because its save is refused.
    page.setName(" \n ");
    EXPECT_FALSE(page.activationEnabled());
    EXPECT_FALSE(page.saveEnabled());

    page.chooseRow(memos);
    EXPECT_EQ(page.activationTitle(), "Use this voice");
    EXPECT_EQ(page.projectContextTitle(), "Project context");
    WritingProfile authored = memos;
    authored.mode = WritingProfileMode::authored;
    // The save moves Memos to the front, so the next line takes the changed copy from the model;
    // the fixture's memos still has the old mode.
    ASSERT_TRUE(m().profiles().saveWritingProfile(authored));
    page.chooseRow(m().profiles().writingProfiles().front());
    EXPECT_EQ(page.projectContextTitle(), "Story bible & continuity");
    EXPECT_EQ(page.rows().front().symbol, "character.book.closed.fill");
}

TEST_F(StudioTest, TheActiveVoicesStatusNamesWhatStopsIt) {
    struct Case {
        const char* name;
        std::string model;
        bool cloudUsable;
        bool localOnly;
        std::optional<std::string> status;
        bool serviceConfigured = true;
    };
    const Case cases[] = {
        {"the rule engine", ruleEngineID, true, false, "Choose an AI Cleanup model to apply this voice."},
        {"the rule engine in a copy without a polish service", ruleEngineID, false, false,
         "Voices need cloud polish.", false},
        {"an available on-device model", systemModelID, false, false, std::nullopt},
        {"a cloud model under Local-only", cloudPolishID, true, true,
         "Local-only mode is preventing this cloud model from applying the voice."},
        {"a cloud model not set up", cloudPolishID, false, false,
         "Finish setting up " + cloudName + " before this voice can shape dictation."},
        {"an unknown model is the rule engine", "retired.model", true, false,
         "Choose an AI Cleanup model to apply this voice."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        loadTwo();
        setCloudUsable(c.cloudUsable);
        // Must follow setCloudUsable, which writes the address back each time it runs.
        if (!c.serviceConfigured)
            bundle->values.erase(std::string(DeploymentConfiguration::brokerBaseURLKey));
        // Available in each case, so the table also shows that a usable on-device model does not
        // clear the status of another model that was chosen.
        systemModel->state = SystemLanguageModel::Availability::available();
        m().engines().refreshAvailability();
        settle();
        preferences->setCleanupModelID(c.model);
        preferences->setLocalOnlyValue(c.localOnly);
        StudioPage page(m());
        EXPECT_EQ(page.shownVoiceStatus(), c.status);
        EXPECT_EQ(page.voiceStatusIsNeutral(), !c.serviceConfigured);
        // Memos is not the active voice, so the status of the first check disappears, except in
        // the case without a service.
        page.chooseRow(memos);
        // Where no voice can run, every voice says why; elsewhere only the active one has a status.
        EXPECT_EQ(page.shownVoiceStatus(), c.serviceConfigured ? std::nullopt : c.status);
    }
}

// ---- Polish strength ----

TEST_F(StudioTest, TheLadderExplainsWhatEachStrengthWouldDo) {
    const std::string refine = "Faithful AI editing for clarity, structure, and natural flow.";
    // What one strength card and its surroundings should say. An empty notice or button means that
    // none is shown. The Refine card stands for the strengths that need an AI model; Raw, Clean,
    // Refine and Ultra are cards 0 to 3.
    struct Case {
        const char* name;
        std::string model;
        bool cloudUsable;
        bool localOnly;
        std::string header;
        std::optional<std::string> notice;
        std::optional<std::string> button;
        std::string refineTip;
        std::string refineHint;
        bool serviceConfigured = true;
        bool refineAvailable = true;
    };
    // The page's sync card already says this copy has no cloud: the ladder does not say it again.
    const std::string noService = " cloud polish.";
    // With built-in cleanup in use, choosing Refine also changes the model, so the tooltip and
    // hint say so. Once a cloud model is chosen both are the plain description, even under
    // Local-only or before setup; there the notice alone tells what is wrong.
    const Case cases[] = {
        // Nothing to connect or set up: the notice says so, offers no button, and the cards
        // that cannot run read as unavailable.
        {"rule engine, no polish service in this copy", ruleEngineID, false, false, "Built-in cleanup",
         "Refine and Ultra need" + noService, std::nullopt, "Refine needs" + noService,
         "Refine needs" + noService, false, false},
        {"rule engine, no AI model", ruleEngineID, false, false, "Built-in cleanup",
         "Connect an AI Cleanup model to use Refine or Ultra.", "Set up an AI Cleanup model",
         "Select to set up a model that supports Refine polish.", "Also selects an available cleanup model."},
        {"rule engine, a usable cloud model", ruleEngineID, true, false, "Built-in cleanup",
         "Refine and Ultra will switch polish to " + cloudName + ".", "Turn on Ultra with " + cloudName,
         refine + " Switches cleanup to " + cloudName + ".", "Also selects " + cloudName + "."},
        {"an unknown model is the first production model", "retired.model", false, false, "Built-in cleanup",
         "Connect an AI Cleanup model to use Refine or Ultra.", "Set up an AI Cleanup model",
         "Select to set up a model that supports Refine polish.", "Also selects an available cleanup model."},
        {"a usable cloud model", cloudPolishID, true, false, cloudName, std::nullopt, std::nullopt, refine,
         refine},
        {"a cloud model under Local-only", cloudPolishID, true, true, cloudName,
         "Local-only mode is on, so dictation will use built-in cleanup instead.", std::nullopt, refine,
         refine},
        {"a cloud model not set up", cloudPolishID, false, false, cloudName,
         cloudName + " still needs to be set up.", std::nullopt, refine, refine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        setCloudUsable(c.cloudUsable);
        // No availability refresh follows, so the page has to notice the missing address by
        // itself.
        if (!c.serviceConfigured)
            bundle->values.erase(std::string(DeploymentConfiguration::brokerBaseURLKey));
        preferences->setCleanupModelID(c.model);
        preferences->setLocalOnlyValue(c.localOnly);
        // Light is the Clean card, so card 1 is the selected one in each case, whatever the model.
        preferences->setCleanupLevel(CleanupLevel::light);
        StudioPage page(m());
        EXPECT_EQ(page.ladderHeaderDetail(), c.header + " \u00B7 applies to every dictation");
        EXPECT_EQ(page.polishNotice(), c.notice);
        EXPECT_EQ(page.polishNoticeButton(), c.button);
        const auto cards = page.ladder();
        ASSERT_EQ(cards.size(), 4u);
        EXPECT_EQ(cards[2].name, "Refine");
        EXPECT_EQ(cards[2].toolTip, c.refineTip);
        EXPECT_EQ(cards[2].accessibleHint, c.refineHint);
        EXPECT_EQ(cards[2].accessibleName, "Use Refine daily polish");
        EXPECT_EQ(cards[2].available, c.refineAvailable);
        EXPECT_TRUE(cards[1].available);
        EXPECT_TRUE(cards[1].selected);
        EXPECT_FALSE(cards[2].selected);
    }
}

// Raw is what the speech engines here write (capitals and stops); Clean is the built-in
// cleanup's own output on it: the filler gone, the sentences as spoken.
TEST_F(StudioTest, TheRawAndCleanExamplesAreWhatTheEngineAndTheCleanupWrite) {
    make();
    StudioPage page(m());
    const auto cards = page.ladder();
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].example,
              "Um, so I think we should push the meeting to Thursday. The manager can't make it Wednesday.");
    // Dropping the leading "Um," leaves "so" at the start, which then gets its capital. The second
    // sentence is unchanged.
    EXPECT_EQ(cards[1].example,
              "So I think we should push the meeting to Thursday. The manager can't make it Wednesday.");
}

TEST_F(StudioTest, TheNoticeButtonSwitchesToUltraOrLeadsToSettings) {
    struct Case {
        const char* name;
        bool cloudUsable;
        CleanupLevel level;
        std::string model;
        std::string notice;
        DashboardDestination destination;
    };
    // Without a usable model the press changes neither the strength nor the model; it explains and
    // goes to Settings. With one, it sets both together and stays where it was.
    const Case cases[] = {
        {"no usable model", false, CleanupLevel::light, ruleEngineID,
         "Ultra polish is unavailable right now. Turn off Local-only mode in Settings, or check your "
         "connection.",
         DashboardDestination::settings},
        {"a usable cloud model", true, CleanupLevel::ultra, cloudPolishID,
         "Ultra polish is on with " + cloudName + ".", DashboardDestination::styles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        setCloudUsable(c.cloudUsable);
        preferences->setCleanupModelID(ruleEngineID);
        preferences->setCleanupLevel(CleanupLevel::light);
        // Starts on the studio's own destination, so a move to Settings shows as a change and
        // staying put can be checked as well.
        m().setSelectedDestination(DashboardDestination::styles);
        StudioPage page(m());
        page.pressPolishNoticeButton();
        EXPECT_EQ(preferences->cleanupLevel(), c.level);
        EXPECT_EQ(preferences->cleanupModelID(), c.model);
        EXPECT_EQ(notice(), c.notice);
        EXPECT_EQ(m().selectedDestination(), c.destination);
        // The page reads the new choice at once.
        EXPECT_EQ(page.ladder()[3].selected, c.level == CleanupLevel::ultra);
        // The notice offered the switch, so it goes once the cloud model is chosen. After a failed
        // press the rule engine is still in use and the notice remains.
        EXPECT_EQ(page.polishNotice().has_value(), c.model == ruleEngineID);
    }
}

// ---- The voice test ----

TEST_F(StudioTest, ThePreviewStrengthFitsTheModel) {
    struct Case {
        std::string model;
        std::vector<CleanupLevel> levels;
        CleanupLevel fitted;
    };
    using L = CleanupLevel;
    const Case cases[] = {
        {ruleEngineID, {L::light}, L::light},
        {cloudPolishID, {L::light, L::high, L::ultra}, L::ultra},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        make();
        loadTwo();
        // The cloud model is not made usable here: the strengths offered depend on which model is
        // chosen, not on whether it could run now. No strength is set either, so the page picks
        // Ultra where it is offered and Light where that is the only one.
        preferences->setCleanupModelID(c.model);
        StudioPage page(m());
        EXPECT_EQ(page.previewLevels(), c.levels);
        EXPECT_EQ(page.previewLevel(), c.fitted);
    }
}

TEST_F(StudioTest, TheRunButtonNeedsAModelThatCanImitateAVoice) {
    const std::string warning =
        "Choose an AI Cleanup model in the Tolvane menu to run a real voice test. Built-in "
        "cleanup cannot imitate a voice.";
    struct Case {
        const char* name;
        std::string model;
        bool localOnly;
        std::string source;
        bool enabled;
        StudioPage::VoiceTestStatus::Kind status;
        bool serviceConfigured = true;
    };
    using K = StudioPage::VoiceTestStatus::Kind;
    // A blank text turns the button off without a message, while an unsuitable model also gives a
    // reason. Local-only gets the same warning as the rule engine. Without a service the reason is
    // a note, since choosing another model in the menu would not help.
    const Case cases[] = {
        {"an available cloud model", cloudPolishID, false, StudioPage::samplePreviewSource, true, K::none},
        {"only spaces to polish", cloudPolishID, false, "  \n ", false, K::none},
        {"the rule engine", ruleEngineID, false, StudioPage::samplePreviewSource, false, K::warning},
        {"a cloud model under Local-only", cloudPolishID, true, StudioPage::samplePreviewSource, false,
         K::warning},
        {"the rule engine without a polish service", ruleEngineID, false, StudioPage::samplePreviewSource,
         false, K::note, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        loadTwo();
        setCloudUsable(true);
        if (!c.serviceConfigured)
            bundle->values.erase(std::string(DeploymentConfiguration::brokerBaseURLKey));
        preferences->setCleanupModelID(c.model);
        preferences->setLocalOnlyValue(c.localOnly);
        StudioPage page(m());
        page.setPreviewSource(c.source);
        EXPECT_EQ(page.runEnabled(), c.enabled);
        EXPECT_EQ(page.voiceTestStatus().kind, c.status);
        if (c.status == K::warning) {
            EXPECT_EQ(page.voiceTestStatus().text, warning);
        }
        if (c.status == K::note) {
            EXPECT_EQ(page.voiceTestStatus().text,
                      "A voice test needs cloud polish.");
        }
    }
}

TEST_F(StudioTest, TheAuditNamesWhatWasChosenAtThePress) {
    loadTwo();
    useSystemModel();
    cleanup->scripts[systemModelID] = {answer("Polished letters")};
    StudioPage page(m());
    // Left unsaved on purpose: the run has to use the draft as it stands, and the stored Letters
    // must keep its name.
    page.setName("Letters draft");
    page.runVoiceTest();
    EXPECT_TRUE(page.isPreviewing());
    EXPECT_EQ(page.runButtonTitle(), "Polishing\u2026");
    EXPECT_FALSE(page.runEnabled());

    // Everything the audit names changes while the run goes on; so does the selection.
    page.setName("Renamed");
    page.setPreviewLevel(CleanupLevel::light);
    preferences->setCleanupModelID(cloudPolishID);
    // Unlike chooseRow, this moves the selection without saving, so the pending name "Renamed" is
    // not stored and the model's first profile is still Letters at the end.
    page.selectProfile(memos);
    EXPECT_TRUE(page.isPreviewing());
    ASSERT_TRUE(runUntil([&] { return !page.isPreviewing(); }));

    EXPECT_EQ(nameOf(page.draft()), "Memos");
    EXPECT_EQ(page.previewOutput(), "Polished letters");
    // Each part was fixed at the press: the draft's name before "Renamed", the on-device model
    // before the cloud one, and Ultra before Light.
    EXPECT_EQ(page.previewAudit(), "Used Letters draft \u00B7 System Language Model \u00B7 Ultra");
    const auto& request = cleanup->made.back()->requests.at(0);
    EXPECT_EQ(request.writingProfile->name, "Letters draft") << "the unsaved draft is what was tested";
    EXPECT_EQ(request.level, CleanupLevel::ultra);
    EXPECT_EQ(nameOf(m().profiles().writingProfiles().front()), "Letters") << "a test stores nothing";
    EXPECT_EQ(activeName(), "Letters");

    // Puts back a model that can run before the status is read. The audit text stays the one from
    // the finished run.
    preferences->setCleanupModelID(systemModelID);
    EXPECT_EQ(page.voiceTestStatus().kind, StudioPage::VoiceTestStatus::Kind::done);
    EXPECT_EQ(page.voiceTestStatus().accessibleName,
              "Voice test completed. Used Letters draft \u00B7 System Language Model \u00B7 Ultra");
}

TEST_F(StudioTest, AFailedRunShowsItsReasonAndTheNextRunClearsIt) {
    loadTwo();
    useSystemModel();
    cleanup->scripts[systemModelID] = {failure("The model is busy.")};
    StudioPage page(m());
    page.runVoiceTest();
    ASSERT_TRUE(runUntil([&] { return !page.isPreviewing(); }));
    EXPECT_EQ(page.previewError(), "The model is busy.");
    EXPECT_EQ(page.voiceTestStatus().kind, StudioPage::VoiceTestStatus::Kind::error);
    EXPECT_EQ(page.previewOutput(), "");
    EXPECT_TRUE(page.runEnabled());

    cleanup->scripts[systemModelID] = {answer("Second time lucky")};
    page.runVoiceTest();
    // Checked before the second answer arrives: the press itself clears the old error, so a
    // running test does not show the reason of the one before.
    EXPECT_EQ(page.previewError(), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return !page.isPreviewing(); }));
    EXPECT_EQ(page.previewOutput(), "Second time lucky");

    // A strength the model lost since it was chosen fails with the model's own words.
    page.setPreviewLevel(CleanupLevel::ultra);
    preferences->setCleanupModelID(ruleEngineID);
    // Calls the run directly with Ultra still set, though the rule engine offers only Light. The
    // run still ends, and its refusal appears as the preview error.
    page.runVoiceTest();
    ASSERT_TRUE(runUntil([&] { return !page.isPreviewing(); }));
    EXPECT_EQ(page.previewError(), "Choose an AI Cleanup model in the Tolvane menu to preview a voice.");
}

TEST_F(StudioTest, APageLeftDuringARunIsNotWrittenTo) {
    loadTwo();
    useSystemModel();
    cleanup->scripts[systemModelID] = {answer("Too late")};
    // Held by pointer so that the test can destroy the page while its run is still going.
    auto page = std::make_unique<StudioPage>(m());
    page->runVoiceTest();
    // The handle is copied out while the page exists; it is the only way to see the run end once
    // the page is gone.
    const std::optional<TaskHandle> task = page->voiceTestTask();
    ASSERT_TRUE(task);
    page.reset();
    ASSERT_TRUE(runUntil([&] { return task->isFinished(); }));
    EXPECT_EQ(cleanup->made.back()->requests.size(), 1u) << "the call itself ran to its end";
}

// Runs the voice test over the account fixture and its broker fake, so the request goes through
// the cloud path and not through a scripted engine.
class StudioCloudTest : public AccountFixture {};

TEST_F(StudioCloudTest, AVoiceTestPolishesThroughTheBroker) {
    // Set before the model is first used below, so that it is built with these services. Clearing
    // the cleanup override removes the scripted engines; the chooser is copied into the lambda by
    // the capture.
    adjustServices = [chooser = saveFiles](AppModelServices& services) {
        services.saveFileChooser = chooser;
        services.cleanupSourceOverride = nullptr;
    };
    signInAs("ada@example.com");
    m().localData().refreshLocalData(0, true);
    settle();
    preferences->setCleanupModelID(cloudPolishID);
    StudioPage page(m());
    // The test stores no profile itself, so the draft is whatever the model has after the refresh.
    // That is also why the expected audit reads the name from the draft.
    ASSERT_TRUE(page.draft());
    // The spaces at both ends are missing from the expected answer, which shows that the text is
    // trimmed before the broker's fake echoes it.
    page.setPreviewSource("  we should meet thursday ");
    page.runVoiceTest();
    ASSERT_TRUE(until([&] { return !page.isPreviewing(); }));
    EXPECT_EQ(page.previewError(), std::nullopt);
    EXPECT_EQ(page.previewOutput(), "Polished: we should meet thursday");
    EXPECT_EQ(page.previewAudit(), "Used " + page.draft()->name + " \u00B7 " + cloudName + " \u00B7 Ultra");

    // The broker now refuses every request: the run ends with its reason, the button comes back.
    broker.anonKey = "sb_publishable_other";
    page.runVoiceTest();
    ASSERT_TRUE(until([&] { return !page.isPreviewing(); }));
    // Stops the test if there is no error, because the next line dereferences it. The wording is
    // left open: only a reason that is not empty is required, and the first run's output must be
    // gone.
    ASSERT_TRUE(page.previewError().has_value());
    EXPECT_FALSE(page.previewError()->empty());
    EXPECT_EQ(page.previewOutput(), "");
    EXPECT_FALSE(page.isPreviewing());
}

} // namespace
