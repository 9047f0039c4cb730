/*
 * Tests how the model finds out which speech and cleanup engines can be used, and how it installs
 * the on-device speech assets. A refresh asks the engines one by one and publishes their answers
 * in two maps keyed by engine id; a newer refresh makes an older one worthless. Fakes set the
 * answers, and gates that the test opens hold a check or an install at a chosen moment. Settings,
 * permissions and service replacements are put in place before the call that reads them, and
 * settle() then lets the started work run as far as it can.
 */
#include "app/AppModelFixture.h"

#include <deque>

#include "app/AvailabilityTestAccess.h"
#include "app/PermissionActions.h"
#include "base/async/Resolution.h"
#include "dictation/DictationController.h"
#include "dictation/RecoveryTestSupport.h"
#include "model/WendralError.h"
#include "polish/AppleLanguageCleanupProvider.h"
#include "speech/ParakeetRuntime.h"

namespace tolvane::testing {
namespace {

// These ids are the keys of the availability and status maps. The user sees other names: this
// engine is called PocketSphinx in the messages checked below.
constexpr const char* transcriberID = "apple.speech-transcriber";
constexpr const char* streamingID = "assemblyai.streaming";
constexpr const char* ruleEngineID = "deterministic.local";
constexpr const char* systemModelID = "apple.system-language-model";
constexpr const char* cloudPolishID = "cloud.fast-primary";

// Compared character by character with what the model publishes, including the single ellipsis
// character and the curly apostrophe.
constexpr const char* installingText = "Downloading on-device speech English assets…";
constexpr const char* cancelingText = "Canceling download…";
constexpr const char* canceledText = "Download canceled. Install when you’re ready.";

using P = ProviderAvailability;
using Field = AppModel::Field;

// An engine whose availability check waits until the test opens its gate, so a refresh can be
// caught between its checks.
class GatedProvider final : public SpeechProvider {
public:
    // The gate is a copy of the one the test holds. Copies share one state, so resolving the
    // test's copy releases the check waiting in here.
    GatedProvider(SpeechModelDescriptor model, Resolution<void> gate, P answer)
        : model_(std::move(model)), gate_(std::move(gate)), answer_(std::move(answer)) {}
    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override {
        co_return AsyncStream<SpeechPartial>::make();
    }
    QCoro::Task<P> availability() override {
        // A local copy lives in the coroutine's frame, so the thing being waited on stays valid
        // for the whole wait. The answer is read from the object only afterwards, so the provider
        // itself has to live until the check ends.
        Resolution<void> gate = gate_;
        co_await gate.value();
        P answer = answer_;
        co_return answer;
    }
    // The co_return after the throw is never reached, but it makes this function a coroutine. The
    // error is therefore kept in the task and appears when the task is awaited, as with a real
    // engine, not at the call.
    QCoro::Task<void> start(DictationRequest, std::vector<std::string>) override {
        throw WendralError::providerUnavailable(model_.displayName);
        co_return;
    }
    QCoro::Task<void> send(CapturedAudioFrame) override { co_return; }
    QCoro::Task<std::string> finish() override {
        throw WendralError::emptyTranscript();
        co_return std::string();
    }
    QCoro::Task<void> cancel() override { co_return; }
    QCoro::Task<void> close() override { co_return; }

private:
    SpeechModelDescriptor model_;
    Resolution<void> gate_;
    P answer_;
};

// Hands out gated engines, one queued answer per engine made; with none queued it refuses, as
// a factory does for an engine that cannot load.
class GatedSpeechSource final : public SpeechProviderSource {
public:
    // Answers are handed out in the order they were queued. The caller keeps the returned gate and
    // opens it when that engine may answer.
    Resolution<void> expect(P answer) {
        Resolution<void> gate;
        queued.emplace_back(gate, std::move(answer));
        return gate;
    }
    std::shared_ptr<SpeechProvider> makeProvider(const std::string& modelID) const override {
        // Throwing here means that the engine can't be made at all, which differs from an engine
        // that is made and then reports itself unavailable.
        if (queued.empty())
            throw WendralError::providerUnavailable(modelID);
        // Copies the pair out before the pop, which destroys the queued one. The id must be in the
        // catalogue, because the next step dereferences the lookup's result.
        auto [gate, answer] = queued.front();
        queued.pop_front();
        return std::make_shared<GatedProvider>(*catalog::speechModel(modelID), gate, answer);
    }
    // Mutable because making an engine is const in the interface, yet each call here takes one
    // entry off the queue.
    mutable std::deque<std::pair<Resolution<void>, P>> queued;
};

// The recogniser's install waits for the test, as a download would.
class SlowInstallRecognizer final : public OnDeviceRecognizer {
public:
    // Opened by the test to end the install. Until then any install that has started stays
    // suspended.
    Resolution<void> installed;
    bool isAvailable() override { return true; }
    std::optional<std::string> supportedLocale(std::string_view) override { return "en-US"; }
    RecognizerAssetStatus assetStatus(const std::string&) override {
        // Supported, but not installed, so an install request has something to do. The value stays
        // the same after the gate opens: an install succeeds here because installAssets returns.
        return RecognizerAssetStatus::supported;
    }
    QCoro::Task<void> installAssets(std::string) override {
        // Held in the coroutine's own frame, like the gate in the engine above, so that the wait
        // doesn't depend on the member.
        Resolution<void> done = installed;
        co_await done.value();
    }
    std::vector<std::string> reservedLocales() override { return {}; }
    void reserve(const std::string&) override {}
    QCoro::Task<bool> prepare(std::string) override { co_return false; }
    QCoro::Task<std::unique_ptr<RecognitionSession>> startSession(std::string,
                                                                  std::vector<std::string>) override {
        throw WendralError::providerUnavailable("On-device speech English");
        co_return std::unique_ptr<RecognitionSession>();
    }
};

class Availability : public AppModelFixture {
public:
    // Changes the bundle's values in place. The next refresh picks this up on the same model, with
    // no new make().
    void configureBroker(bool configured) {
        const std::string key(DeploymentConfiguration::brokerBaseURLKey);
        if (configured)
            bundle->values[key] = "https://broker.example.com";
        else
            bundle->values.erase(key);
    }
    void signIn(bool signedIn) {
        // Sets the state directly, without a service or a stored session. The broker and the
        // account can then be combined freely, even in ways a real sign-in would not reach.
        AvailabilityTestAccess::setAccountState(
            m(), signedIn ? CustomerAccountState::signedIn({Uuid::random(), "ada@example.com"})
                          : CustomerAccountState::signedOut());
    }
    // Returns when nothing more can run, which is not always the end of the refresh: with a closed
    // gate the check is still waiting.
    void refresh() {
        m().engines().refreshAvailability();
        settle();
    }
    // The permission center reads the fake's states, as the start-up's first read would.
    AppModel& makeWithPermissions() {
        // Takes the current model from m() rather than building one with make(). In a loop only
        // the permissions are read anew, so services have to be adjusted before the first call.
        auto& model = m();
        model.permissions().refresh();
        return model;
    }
    P speechEntry(const std::string& id) { return entry(m().engines().speechAvailability(), id); }
    P cleanupEntry(const std::string& id) { return entry(m().engines().cleanupAvailability(), id); }
    // No value means that there is no status for the transcriber. That is how a finished install
    // looks, as opposed to a cancelled or failed one, which leaves a text.
    std::optional<std::string> status() {
        const auto& statuses = m().engines().modelSetupStatus();
        const auto found = statuses.find(transcriberID);
        return found == statuses.end() ? std::nullopt : std::optional(found->second);
    }

private:
    static P entry(const std::map<std::string, P>& map, const std::string& id) {
        const auto found = map.find(id);
        // An absent entry becomes a value that no test expects, so a comparison fails with a
        // readable text instead of dereferencing the end of the map.
        return found == map.end() ? P::unavailable("(no entry)") : found->second;
    }
};

TEST_F(Availability, CloudEnginesFollowTheBrokerAndTheAccount) {
    struct Case {
        const char* name;
        bool brokerConfigured;
        bool signedIn;
        P cloud;
    };
    // The first row is signed in and still gets "requires configuration", so a broker that isn't
    // configured outweighs the account. The account matters only once there is a broker to reach.
    const Case cases[] = {
        {"broker not configured", false, true, P::requiresConfiguration()},
        {"not signed in", true, false, P::unavailable("Sign in for cloud access")},
        {"signed in", true, true, P::available()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configureBroker(c.brokerConfigured);
        signIn(c.signedIn);
        refresh();
        EXPECT_EQ(speechEntry(streamingID), c.cloud);
        EXPECT_EQ(cleanupEntry(cloudPolishID), c.cloud);
        // The rule engine and the on-device transcriber must stay available in every row: neither
        // the broker nor the account may affect them.
        EXPECT_EQ(cleanupEntry(ruleEngineID), P::available());
        EXPECT_EQ(speechEntry(transcriberID), P::available());
        // Pins the number of entries in each map. An engine dropped from a refresh, or published
        // under a wrong extra key, would otherwise go unnoticed.
        EXPECT_EQ(m().engines().speechAvailability().size(), 3u);
        EXPECT_EQ(m().engines().cleanupAvailability().size(), 3u);
        EXPECT_FALSE(m().engines().isAvailabilityRefreshRunning());
    }
}

TEST_F(Availability, OnDeviceEnginesArePublishedAsTheyAnswer) {
    using Reason = SystemLanguageModel::UnavailableReason;
    struct Case {
        const char* name;
        P transcriber;
        SystemLanguageModel::Availability systemModel;
        P systemEntry;
    };
    // The second row's system model gives a detail text, "none on Linux", but the expected entry
    // is built from the reason alone. The detail must not be what gets published.
    const Case cases[] = {
        {"both usable", P::available(), SystemLanguageModel::Availability::available(), P::available()},
        {"assets missing, model off", P::unavailable("Language model needs download"),
         SystemLanguageModel::Availability::unavailable(Reason::other, "none on Linux"),
         P::unavailable(AppleLanguageCleanupProvider::availabilityMessage(Reason::other))},
        {"engine needs setup, model not ready", P::requiresConfiguration(),
         SystemLanguageModel::Availability::unavailable(Reason::modelNotReady, ""),
         P::unavailable(AppleLanguageCleanupProvider::availabilityMessage(Reason::modelNotReady))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each engine has its own script, found by its id, so only the transcriber's answer
        // changes here. It is set before the refresh, which makes the engine and asks it.
        speech->scripts[transcriberID].availability = c.transcriber;
        systemModel->state = c.systemModel;
        refresh();
        EXPECT_EQ(speechEntry(transcriberID), c.transcriber);
        EXPECT_EQ(cleanupEntry(systemModelID), c.systemEntry);
        EXPECT_EQ(cleanupEntry(ruleEngineID), P::available()) << "the rule engine never depends on them";
    }
}

// Whisper's environment missing, gone or unable to load its model: Whisper is unavailable
// with the reason, and PocketSphinx, next in the fallback order, is named as what serves.
TEST_F(Availability, WhisperWithoutAWorkingEnvironmentIsUnavailableWithTheReason) {
    // The id that the catalogue uses for the engine shown to users as Whisper. It is also a
    // preference value, so the two must be the same text.
    constexpr const char* whisperID = "local.parakeet-mlx-0.6b-v2";
    QTemporaryDir cache;
    struct Case {
        const char* name;
        std::optional<ParakeetRuntime::Environment> environment;
        std::string reason;
        std::string found = {}; // why the runtime found no environment, as it tells it
    };
    // Given to the runtime with a full stop and expected without one: the published reason drops
    // the final stop, so that it can stand inside a longer line.
    const std::string refused = "Whisper is not used: /opt/w/bin can be changed by other users, who could "
                                "change the code it runs";
    // The third row does have an environment, but /bin/false exits with status 1 straight away.
    // That gives "It stopped with status 1." and shows that an engine which was found can still
    // end up unavailable.
    const Case cases[] = {
        {"not installed, or removed since the start", std::nullopt, "Whisper is not installed"},
        // The pill and the menu name the real reason, not a missing installation.
        {"refused for who may change it", std::nullopt, refused, refused + "."},
        // Its interpreter ends at once, as a broken installation's does.
        {"cannot load its model",
         ParakeetRuntime::Environment{QStringLiteral("/bin/false"),
                                      cache.path() + "/tolvane-whisper-runtime.py"},
         "Whisper reported an error: It stopped with status 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies, because the lambdas below are kept by the fixture and the runtime and can run
        // after this round's row is out of reach.
        const auto environment = c.environment;
        const std::string found = c.found;
        adjustServices = [environment, found](AppModelServices& services) {
            // Takes out the fixture's scripted engines, so that the model makes its real ones and
            // really asks the local runtime.
            services.speechSourceOverride = nullptr;
            services.localRuntime = std::make_shared<ParakeetRuntime>([environment] { return environment; });
            services.localRuntime->setUnavailableReason([found] { return found; });
        };
        auto& model = make();
        model.permissions().refresh();
        model.preferences().setSpeechModelID(whisperID);
        // With a single fallback there is no doubt which engine has to serve in Whisper's place.
        model.preferences().setFallbackOrder({transcriberID});
        model.engines().setUpSelectedSpeechModel();
        refresh();
        // The third row starts a real process, whose end doesn't depend on virtual time. The long
        // limit is for a busy computer; normally the wait ends much sooner.
        ASSERT_TRUE(waitUntil([&] { return speechEntry(whisperID).kind() == P::Case::unavailable; },
                              std::chrono::seconds(30)));
        EXPECT_EQ(speechEntry(whisperID), P::unavailable(c.reason));
        const std::optional<SpeechStandIn> standIn = model.engines().speechStandIn();
        // Stops the test before the optional is dereferenced. The same goes for the serving
        // engine, which can be absent when no fallback is usable.
        ASSERT_TRUE(standIn);
        EXPECT_EQ(standIn->reason, c.reason);
        ASSERT_TRUE(standIn->serving);
        EXPECT_EQ(standIn->serving->displayName, "PocketSphinx");
    }
}

TEST_F(Availability, AnEngineThatCannotBeMadeIsUnavailable) {
    auto gated = std::make_shared<GatedSpeechSource>(); // nothing queued: every engine is refused
    adjustServices = [gated](AppModelServices& services) { services.speechSourceOverride = gated; };
    refresh();
    // The refusal is caught and turned into an entry with a general text, not the text of the
    // thrown error. The refresh goes on to publish.
    EXPECT_EQ(speechEntry(transcriberID), P::unavailable("Provider could not load"));
    EXPECT_FALSE(m().engines().appleSpeechIsAvailable());
}

TEST_F(Availability, OnlyTheLatestOfTwoRefreshesPublishes) {
    auto gated = std::make_shared<GatedSpeechSource>();
    adjustServices = [gated](AppModelServices& services) { services.speechSourceOverride = gated; };
    auto& model = make();
    // After make(), so that the counts below belong to this model and to these two refreshes.
    countNotifications();
    // A refresh makes one engine from this source, so the first answer belongs to the first
    // refresh and the second to the one that overtakes it. The answers differ, so a publication
    // from the wrong refresh would show.
    Resolution<void> first = gated->expect(P::unavailable("first answer"));
    Resolution<void> second = gated->expect(P::available());

    model.engines().refreshAvailability();
    settle(); // the first refresh now waits in the engine's check
    // Starts while the first refresh is still suspended. From here on the first one is out of
    // date, even though its engine has not answered.
    model.engines().refreshAvailability();
    settle();
    // The late answer arrives now. The old refresh has to end quietly: no entries, and no clearing
    // of the running flag, which now belongs to the second refresh.
    first.resolve();
    settle();
    EXPECT_TRUE(model.engines().speechAvailability().empty()) << "the superseded refresh published";
    EXPECT_TRUE(model.engines().isAvailabilityRefreshRunning());

    second.resolve();
    settle();
    EXPECT_EQ(speechEntry(transcriberID), P::available());
    // Two refreshes were started but only one may publish, so observers hear of each map exactly
    // once.
    EXPECT_EQ(notifications(Field::speechAvailability), 1);
    EXPECT_EQ(notifications(Field::cleanupAvailability), 1);
    // The generation counts started refreshes, not published ones, which is how a waiting refresh
    // can tell that it has been overtaken.
    EXPECT_EQ(model.engines().availabilityRefreshGeneration(), 2);
    EXPECT_FALSE(model.engines().isAvailabilityRefreshRunning());
}

TEST_F(Availability, APublishedRefreshSendsARecoveryPass) {
    auto& model = m();
    const auto audio = recordingOf(1.0, wallClock->now() - std::chrono::hours(1));
    // Has to be saved before the refreshes. The recovery pass that follows them then finds one
    // recording, an hour old and one second long, whose transcription failed.
    model.store().history().saveRecoverableFailure(audio, transcriberID, {});

    // Nothing runs between the two calls, so the second overtakes the first. The one that
    // publishes must still send the recovery pass.
    model.engines().refreshAvailability();
    model.engines().refreshAvailability();
    ASSERT_TRUE(runUntil([&] { return model.dictation().lastNotice().has_value(); }));
    EXPECT_EQ(model.dictation().lastNotice(), "Recovered a saved dictation with PocketSphinx. Its text is in "
                                              "History; it was not inserted anywhere.");
    // The recovered text is stored under the recording's own id, so the failed dictation itself
    // becomes a readable history entry.
    EXPECT_EQ(model.store().history().dictation(audio.id)->recoverabilityState,
              RecoverabilityState::textSaved);
}

TEST_F(Availability, TheOnDeviceTranscriberIsAvailableOnlyOnceARefreshSaysSo) {
    auto& model = m();
    EXPECT_TRUE(model.engines().usesAppleSpeech()) << "the default speech engine";
    // Being the selected engine and being available are separate questions. Before the first
    // refresh there is no entry, and that has to count as not available.
    EXPECT_FALSE(model.engines().appleSpeechIsAvailable());
    refresh();
    EXPECT_TRUE(model.engines().appleSpeechIsAvailable());
}

TEST_F(Availability, AnAssetInstallRunsToItsEnd) {
    struct Case {
        const char* name;
        RecognizerAssetStatus assets;
        bool reportFailure;
        std::optional<std::string> finalStatus;
        std::string finalNotice;
    };
    const std::string failure = "The model is not installed. Run: scripts/install-deps";
    // Supported means that the assets could be installed but are not there, and here the install
    // then fails. The reportFailure field decides only about the notice; the status text stays in
    // both failing rows.
    const Case cases[] = {
        {"installed", RecognizerAssetStatus::installed, true, std::nullopt, ""},
        {"failed, reported", RecognizerAssetStatus::supported, true, failure,
         "On-device speech assets could not install: " + failure},
        {"failed, quiet", RecognizerAssetStatus::supported, false, failure, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recognizer->status = c.assets;
        auto& model = make();
        model.permissions().refresh();
        model.engines().installAppleSpeechAssets(c.reportFailure);
        // Read before anything has run: the flag and the text are set inside the call, so a button
        // can be disabled at once.
        EXPECT_TRUE(model.engines().isInstallingAppleSpeechAssets());
        EXPECT_EQ(status(), installingText);

        settle();
        EXPECT_FALSE(model.engines().isInstallingAppleSpeechAssets());
        // Success removes the status entry altogether instead of leaving a "done" text, hence the
        // expected empty value.
        EXPECT_EQ(status(), c.finalStatus);
        EXPECT_EQ(notice(), c.finalNotice);
        EXPECT_FALSE(model.engines().speechAvailability().empty())
            << "availability is refreshed after the install";
    }
}

TEST_F(Availability, InstallRequestsThatChangeNothing) {
    // Speech Recognition not read as granted yet: nothing starts.
    auto& model = m();
    countNotifications();
    model.engines().installAppleSpeechAssets(true);
    // A cancel with no install running must be harmless too, and must not leave the "Canceling"
    // text behind.
    model.engines().cancelAppleSpeechAssetInstall();
    settle();
    EXPECT_FALSE(model.engines().isInstallingAppleSpeechAssets());
    EXPECT_TRUE(model.engines().modelSetupStatus().empty());
    // Stronger than the two checks above: observers were not told of anything, not even of a value
    // that was set and put back.
    EXPECT_TRUE(notified.empty());
}

TEST_F(Availability, CancellingADownloadEndsItAndSaysSo) {
    auto slow = std::make_shared<SlowInstallRecognizer>();
    // Has to come before the model is first used, since the recogniser is handed over when the
    // model is built.
    adjustServices = [slow](AppModelServices& services) { services.recognizer = slow; };
    auto& model = makeWithPermissions();
    model.engines().installAppleSpeechAssets(true);
    // Lets the install get as far as the closed gate, so that the cancel below meets a download
    // that is really under way.
    settle();
    ASSERT_EQ(status(), installingText);

    // A cancel takes two steps: the text changes at once, but the install counts as running until
    // its coroutine has ended. A new request in between would otherwise run beside the old one.
    model.engines().cancelAppleSpeechAssetInstall();
    EXPECT_EQ(status(), cancelingText);
    EXPECT_TRUE(model.engines().isInstallingAppleSpeechAssets());
    model.engines().installAppleSpeechAssets(true); // ignored while the cancelled one still runs
    EXPECT_EQ(status(), cancelingText);

    settle();
    EXPECT_EQ(status(), canceledText);
    EXPECT_FALSE(model.engines().isInstallingAppleSpeechAssets());
    // This install was asked to report failures, yet there is no notice: a cancel by the user
    // isn't a failure.
    EXPECT_EQ(notice(), "");
    EXPECT_FALSE(model.engines().speechAvailability().empty())
        << "availability is refreshed after the install";

    // The next request starts afresh, and a late end of the abandoned install changes nothing.
    model.engines().installAppleSpeechAssets(true);
    EXPECT_EQ(status(), installingText);
    // The abandoned install and the new one were both given this gate, so a single resolve ends
    // the new install and covers any late end of the old one.
    slow->installed.resolve();
    settle();
    EXPECT_EQ(status(), std::nullopt);
    EXPECT_FALSE(model.engines().isInstallingAppleSpeechAssets());
}

TEST_F(Availability, EnablingTheTranscriberFollowsThePermission) {
    const std::string opened =
        "Allow Tolvane under Speech Recognition, then return here. Setup will continue automatically.";
    struct Case {
        const char* name;
        // What the system says before the user acts. A denied permission isn't asked for again;
        // the user is sent to the settings page, or told what to do by hand if that page can't
        // open.
        PermissionState state;
        std::optional<PermissionState> answer; // to the system's question
        bool pageOpens;
        std::string notice;
        bool installs;
    };
    // Only a permission that is granted, or granted when asked, leads to an install. A refusal
    // given just now gets its own notice instead of opening the page.
    const Case cases[] = {
        {"denied, page opens", PermissionState::denied, std::nullopt, true, opened, false},
        {"denied, no page", PermissionState::denied, std::nullopt, false,
         "By hand: allow Speech Recognition.", false},
        {"granted", PermissionState::granted, std::nullopt, true, "", true},
        {"asked and granted", PermissionState::notDetermined, PermissionState::granted, true, "", true},
        {"asked and refused", PermissionState::notDetermined, PermissionState::denied, true,
         PermissionActions::speechRecognitionOffNotice, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        permissionProbe->set(PermissionKind::speechRecognition, c.state);
        if (c.answer)
            permissionProbe->answerRequestWith(PermissionKind::speechRecognition, *c.answer);
        // The probe is shared by all rows, so a page that one row allowed would still open in the
        // "no page" row.
        permissionProbe->openablePages.clear();
        if (c.pageOpens)
            permissionProbe->openablePages.insert(PermissionKind::speechRecognition);
        auto& model = make();
        countNotifications();

        model.engines().enableAppleSpeech();
        settle();
        EXPECT_EQ(notice(), c.notice);
        // The install has already ended when settle() returns and its flag is false again, as the
        // next line checks. Only the notifications still show whether it ever started.
        EXPECT_EQ(notifications(Field::isInstallingAppleSpeechAssets) > 0, c.installs);
        EXPECT_FALSE(model.engines().isInstallingAppleSpeechAssets());
    }
}

// Every screen reads one answer to "may Tolvane recognise speech here": a take an on-device
// engine wrote is that answer; a cloud take or an empty one says nothing about it.
TEST_F(Availability, ATakeRecognisedOnThisComputerAnswersTheSpeechQuestion) {
    const struct {
        const char* name;
        std::string speechModelID;
        // A text of blanks only, as in the last row, counts as nothing heard and must leave the
        // permission undecided.
        std::string raw;
        PermissionState after;
    } cases[] = {
        {"Whisper", "local.parakeet-mlx-0.6b-v2", "Send the outline.", PermissionState::granted},
        {"PocketSphinx", transcriberID, "Send the outline.", PermissionState::granted},
        {"a cloud engine", streamingID, "Send the outline.", PermissionState::notDetermined},
        {"nothing heard", "local.parakeet-mlx-0.6b-v2", " ", PermissionState::notDetermined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have turned the answer to granted, so each row starts undecided
        // again. The new model then reads this value from the probe.
        permissionProbe->set(PermissionKind::speechRecognition, PermissionState::notDetermined);
        auto& model = make();
        model.permissions().refresh();
        DictationResult take;
        take.id = Uuid::random();
        take.rawText = c.raw;
        take.speechModelID = c.speechModelID;
        // The take has to be in place before the history change is announced, so that whoever
        // reacts to the change finds the new result and not an older one.
        model.dictation().setLastResult(take);
        model.dictation().notifyHistoryChanged();
        // Checked before settle(): the answer changes within the announcement itself, so screens
        // drawn next already agree.
        EXPECT_EQ(model.permissions().speechRecognition(), c.after);
        // Lets any work started by the history change finish before the next round replaces the
        // model.
        settle();
    }
}

TEST_F(Availability, SettingUpTheSelectedModel) {
    struct Case {
        const char* name;
        std::string speechModelID;
        PermissionState speechRecognition;
        bool installs;
    };
    // The second row selects a cloud engine and still installs, because the transcriber is its
    // fallback and has to be ready when the cloud can't serve.
    const Case cases[] = {
        {"on-device transcriber", transcriberID, PermissionState::granted, true},
        {"cloud engine with the transcriber as fallback", streamingID, PermissionState::granted, true},
        {"no permission", transcriberID, PermissionState::denied, false},
        // Its model files are not on this machine, so the warm-up leaves no status either.
        {"local runtime not installed", "local.parakeet-mlx-0.6b-v2", PermissionState::denied, false},
    };
    adjustServices = [](AppModelServices& services) {
        // A runtime that finds no environment, whatever is installed on the computer running the
        // tests.
        services.localRuntime =
            std::make_shared<ParakeetRuntime>([] { return std::optional<ParakeetRuntime::Environment>(); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the model's permissions are read again in the next line. The loop keeps using
        // one model, so without that order a row would run with the previous row's permission.
        permissionProbe->set(PermissionKind::speechRecognition, c.speechRecognition);
        auto& model = makeWithPermissions();
        preferences->setSpeechModelID(c.speechModelID);
        countNotifications();

        model.engines().setUpSelectedSpeechModel();
        // Before settle(), because the install starts inside the call and would already be over
        // afterwards.
        EXPECT_EQ(model.engines().isInstallingAppleSpeechAssets(), c.installs);
        settle();
        EXPECT_FALSE(model.engines().isInstallingAppleSpeechAssets());
        // Neither a finished install nor one that never started may leave a status behind, so the
        // map is empty in every row.
        EXPECT_TRUE(model.engines().modelSetupStatus().empty());
        EXPECT_EQ(notice(), "");
    }
}

} // namespace
} // namespace tolvane::testing
