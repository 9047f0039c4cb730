/*
 * Checks what a finished take leaves behind: its history row with the estimated cost, the usage
 * report sent to the broker, and the cached rules and notices the controller holds. The cost and
 * record tests build a Take directly through TakeTestAccess and need no dictation. The usage tests
 * give the controller a fake broker and read back the requests it recorded. The remaining tests
 * work on the controller's rule cache, signals and states, with one complete dictation among them.
 */
#include "dictation/ControllerFixture.h"

#include "support/TakeTestAccess.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// For literals known to parse: the result is dereferenced without a check.
Decimal dec(const char* text) {
    return *Decimal::parse(text);
}

// The start is a fixed moment, 1000 hours after the epoch, and the cleanup model is the local one,
// so the cost in these tests comes from speech unless a test sets a cleanup cost itself. A missing
// finalizeMs means the engine's finishing time was not measured.
Take sessionOn(const std::string& speechModel, double audioSeconds, std::optional<double> finalizeMs) {
    Take session;
    TakeTestAccess::request(session).startedAt = Date{} + 1000h;
    TakeTestAccess::request(session).cleanupLevel = CleanupLevel::light;
    TakeTestAccess::speechModel(session) = speechModel;
    TakeTestAccess::cleanupModel(session) = "deterministic.local";
    TakeTestAccess::audioSeconds(session) = audioSeconds;
    TakeTestAccess::timings(session).asrFinalizeMilliseconds = finalizeMs;
    return session;
}

DictionaryRule ruleReplacingWith(std::string replacement) {
    DictionaryRule rule;
    rule.id = Uuid::random();
    rule.trigger = "x";
    rule.replacement = std::move(replacement);
    return rule;
}

TEST_F(ControllerFixture, TheEstimatedCostFollowsEachEnginesBilling) {
    const Decimal assembly = *catalog::speechModel("assemblyai.streaming")->pricePerAudioHourUSD;
    const Decimal deepgram = *catalog::speechModel("deepgram.nova-3")->pricePerAudioHourUSD;
    const auto seconds = [](const char* s) { return dec(s); };

    // Billed per session hour: audio plus the time the engine needed after release.
    auto plain = sessionOn("assemblyai.streaming", 60, 1500);
    // 60 seconds of audio plus 1500 ms of finalizing is 61.5 seconds, priced as a share of 3600.
    // Decimal arithmetic on both sides allows an exact comparison.
    EXPECT_EQ(
        TakeTestAccess::record(plain)
            .historyRow("a", "a", InsertionOutcome::accessibilityReplacement, RecoverabilityState::notNeeded)
            .estimatedCostUSD,
        assembly * seconds("61.5") / Decimal(3600));

    // One usable key term raises the hourly price; an over-long or blank one does not.
    auto withTerm = plain;
    // The replacement, not the trigger, serves as the key term. It adds 0.04 to the hourly price
    // before the 61.5 seconds are applied.
    TakeTestAccess::dictionaryRules(withTerm) = {ruleReplacingWith("Tolvane")};
    EXPECT_EQ(
        TakeTestAccess::record(withTerm)
            .historyRow("a", "a", InsertionOutcome::accessibilityReplacement, RecoverabilityState::notNeeded)
            .estimatedCostUSD,
        (assembly + dec("0.04")) * seconds("61.5") / Decimal(3600));
    auto unusable = plain;
    // One replacement is 81 characters long and the other is only spaces. Neither counts as a key
    // term, so the price must equal that of the plain take.
    TakeTestAccess::dictionaryRules(unusable) = {ruleReplacingWith(std::string(81, 'a')),
                                                 ruleReplacingWith("   ")};
    EXPECT_EQ(
        TakeTestAccess::record(unusable)
            .historyRow("a", "a", InsertionOutcome::accessibilityReplacement, RecoverabilityState::notNeeded)
            .estimatedCostUSD,
        assembly * seconds("61.5") / Decimal(3600));

    // Billed per audio: the finalize time is free.
    auto audioOnly = sessionOn("deepgram.nova-3", 60, 1500);
    // The hours go through fromDouble, as 60.0 / 3600.0 has no finite decimal form; dividing in
    // Decimal could round differently and break the exact match.
    EXPECT_EQ(
        TakeTestAccess::record(audioOnly)
            .historyRow("a", "a", InsertionOutcome::accessibilityReplacement, RecoverabilityState::notNeeded)
            .estimatedCostUSD,
        deepgram * *Decimal::fromDouble(60.0 / 3600.0));

    // The engine's own figure, even zero, wins; the cleanup cost is added in decimal.
    auto reported = audioOnly;
    // Zero is a reported cost, not a missing one. If it were treated as missing, the 60 seconds
    // copied from audioOnly would be priced again and the sum would exceed 0.0021.
    TakeTestAccess::speechCost(reported) = Decimal(0);
    TakeTestAccess::cleanupCost(reported) = dec("0.0021");
    EXPECT_EQ(
        TakeTestAccess::record(reported)
            .historyRow("a", "a", InsertionOutcome::accessibilityReplacement, RecoverabilityState::notNeeded)
            .estimatedCostUSD,
        dec("0.0021"));
}

TEST_F(ControllerFixture, TheRecordTakesItsFieldsFromTheSession) {
    auto session = sessionOn("deepgram.nova-3", 0, std::nullopt);
    // With the duration absent, the row must show 0.0 and not fail. The double space in the raw
    // text below checks that words are counted, not separators: "one two  three" is three.
    TakeTestAccess::audioSeconds(session).reset();
    TakeTestAccess::request(session).context.targetBundleIdentifier = "com.example.editor";
    const auto record = TakeTestAccess::record(session).historyRow(
        "one two  three", "One two three.", InsertionOutcome::focusChanged, RecoverabilityState::textSaved);
    EXPECT_EQ(record.id, session.sessionID());
    EXPECT_EQ(record.createdAt, TakeTestAccess::request(session).startedAt);
    EXPECT_EQ(record.targetBundleIdentifier, "com.example.editor");
    EXPECT_EQ(record.audioDurationSeconds, 0.0);
    EXPECT_EQ(record.timings.rawWordCount, 3);
    EXPECT_EQ(record.timings.finalWordCount, 3);
    EXPECT_EQ(record.timings.transcriptWasReady, true);
    EXPECT_EQ(record.operation, DictationOperation::dictation);
    // The word counts are filled into the row's own copy of the timings, so building a row leaves
    // the take unchanged.
    EXPECT_FALSE(TakeTestAccess::timings(session).rawWordCount)
        << "the session's own timings stay as they were";
}

// ---- Usage reports against the fake broker ----

DictationResult recordFor(const std::string& speechModel, const std::string& cleanupModel) {
    // No release-to-insertion time is set, which matters for the latency: the three stages add up
    // to 40 + 300 + 20 = 360 ms.
    DictationResult record;
    record.id = Uuid::random();
    record.speechModelID = speechModel;
    record.cleanupModelID = cleanupModel;
    record.audioDurationSeconds = 12.5;
    record.insertionOutcome = InsertionOutcome::accessibilityReplacement;
    record.estimatedCostUSD = dec("0.0125");
    record.timings.audioStopMilliseconds = 40;
    record.timings.asrFinalizeMilliseconds = 300;
    record.timings.insertionMilliseconds = 20;
    return record;
}

// Usage tests need the broker in place before the controller is made, hence the order in SetUp.
// Reports are sent without a result to wait for, so received() sends a marker of its own and polls
// until the broker has recorded it.
class UsageReports : public ControllerFixture {
public:
    void SetUp() override {
        ASSERT_TRUE(useBroker());
        make();
    }
    // The reports that reached the broker before a marker sent after them.
    std::vector<json::Value> received() {
        BrokerUsageReport marker;
        marker.sessionID = Uuid::random();
        marker.outcome = "marker";
        try {
            runTask(brokerClient->usageReport(marker));
        } catch (const std::exception&) {
            // Recorded before it was refused.
        }
        std::vector<json::Value> reports;
        // The list is rebuilt on each poll because the whole request log is read again; without
        // the clear, earlier reports would be counted twice.
        waitUntil([&] {
            reports.clear();
            bool markerSeen = false;
            for (const auto& request : broker.requests) {
                if (!request.path.endsWith(QStringLiteral("usage-report")))
                    continue;
                auto body = json::parse(request.body.toStdString());
                if (body.value("outcome", std::string()) == "marker")
                    markerSeen = true;
                else
                    reports.push_back(body);
            }
            return markerSeen;
        });
        return reports;
    }
};

TEST_F(UsageReports, TwoCloudEnginesMakeOneReportNamedAfterTheSpeechEngine) {
    // Both engines are in the cloud, yet one report covers them: the speech engine gives the name
    // and the audio length, and the polish gives the token pair.
    c().reportUsage(recordFor("deepgram.nova-3", "cloud.fast-primary"), std::pair{std::optional(12), std::optional(34)});
    const auto reports = received();
    ASSERT_EQ(reports.size(), 1u);
    const auto& body = reports.front();
    EXPECT_EQ(body.value("provider", std::string()), "Deepgram");
    EXPECT_EQ(body.value("modelID", std::string()), "deepgram.nova-3");
    EXPECT_EQ(body.value("audioDurationSeconds", 0.0), 12.5);
    EXPECT_EQ(body.value("inputTokens", 0), 12);
    EXPECT_EQ(body.value("outputTokens", 0), 34);
    // No release-to-insertion time: the stages after release are summed instead.
    EXPECT_EQ(body.value("latencyMilliseconds", 0.0), 360.0);
    EXPECT_EQ(body.value("outcome", std::string()), "dictation:accessibilityReplacement");
}

TEST_F(UsageReports, AnOnDeviceSpeechEngineReportsTheCloudPolishWithoutAudio) {
    auto record = recordFor("apple.speech-transcriber", "cloud.fast-primary");
    record.operation = DictationOperation::voiceEdit;
    record.insertionOutcome = InsertionOutcome::copiedForManualInsertion;
    // A measured release-to-insertion time takes precedence: 512 is expected although the stages
    // from recordFor would still add up to 360.
    record.timings.releaseToInsertionMilliseconds = 512.0;
    c().reportUsage(record, std::nullopt);
    const auto reports = received();
    ASSERT_EQ(reports.size(), 1u);
    const auto& body = reports.front();
    EXPECT_EQ(body.value("modelID", std::string()), "cloud.fast-primary");
    // The default of -1.0 tells a missing field from a real zero: the report must carry the
    // duration, as 0, since the audio never went to a cloud engine.
    EXPECT_EQ(body.value("audioDurationSeconds", -1.0), 0.0);
    EXPECT_FALSE(body.contains("inputTokens"));
    EXPECT_FALSE(body.contains("outputTokens"));
    EXPECT_EQ(body.value("latencyMilliseconds", 0.0), 512.0);
    EXPECT_EQ(body.value("outcome", std::string()), "voiceEdit:copiedForManualInsertion");
}

TEST_F(UsageReports, NothingIsSentLocallyOrInLocalOnlyMode) {
    // Two separate reasons for silence: first both engines are local, then both are in the cloud
    // but the preference forbids sending. The marker goes straight through the broker client, so
    // it still arrives and ends the wait.
    c().reportUsage(recordFor("apple.speech-transcriber", "deterministic.local"), std::nullopt);
    preferences->local = true;
    c().reportUsage(recordFor("deepgram.nova-3", "cloud.fast-primary"), std::nullopt);
    EXPECT_TRUE(received().empty());
}

TEST_F(UsageReports, ABrokerThatDropsTheReportChangesNothing) {
    // The fake broker records a request even when it drops the reply, so one report is still
    // counted. The loss must not reach the user as a state, notice or result.
    FakeReply dropped;
    dropped.drop = true;
    broker.scripted.push_back(dropped);
    c().reportUsage(recordFor("deepgram.nova-3", "deterministic.local"), std::nullopt);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_EQ(c().state(), DictationState::idle());
    EXPECT_FALSE(c().lastNotice());
    EXPECT_FALSE(c().lastResult());
}

// ---- Rule cache ----

TEST_F(ControllerFixture, LibraryUpdatesWithoutACacheLeaveItAbsent) {
    // Updating an absent cache neither creates it nor moves the generation. The upsert below does
    // raise the generation to 1, but it too leaves the cache absent.
    c().polish().updateLibraryRules({ruleReplacingWith("A")}, {});
    c().polish().updateLearnedRules({});
    EXPECT_FALSE(c().polish().ruleCache());
    EXPECT_EQ(c().polish().ruleCacheGeneration(), 0);
    LearnedCorrectionRule rule;
    rule.id = Uuid::random();
    c().polish().upsertCachedLearnedRule(rule);
    EXPECT_EQ(c().polish().ruleCacheGeneration(), 1);
    EXPECT_FALSE(c().polish().ruleCache());
}

TEST_F(ControllerFixture, UpsertingALearnedRuleKeepsOneCopyAtTheEnd) {
    LearnedCorrectionRule a, b;
    a.id = Uuid::random();
    b.id = Uuid::random();
    // The cache starts as a, b. Upserting the changed a removes the old copy by ID and appends the
    // new one, giving b, a with "newer" last.
    c().polish().invalidateRuleCache({}, {}, {a, b});
    a.replacement = "newer";
    c().polish().upsertCachedLearnedRule(a);
    ASSERT_TRUE(c().polish().ruleCache());
    const auto& rules = c().polish().ruleCache()->personalizationRules;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].id, b.id);
    EXPECT_EQ(rules[1].replacement, "newer");
}

// Setting "Same" notifies once and its repeat doesn't; clearing notifies once and its repeat
// doesn't, which makes two. Callbacks can't be compared for equality, so both assignments notify.
TEST_F(ControllerFixture, AnEqualNoticeNotifiesOnceAndCallbacksAlways) {
    int notices = 0, callbacks = 0;
    QObject::connect(&c(), &DictationController::changed, [&](DictationController::Field field) {
        notices += field == DictationController::Field::lastNotice;
        callbacks += field == DictationController::Field::onPersonalizationChanged;
    });
    c().setLastNotice("Same");
    c().setLastNotice("Same");
    c().clearNotice();
    c().clearNotice();
    c().setOnPersonalizationChanged([] {});
    c().setOnPersonalizationChanged([] {});
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(callbacks, 2);
}

TEST_F(ControllerFixture, TheLibraryRulesShapeTheDictationAndItsKeyTerms) {
    DictionaryRule rule = ruleReplacingWith("Tolvane");
    rule.trigger = "toll vane";
    // Saved before the dictation starts, because the rule is needed twice: its replacement goes to
    // the speech engine as a key term, and its trigger is replaced in the transcript afterwards.
    store->library().saveDictionaryRule(rule);
    speech->defaultScript.transcript = "i use toll vane daily";
    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult());
    EXPECT_EQ(c().lastResult()->finalText, "i use Tolvane daily");
    ASSERT_FALSE(speech->made.empty());
    EXPECT_EQ(speech->made.front()->keyterms, std::vector<std::string>{"Tolvane"});
}

TEST_F(ControllerFixture, AHeldBackPolishShowsForItsTimeThenReturnsToIdle) {
    time.run(c().showPolishHeldBack(CleanupLevel::medium));
    EXPECT_EQ(c().state(), DictationState::idle());
    // The task is kept so that the display can be inspected midway: settling lets the state
    // appear, and only running the task to its end brings back idle.
    auto showing = c().showPolishHeldBack(CleanupLevel::ultra);
    time.settle();
    EXPECT_EQ(c().state().displayText(), "Ultra held back · your words kept");
    time.run(std::move(showing));
    EXPECT_EQ(c().state(), DictationState::idle());
}

} // namespace
} // namespace tolvane::testing
