// Reading the preferences file: defaults, the repairs of construction and damaged input.
#include <QJsonArray>
#include <QStringList>

#include <vector>

#include "PreferencesFixture.h"
#include "app/AppPreferences.h"
#include "base/Log.h"

namespace tolvane::testing {
namespace {

using S = ModifierShortcut;

class PreferencesLoad : public PreferencesFixture {};

TEST_F(PreferencesLoad, AnEmptyStoreGivesTheDefaultsAndWritesOnlyTheLevel) {
    // No store() before this, so the start finds no file at all.
    AppPreferences& p = open();
    EXPECT_EQ(p.speechModelID(), "apple.speech-transcriber");
    EXPECT_EQ(p.cleanupModelID(), "deterministic.local");
    EXPECT_EQ(p.fallbackOrder(),
              (std::vector<std::string>{"apple.speech-transcriber", "local.parakeet-mlx-0.6b-v2"}));
    // The rule engine supports none and light: "high" resolves to light.
    EXPECT_EQ(p.cleanupLevel(), CleanupLevel::light);
    EXPECT_EQ(p.writingStyle(), WritingStyle::work);
    EXPECT_EQ(p.activeWritingProfileID(), std::nullopt);
    EXPECT_EQ(p.shortcut(), S::function);
    EXPECT_EQ(p.ultraShortcut(), S::control);
    EXPECT_EQ(p.voiceEditShortcut(), S::rightOption);
    EXPECT_FALSE(p.localOnly());
    EXPECT_EQ(p.brokerBaseURL(), deploymentBroker);
    EXPECT_TRUE(p.includeFocusedContext());
    EXPECT_TRUE(p.deferredPolishEnabled());
    EXPECT_TRUE(p.automaticLearningEnabled());
    EXPECT_EQ(p.accountChallengeCooldownUntil(), std::nullopt);
    EXPECT_EQ(p.onboardingCompletedVersion(), 0);
    EXPECT_EQ(p.onboardingLastStep(), 0);
    EXPECT_EQ(p.onboardingReferralSource(), std::nullopt);
    EXPECT_TRUE(p.onboardingWritingContexts().empty());
    EXPECT_EQ(p.onboardingStartedAt(), std::nullopt);
    EXPECT_EQ(p.onboardingCompletedAt(), std::nullopt);
    EXPECT_FALSE(p.launchAtLogin());
    // Comparing the whole object shows that the other defaults stay out of the file. Their keys
    // are absent until something assigns them.
    EXPECT_EQ(onDisk(), (QJsonObject{{"cleanupLevel", "light"}}));
    // Reading launchAtLogin at the start must not touch the login item.
    EXPECT_EQ(loginItems->changes, 0);
}

// Where Whisper's runtime is installed it is the on-device engine of a first start and of
// local-only mode; a choice the user stored stays theirs.
TEST_F(PreferencesLoad, TheOnDeviceEngineGivenServesAFirstStartAndLocalOnlyMode) {
    const std::string whisper = "local.parakeet-mlx-0.6b-v2";
    EXPECT_EQ(open(whisper).speechModelID(), whisper);
    store(R"({"speechModel":"assemblyai.streaming"})");
    AppPreferences& stored = open(whisper);
    EXPECT_EQ(stored.speechModelID(), "assemblyai.streaming");
    // The switch moves the cloud model to the engine passed to open(), not to a fixed one. The
    // store() below sets up the same state in the file, so that construction has to make the same
    // move.
    stored.setLocalOnly(true);
    EXPECT_EQ(stored.speechModelID(), whisper);
    store(R"({"speechModel":"assemblyai.streaming","localOnly":true})");
    EXPECT_EQ(open(whisper).speechModelID(), whisper);
}

// One start: the text in the file before it, what the getters give after it, and what two of the
// keys hold on disk once the repairs are done.
struct LoadRow {
    const char* name;
    const char* stored;
    const char* speechModel;
    CleanupLevel level;
    S everyday, ultra, voiceEdit;
    bool localOnly;
    // What the file holds afterwards under these two keys ("" = absent).
    const char* speechModelOnDisk;
    const char* levelOnDisk;
};

class LoadTable : public PreferencesFixture, public ::testing::WithParamInterface<LoadRow> {};

// The repairs happen while the preferences are constructed, so store() has to come before open()
// and the file is looked at after it.
TEST_P(LoadTable, RepairsWhatDoesNotFit) {
    const LoadRow& row = GetParam();
    store(row.stored);
    AppPreferences& p = open();
    // A model that is not offered is replaced in memory while the file keeps its text:
    // "deepgram.nova-3" reads as the Apple model and stays on disk. A cloud model displaced by
    // local-only mode is overwritten in the file too.
    EXPECT_EQ(p.speechModelID(), row.speechModel);
    // The level depends on the cleanup model. A stored "high" gives light with the default model,
    // which lacks high, while cloud.fast-primary keeps "ultra" and turns "medium" and unknown text
    // into high. In each row the resolved level is also what the file holds afterwards.
    EXPECT_EQ(p.cleanupLevel(), row.level);
    EXPECT_EQ(p.shortcut(), row.everyday);
    EXPECT_EQ(p.ultraShortcut(), row.ultra);
    EXPECT_EQ(p.voiceEditShortcut(), row.voiceEdit);
    // This switch takes a number but no text: 1 turns it on, while "true" in quotes leaves it off
    // and the cloud model in place.
    EXPECT_EQ(p.localOnly(), row.localOnly);
    const QJsonObject disk = onDisk();
    // A missing key gives an undefined value whose toString() is empty, which is why "" in a row
    // stands for an absent key.
    EXPECT_EQ(disk.value("speechModel").toString().toStdString(), row.speechModelOnDisk);
    EXPECT_EQ(disk.value("cleanupLevel").toString().toStdString(), row.levelOnDisk);
}

// In the rows these stand in the order everyday, ultra, voice edit, so F, C, R is the default
// assignment.
constexpr auto F = S::function;
constexpr auto C = S::control;
constexpr auto R = S::rightOption;

// The shortcut rows show how collisions are settled. Lanes are taken in the order everyday, ultra,
// voice edit, and a lane whose key is already held gets the first free one of function, control
// and right option. With Right Option stored three times, everyday keeps it, ultra gets function
// and voice edit gets control. Labels must match exactly: "hold control" in lower case is unknown,
// as is the number 7, so those lanes read as their defaults.
INSTANTIATE_TEST_SUITE_P(
    Preferences, LoadTable,
    ::testing::Values(
        LoadRow{"mediumBecomesHigh", R"({"cleanupModel":"cloud.fast-primary","cleanupLevel":"medium"})",
                "apple.speech-transcriber", CleanupLevel::high, F, C, R, false, "", "high"},
        LoadRow{"firstSupportedOfHighLightNoneUltra", R"({"cleanupLevel":"high"})",
                "apple.speech-transcriber", CleanupLevel::light, F, C, R, false, "", "light"},
        LoadRow{"unknownLevelReadsAsHigh", R"({"cleanupModel":"cloud.fast-primary","cleanupLevel":"superb"})",
                "apple.speech-transcriber", CleanupLevel::high, F, C, R, false, "", "high"},
        LoadRow{"supportedLevelKept", R"({"cleanupModel":"cloud.fast-primary","cleanupLevel":"ultra"})",
                "apple.speech-transcriber", CleanupLevel::ultra, F, C, R, false, "", "ultra"},
        LoadRow{"notAProductionModel", R"({"speechModel":"deepgram.nova-3"})", "apple.speech-transcriber",
                CleanupLevel::light, F, C, R, false, "deepgram.nova-3", "light"},
        LoadRow{"productionCloudModelKept", R"({"speechModel":"assemblyai.streaming"})",
                "assemblyai.streaming", CleanupLevel::light, F, C, R, false, "assemblyai.streaming", "light"},
        LoadRow{"localOnlyMovesACloudModel", R"({"speechModel":"assemblyai.streaming","localOnly":true})",
                "apple.speech-transcriber", CleanupLevel::light, F, C, R, true, "apple.speech-transcriber",
                "light"},
        LoadRow{"localOnlyWithOnDeviceWritesNothing", R"({"localOnly":true})", "apple.speech-transcriber",
                CleanupLevel::light, F, C, R, true, "", "light"},
        LoadRow{"localOnlyAsTextIsFalse", R"({"speechModel":"assemblyai.streaming","localOnly":"true"})",
                "assemblyai.streaming", CleanupLevel::light, F, C, R, false, "assemblyai.streaming", "light"},
        LoadRow{"localOnlyAsOne", R"({"speechModel":"assemblyai.streaming","localOnly":1})",
                "apple.speech-transcriber", CleanupLevel::light, F, C, R, true, "apple.speech-transcriber",
                "light"},
        LoadRow{
            "allControl",
            R"({"shortcut":"Hold Control","ultraShortcut":"Hold Control","voiceEditShortcut":"Hold Control"})",
            "apple.speech-transcriber", CleanupLevel::light, C, F, R, false, "", "light"},
        LoadRow{"allRightOption",
                R"({"shortcut":"Hold Right Option","ultraShortcut":"Hold Right Option",)"
                R"("voiceEditShortcut":"Hold Right Option"})",
                "apple.speech-transcriber", CleanupLevel::light, R, F, C, false, "", "light"},
        LoadRow{"unknownLabels", R"({"shortcut":"hold control","ultraShortcut":"Fn","voiceEditShortcut":7})",
                "apple.speech-transcriber", CleanupLevel::light, F, C, R, false, "", "light"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesLoad, RepairedShortcutsAreNotWrittenBack) {
    store(R"({"shortcut":"Hold Control","ultraShortcut":"Hold Control","voiceEditShortcut":"Hold Control"})");
    open();
    // In memory ultra has moved to function by now, as in the allControl row. The file keeps the
    // colliding label, so the next start meets the same text and must come to the same repair.
    EXPECT_EQ(onDisk().value("ultraShortcut").toString(), "Hold Control");
}

TEST_F(PreferencesLoad, AnEarlierBuildsKeyNamesReadAsTheSameLanesAndAreWrittenBackAsTheKeys) {
    // Three labels without a collision, in an order other than the default one, so a lane that
    // fell back to its default would be noticed.
    store(
        R"({"shortcut":"Hold Control","ultraShortcut":"Hold Fn / Globe","voiceEditShortcut":"Hold Right Option"})");
    AppPreferences& p = open();
    EXPECT_EQ(p.shortcut(), S::control);
    EXPECT_EQ(p.ultraShortcut(), S::function);
    EXPECT_EQ(p.voiceEditShortcut(), S::rightOption);
    // The old labels and the new ones name the same enum values: control is now written as "Hold
    // Left Ctrl", function as "Hold Right Ctrl" and rightOption as "Hold Right Alt". Code that
    // compares the stored text has to expect both forms.
    EXPECT_EQ(onDisk().value("shortcut").toString(), "Hold Left Ctrl");
    EXPECT_EQ(onDisk().value("ultraShortcut").toString(), "Hold Right Ctrl");
    EXPECT_EQ(onDisk().value("voiceEditShortcut").toString(), "Hold Right Alt");
}

TEST_F(PreferencesLoad, FallbackOrderKeepsRepeatsAndFallsBackToTheDefaultPair) {
    // Entries are judged one by one: "nope" is dropped and both copies of the cloud model stay, so
    // three stored entries give two.
    store(R"({"fallbackOrder":["assemblyai.streaming","nope","assemblyai.streaming"]})");
    EXPECT_EQ(open().fallbackOrder(),
              (std::vector<std::string>{"assemblyai.streaming", "assemblyai.streaming"}));
    EXPECT_EQ(onDisk().value("fallbackOrder").toArray().size(), 3); // not written back

    // Nothing is left of this list after filtering, and an empty result is replaced by the default
    // pair. The instance that read the previous list is still alive here and is destroyed by
    // open(). If it wrote its list back at that point, the cloud model would turn up below.
    store(R"({"fallbackOrder":["deepgram.nova-3"]})");
    EXPECT_EQ(open().fallbackOrder(),
              (std::vector<std::string>{"apple.speech-transcriber", "local.parakeet-mlx-0.6b-v2"}));
    // The second argument is the set of models on offer. The result follows the order of the
    // default pair, not the order of that set.
    EXPECT_EQ(AppPreferences::normalizedFallbackOrder(
                  {}, {"local.parakeet-mlx-0.6b-v2", "apple.speech-transcriber"}),
              (std::vector<std::string>{"apple.speech-transcriber", "local.parakeet-mlx-0.6b-v2"}));
    // The default pair is filtered by the offered models as well, so the result can be empty and a
    // caller must not count on a first entry.
    EXPECT_TRUE(AppPreferences::normalizedFallbackOrder({"x"}, {"y"}).empty());
}

TEST_F(PreferencesLoad, BrokerAddressIsTrimmedWhenReadButWrittenAsAssigned) {
    // An address of nothing but white space counts as none, so the broker given in the options
    // takes over.
    store(R"({"brokerURL":" \n\t "})");
    EXPECT_EQ(open().brokerBaseURL(), deploymentBroker);
    store(R"({"brokerURL":"  https://mine.test/\n"})");
    AppPreferences& p = open();
    EXPECT_EQ(p.brokerBaseURL(), "https://mine.test/");
    // The setter stores the text with its spaces, and trimming is left to the getter. Code that
    // reads the key straight from the file has to trim for itself.
    p.setBrokerBaseURL(" https://other.test/ ");
    EXPECT_EQ(onDisk().value("brokerURL").toString(), " https://other.test/ ");
}

TEST_F(PreferencesLoad, AnExpiredCooldownReadsAsNoneAndStaysInTheFile) {
    // The fixture clock stands at 1800000000, so this cooldown ended half a second ago. Expiry is
    // judged when the value is read, and reading does not remove the key.
    store(R"({"accountChallengeCooldownUntil":{"date":1799999999.5}})");
    EXPECT_EQ(open().accountChallengeCooldownUntil(), std::nullopt);
    EXPECT_TRUE(onDisk().contains("accountChallengeCooldownUntil"));

    // Now the end lies 60.25 seconds ahead. The file counts seconds with a fraction, so
    // 1800000060.25 has to come back as 1800000060250 milliseconds, with nothing rounded away.
    store(R"({"accountChallengeCooldownUntil":{"date":1800000060.25}})");
    EXPECT_EQ(open().accountChallengeCooldownUntil(), Date(std::chrono::milliseconds(1'800'000'060'250)));
}

TEST_F(PreferencesLoad, OtherValuesAreReadWithTheirTypes) {
    // Several values come in a JSON type other than the one their getter gives: the number 0 reads
    // as false, the text "4" as the number 4. The profile ID is stored in lower case and must
    // equal the same ID in upper case. Dates are objects with the seconds under "date".
    store(R"({"writingStyle":"email","activeWritingProfileID":"b921c3cb-3835-4e4b-9ba8-4bd8efd31313",
              "includeContext":false,"deferredPolish":0,"automaticLearning":false,
              "onboardingCompletedVersion":3,"onboardingLastStep":"4","onboardingReferralSource":"A friend",
              "onboardingWritingContexts":["Email","Notes"],"onboardingStartedAt":{"date":1700000000},
              "launchAtLogin":"yes","speechRecognitionConsent":true,"future.key":{"kept":[1,2]}})");
    AppPreferences& p = open();
    EXPECT_EQ(p.writingStyle(), WritingStyle::email);
    EXPECT_EQ(p.activeWritingProfileID(), Uuid::fromString("B921C3CB-3835-4E4B-9BA8-4BD8EFD31313"));
    EXPECT_FALSE(p.includeFocusedContext());
    EXPECT_FALSE(p.deferredPolishEnabled());
    EXPECT_FALSE(p.automaticLearningEnabled());
    EXPECT_EQ(p.onboardingCompletedVersion(), 3);
    EXPECT_EQ(p.onboardingLastStep(), 4);
    EXPECT_EQ(p.onboardingReferralSource(), "A friend");
    EXPECT_EQ(p.onboardingWritingContexts(), (std::vector<std::string>{"Email", "Notes"}));
    EXPECT_EQ(p.onboardingStartedAt(), Date(std::chrono::seconds(1'700'000'000)));
    EXPECT_TRUE(p.launchAtLogin()); // the lenient boolean reading
    EXPECT_TRUE(p.speechRecognitionConsent());
    // Keys this version does not know survive our writes.
    p.setWritingStyle(WritingStyle::other);
    EXPECT_EQ(onDisk().value("future.key").toObject().value("kept").toArray(), (QJsonArray{1, 2}));
}

// Wrong types, values out of range and oversize values read as the defaults, and the log
// names the key, never the value.
struct BadValueRow {
    // The file's whole content, with one bad key in it, and the exact log line that key must
    // cause.
    const char* stored;
    const char* logged;
};

class BadValues : public PreferencesFixture, public ::testing::WithParamInterface<BadValueRow> {};

TEST_P(BadValues, ReadAsDefaultsAndAreLoggedByKey) {
    // Made before open(), so that messages logged during construction are caught as well as those
    // from the getters.
    LogCapture capture;
    store(GetParam().stored);
    AppPreferences& p = open();
    // The same getters are checked for each row, although a row damages one key. This also shows
    // that a bad value does not disturb its neighbours.
    EXPECT_TRUE(p.includeFocusedContext());
    EXPECT_EQ(p.onboardingLastStep(), 0);
    EXPECT_EQ(p.onboardingReferralSource(), std::nullopt);
    EXPECT_TRUE(p.onboardingWritingContexts().empty());
    EXPECT_EQ(p.onboardingStartedAt(), std::nullopt);
    EXPECT_EQ(p.speechModelID(), "apple.speech-transcriber");
    EXPECT_EQ(p.activeWritingProfileID(), std::nullopt);
    const auto lines = capture.messages("preferences");
    // Exactly one line, even though construction and the getters above have all run by now. A
    // value that was reported again on a later read would fail here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), GetParam().logged);
    // Rows whose bad value is a plain number or boolean carry no marker and pass this check
    // anyway; for them the exact comparison above does the work.
    EXPECT_EQ(lines.front().find("SECRET"), std::string::npos);
}

// The wording tells three cases apart: a wrong type, a number out of range, and text of the right
// type that names nothing on offer. The number -3000000000 lies below -2147483648, the lowest
// 32-bit integer. A date of 1e300 is reported as a wrong type, not as out of range. A list of
// texts with one number in it is rejected as a whole, unlike the fallback order, where single
// entries are dropped.
INSTANTIATE_TEST_SUITE_P(
    Preferences, BadValues,
    ::testing::Values(
        BadValueRow{R"({"includeContext":"SECRET"})",
                    "Preference \"includeContext\" holds a value of the wrong type; the default is used."},
        BadValueRow{R"({"includeContext":[true]})",
                    "Preference \"includeContext\" holds a value of the wrong type; the default is used."},
        BadValueRow{R"({"onboardingLastStep":1e300})",
                    "Preference \"onboardingLastStep\" holds a number out of range; 0 is used."},
        BadValueRow{R"({"onboardingLastStep":-3000000000})",
                    "Preference \"onboardingLastStep\" holds a number out of range; 0 is used."},
        BadValueRow{
            R"({"onboardingReferralSource":{"SECRET":1}})",
            "Preference \"onboardingReferralSource\" holds a value of the wrong type; the default is used."},
        BadValueRow{
            R"({"onboardingWritingContexts":["SECRET",2]})",
            "Preference \"onboardingWritingContexts\" holds a value of the wrong type; the default is used."},
        BadValueRow{
            R"({"onboardingStartedAt":{"date":"SECRET"}})",
            "Preference \"onboardingStartedAt\" holds a value of the wrong type; the default is used."},
        BadValueRow{
            R"({"onboardingStartedAt":{"date":1e300}})",
            "Preference \"onboardingStartedAt\" holds a value of the wrong type; the default is used."},
        BadValueRow{
            R"({"speechModel":"SECRET"})",
            "Preference \"speechModel\" holds a value this version does not offer; the default is used."},
        BadValueRow{
            R"({"activeWritingProfileID":"SECRET"})",
            "Preference \"activeWritingProfileID\" holds a value this version does not offer; the default "
            "is used."}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(PreferencesLoad, OversizeValuesReadAsAbsent) {
    LogCapture capture;
    // The entries are short and of the right type, so it is their number, 65, that gets the list
    // refused.
    QJsonArray many;
    for (int i = 0; i < 65; ++i)
        many.append("Email");
    // Both keys break a limit in the same file, one by its length and one by its count, and
    // neither may hide the other.
    QJsonObject stored{{"onboardingReferralSource", QString(3000, u'S')},
                       {"onboardingWritingContexts", many}};
    store(QJsonDocument(stored).toJson());
    AppPreferences& p = open();
    EXPECT_EQ(p.onboardingReferralSource(), std::nullopt);
    EXPECT_TRUE(p.onboardingWritingContexts().empty());
    // Comparing the whole vector also fixes the order of the two messages and rules out a repeat.
    EXPECT_EQ(
        capture.messages("preferences"),
        (std::vector<std::string>{
            "Preference \"onboardingReferralSource\" holds a value that is too large; the default is used.",
            "Preference \"onboardingWritingContexts\" holds a value that is too large; the default is "
            "used."}));
}

// A file that is not a JSON object of a sane size is kept aside, byte for byte, before the
// first write replaces it.
TEST_F(PreferencesLoad, AnUnreadableFileIsKeptAsideBeforeAnyWrite) {
    // This one is well-formed JSON with a known key, so its size is the sole reason to refuse it:
    // the address alone takes 1100 * 1024 = 1126400 bytes, somewhat more than the 1048576 of a
    // mebibyte.
    const QByteArray oversize = "{\"brokerURL\":\"" + QByteArray(1100 * 1024, 'x') + "\"}";
    // Four kinds of damage: JSON cut off in the middle, an array where an object is needed, bytes
    // that are not UTF-8, and a file that is too large.
    for (const QByteArray& damaged :
         {QByteArray("{\"localOnly\": tru"), QByteArray("[true]"), QByteArray("\xff\xfe{}"), oversize}) {
        // A fresh capture for each round, since exactly one message is expected per damaged file.
        LogCapture capture;
        // Clears away the copy kept in the round before, which would otherwise be counted below.
        // store() creates the folder again.
        QDir(home.path() + "/Tolvane").removeRecursively();
        store(damaged);
        AppPreferences& p = open();
        EXPECT_FALSE(p.localOnly());
        // The end of the name is not fixed, so the copy is found by pattern and its real name is
        // taken from the listing.
        const QStringList aside =
            QDir(home.path() + "/Tolvane").entryList({"preferences.json.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << damaged.left(20).toStdString();
        QFile kept(home.path() + "/Tolvane/" + aside.front());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damaged);
        // The level repaired at the start is already in a new file here. That write happens during
        // construction, so the damaged bytes must have been put aside before it or they would be
        // lost.
        EXPECT_EQ(onDisk(), (QJsonObject{{"cleanupLevel", "light"}}));
        const auto lines = capture.messages("preferences");
        ASSERT_EQ(lines.size(), 1u);
        // The reason in the brackets differs with the damage, so the message is compared by its
        // start and its end.
        EXPECT_TRUE(lines.front().starts_with("The preferences file could not be read (")) << lines.front();
        EXPECT_TRUE(lines.front().ends_with("); it was kept as " + aside.front().toStdString() +
                                            " and the defaults are used."));
    }
}

} // namespace
} // namespace tolvane::testing
