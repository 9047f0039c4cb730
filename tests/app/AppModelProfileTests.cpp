#include "app/AppModelFixture.h"

#include "model/WendralError.h"
#include "storage/StoreCore.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

WritingProfile profileNamed(std::string name, WritingStyle category, Date updatedAt) {
    WritingProfile profile;
    profile.id = Uuid::random();
    profile.templateID = "custom-template";
    profile.name = std::move(name);
    profile.category = category;
    profile.revision = 4;
    profile.createdAt = updatedAt - 24h;
    profile.updatedAt = updatedAt;
    return profile;
}

class ProfileTest : public AppModelFixture {
protected:
    LocalStore& store() { return m().store(); }

    // The two profiles in the store and the model, "Letters" the active one.
    void loadTwo() {
        const Date now = wallClock->now();
        letters = profileNamed("Letters", WritingStyle::personal, now - 1h);
        memos = profileNamed("Memos", WritingStyle::work, now - 2h);
        store().profiles().saveWritingProfile(letters);
        store().profiles().saveWritingProfile(memos);
        store().profiles().setPreference(LibraryStore::starterProfilesSeededPreference, true);
        store().profiles().setPreference(LibraryStore::starterProfilesCatalogVersionPreference, asBytes("3"));
        preferences->setActiveWritingProfileID(letters.id);
        m().localData().refreshLocalData(0, false);
        settle();
        ASSERT_EQ(m().profiles().writingProfiles().size(), 2u);
        // As loaded: the store settles older profiles' templates once, raising their revision.
        for (const auto& loaded : m().profiles().writingProfiles())
            (loaded.id == letters.id ? letters : memos) = loaded;
        m().setStartupIssue(std::nullopt);
    }

    void markShared(const Uuid& id) {
        storeCore(store()).write([&](WriteTransaction& transaction) {
            transaction.execute(
                "INSERT OR REPLACE INTO library_sync_records (entity_type, entity_id, server_revision, "
                "owned_by_current_user, state, updated_at) VALUES ('style', ?, 3, 0, 'synced', 1.0)",
                id);
        });
    }

    std::optional<std::string> syncState(const Uuid& id) {
        return storeCore(store()).read([&](ReadTransaction& transaction) -> std::optional<std::string> {
            auto rows = transaction.query(
                "SELECT state FROM library_sync_records WHERE entity_type = 'style' AND entity_id = ?", id);
            return rows.next() ? std::optional(rows.text("state")) : std::nullopt;
        });
    }

    WritingProfile letters;
    WritingProfile memos;
};

struct SaveCase {
    const char* name;
    bool shared;
    std::string profileName;
    int formality;
    int rhythm;
    std::string notice;
    std::optional<std::pair<int, int>> stored;
};

class SavingAProfile : public ProfileTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SavingAProfile, IsValidatedBeforeItIsStored) {
    const auto& c = GetParam();
    WritingProfile profile = profileNamed(c.profileName, WritingStyle::email, wallClock->now());
    profile.formality = c.formality;
    profile.rhythm = c.rhythm;
    if (c.shared)
        markShared(profile.id);

    const auto saved = m().profiles().saveWritingProfile(profile);

    EXPECT_EQ(notice(), c.notice);
    ASSERT_EQ(saved.has_value(), c.stored.has_value());
    const auto inStore = store().profiles().writingProfiles();
    if (!c.stored) {
        EXPECT_TRUE(inStore.empty());
        EXPECT_TRUE(m().profiles().writingProfiles().empty());
        return;
    }
    EXPECT_EQ(std::pair(saved->formality, saved->rhythm), *c.stored);
    EXPECT_EQ(inStore, std::vector{*saved});
    EXPECT_EQ(m().profiles().writingProfiles(), std::vector{*saved});
    EXPECT_EQ(syncState(profile.id), "pending");
    EXPECT_EQ(preferences->activeWritingProfileID(), profile.id);
    EXPECT_EQ(preferences->writingStyle(), WritingStyle::email);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavingAProfile,
    ::testing::Values(
        SaveCase{"SharedIsRefusedBeforeTheNameIsRead", true, "   ", 50, 50,
                 "A teammate's shared voice is read-only. Duplicate it before editing.", std::nullopt},
        SaveCase{"BlankName", false, " \n ", 50, 50, "Give this voice a name before saving it.",
                 std::nullopt},
        SaveCase{"DialsAreHeldToTheirRange", false, "  Field notes ", 140, -3,
                 "Field notes is your active voice.",
                 std::pair(100, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, SavingAnExistingProfileRaisesItsRevisionAndPutsItFirst) {
    loadTwo();
    WritingProfile edited = memos;
    edited.templateID.reset();
    edited.createdAt = wallClock->now();
    edited.revision = 0;
    edited.instructions = "Short lines.";

    const auto saved = m().profiles().saveWritingProfile(edited);

    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->revision, memos.revision + 1);
    EXPECT_EQ(saved->createdAt, memos.createdAt);
    EXPECT_EQ(saved->templateID, memos.templateID);
    EXPECT_EQ(m().profiles().writingProfiles().front(), *saved);
    EXPECT_EQ(m().profiles().writingProfiles().size(), 2u);
    // Another profile is active: it stays so, and nothing is said.
    EXPECT_EQ(preferences->activeWritingProfileID(), letters.id);
    EXPECT_EQ(notice(), "");

    ASSERT_TRUE(m().profiles().saveWritingProfile(letters));
    EXPECT_EQ(notice(),
              "Letters is your active voice.");
    EXPECT_EQ(m().profiles().writingProfiles().front().id, letters.id);
}

// Only an AI Cleanup model that runs here applies a voice: the announcement says so, or says
// what stands in the way, never that the voice shapes writing it cannot reach. Where no voice can
// ever run in this copy the studio page says why for good, and the announcement does not repeat it.
TEST_F(ProfileTest, ActivationSaysWhetherTheVoiceShapesTheWriting) {
    loadTwo();
    struct Case {
        const char* what;
        const char* cleanupModelID;
        bool systemModelAvailable;
        bool localOnly;
        std::string notice;
    };
    const Case cases[] = {
        {"the rule engine", "deterministic.local", true, false,
         "Memos is your active voice."},
        {"an on-device model that runs", "apple.system-language-model", true, false,
         "Memos is now shaping your polished writing."},
        {"an on-device model not set up", "apple.system-language-model", false, false,
         "Memos is your active voice. Finish setting up System Language Model before this voice can shape "
         "dictation."},
        {"a cloud model under Local only", "cloud.fast-primary", true, true,
         "Memos is your active voice. Local-only mode is preventing this cloud model from applying the "
         "voice."},
        {"a cloud model this copy cannot reach", "cloud.fast-primary", true, false,
         "Memos is your active voice. AI Cleanup (Tolvane cloud) is not configured in this copy of Tolvane, "
         "so no "
         "voice can shape dictation."},
    };
    for (const Case& c : cases) {
        systemModel->state = c.systemModelAvailable
                                 ? SystemLanguageModel::Availability::available()
                                 : SystemLanguageModel::Availability::unavailable(
                                       SystemLanguageModel::UnavailableReason::deviceNotEligible, "");
        m().engines().refreshAvailability();
        settle();
        preferences->setLocalOnly(c.localOnly);
        preferences->setCleanupModelID(c.cleanupModelID);
        m().profiles().activateWritingProfile(memos);
        EXPECT_EQ(notice(), c.notice) << c.what;
    }
}

// The notice naming what stands in the voice's way goes once nothing does, and only while it
// is still the one shown.
TEST_F(ProfileTest, TheBlockerNoticeIsWithdrawnWhenItsBlockerGoes) {
    loadTwo();
    const auto unavailable = SystemLanguageModel::Availability::unavailable(
        SystemLanguageModel::UnavailableReason::deviceNotEligible, "");
    systemModel->state = unavailable;
    preferences->setCleanupModelID("apple.system-language-model");
    m().engines().refreshAvailability();
    settle();
    m().profiles().activateWritingProfile(memos);
    ASSERT_NE(notice(), "");

    systemModel->state = SystemLanguageModel::Availability::available();
    m().engines().refreshAvailability();
    settle();
    EXPECT_EQ(notice(), "");

    // Another notice in its place stays.
    systemModel->state = unavailable;
    m().engines().refreshAvailability();
    settle();
    m().profiles().activateWritingProfile(memos);
    m().setStartupIssue("Something else.");
    systemModel->state = SystemLanguageModel::Availability::available();
    m().engines().refreshAvailability();
    settle();
    EXPECT_EQ(notice(), "Something else.");
}

TEST_F(ProfileTest, DeletingKeepsOneProfileAndHandsOnTheActiveRole) {
    loadTwo();
    markShared(memos.id);
    m().profiles().deleteWritingProfile(memos.id);
    EXPECT_EQ(notice(), "A teammate's shared voice cannot be deleted from their library.");
    EXPECT_EQ(m().profiles().writingProfiles().size(), 2u);

    m().profiles().deleteWritingProfile(letters.id);
    EXPECT_EQ(m().profiles().writingProfiles(), std::vector{memos});
    EXPECT_EQ(preferences->activeWritingProfileID(), memos.id);
    EXPECT_EQ(notice(),
              "Memos is your active voice.");
    EXPECT_EQ(store().profiles().writingProfiles(), std::vector{memos});
    EXPECT_EQ(syncState(letters.id), "pending");

    m().profiles().deleteWritingProfile(memos.id);
    EXPECT_EQ(notice(), "Keep at least one voice. You can edit this one instead.");
    EXPECT_EQ(m().profiles().writingProfiles(), std::vector{memos});
}

TEST_F(ProfileTest, AStoreFailureLeavesTheListAndSaysSo) {
    loadTwo();
    storeCore(store()).write([](WriteTransaction& transaction) {
        transaction.execute("CREATE TRIGGER refuse BEFORE UPDATE ON writing_profiles "
                            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    });
    const auto before = m().profiles().writingProfiles();

    EXPECT_FALSE(m().profiles().saveWritingProfile(memos));
    EXPECT_EQ(notice(), "The voice could not be saved securely.");
    m().profiles().deleteWritingProfile(memos.id);
    EXPECT_EQ(notice(), "The voice could not be deleted.");

    EXPECT_EQ(m().profiles().writingProfiles(), before);
    EXPECT_EQ(syncState(memos.id), std::nullopt);
    EXPECT_EQ(preferences->activeWritingProfileID(), letters.id);
}

struct PreviewCase {
    const char* name;
    std::string polishModel;
    std::string draft;
    CleanupLevel level;
    std::string error;
};

class PreviewingAProfile : public ProfileTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewingAProfile, ChecksTheDraftThenTheModelThenTheLevel) {
    const auto& c = GetParam();
    m();
    preferences->setCleanupModelID(c.polishModel);
    // Every case names a catalogued model: one that resolved to another would test that one.
    ASSERT_EQ(m().engines().resolvedCleanupModel().id, c.polishModel);
    const auto profile = profileNamed("Letters", WritingStyle::personal, wallClock->now());
    m().library().addDictionaryRule("tolvane", "Tolvane", LibraryScope::personal);

    try {
        const auto result = time.run(m().profiles().previewWritingProfile(profile, c.draft, c.level));
        EXPECT_EQ(c.error, "") << "no error was thrown";
        EXPECT_EQ(result.text, "hello there");
        ASSERT_EQ(cleanup->made.size(), 1u);
        const auto& request = cleanup->made.front()->requests.at(0);
        EXPECT_EQ(request.transcript, "hello there");
        EXPECT_EQ(request.level, c.level);
        EXPECT_EQ(request.style, WritingStyle::personal);
        EXPECT_EQ(request.writingProfile, profile);
        EXPECT_EQ(request.dictionaryRules, m().library().dictionaryRules());
    } catch (const WendralError& error) {
        EXPECT_EQ(error.kind(), WendralError::Case::invalidConfiguration);
        EXPECT_EQ(error.userMessage(), c.error);
    }
    EXPECT_EQ(notice(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewingAProfile,
    ::testing::Values(PreviewCase{"AnEmptyDraftComesFirst", "deterministic.local", " \n\t",
                                  CleanupLevel::high, "Add a short draft to preview this voice."},
                      PreviewCase{"TheRuleEngineCannotPreview", "deterministic.local", "hello",
                                  CleanupLevel::light,
                                  "Choose an AI Cleanup model in the Tolvane menu to preview a voice."},
                      PreviewCase{"MediumIsNotMapped", "cloud.fast-primary", "hello", CleanupLevel::medium,
                                  "AI Cleanup (Tolvane cloud) does not support Refine polish."},
                      PreviewCase{"APolishModelPolishesTheTrimmedDraft", "cloud.fast-primary",
                                  "  hello there\n", CleanupLevel::high, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
