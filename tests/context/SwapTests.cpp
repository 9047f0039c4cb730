#include "ContextFixture.h"

namespace tolvane::testing {
namespace {

struct SwapDesk : FakeDesk {
    SwapDesk() { setField("Hello", {5, 0}); }
    InsertionReceipt insertWorld() {
        const auto result = time.run(service->insert("world", session, true, capture()));
        EXPECT_EQ(result.outcome, InsertionOutcome::accessibilityReplacement);
        return *result.receipt;
    }
    DeferredSwapResult swap(std::string text, CleanupLevel level = CleanupLevel::high,
                            DeferredSwapPurpose purpose = DeferredSwapPurpose::polish, bool enabled = true) {
        return time.run(service->swapInsertedText(session, std::move(text), level, purpose, enabled));
    }

    Uuid session = Uuid::random();
};

class SwapTest : public ::testing::Test, public SwapDesk {};

TEST_F(SwapTest, ReplacesTheInsertedTextKeepingItsSpacing) {
    insertWorld();
    const auto result = swap("World!");
    EXPECT_EQ(result.outcome, DeferredSwapOutcome::applied);
    EXPECT_EQ(result.appliedText, "World!");
    EXPECT_EQ(ax->valueOf(field), "Hello World!");
    EXPECT_EQ(ax->at(field).selection, (TextRange{12, 0}));
    EXPECT_FALSE(service->receiptState(session)); // consumed: polish swaps do not renew
}

TEST_F(SwapTest, RefusalsAndTheirOutcomes) {
    struct Case {
        const char* name;
        std::function<void(SwapDesk&)> between;
        CleanupLevel level;
        DeferredSwapPurpose purpose;
        bool enabled;
        std::string text;
        DeferredSwapOutcome outcome;
    };
    using P = DeferredSwapPurpose;
    using O = DeferredSwapOutcome;
    // A receipt renewed for the Ultra offer lives 30 s, so its watcher does not expire it.
    const auto renewedAndLate = [](SwapDesk& t) {
        t.swap("world", CleanupLevel::ultra, DeferredSwapPurpose::finalTranscript);
        t.time.advance(std::chrono::milliseconds(1300));
    };
    const Case cases[] = {
        {"same text with its spacing", [](SwapDesk&) {}, CleanupLevel::high, P::polish, true, "world", O::notNeeded},
        {"polish at light", [](SwapDesk&) {}, CleanupLevel::light, P::polish, true, "W", O::levelIneligible},
        {"disabled beats late", renewedAndLate, CleanupLevel::ultra, P::ultraPolish, false, "W", O::disabled},
        {"too late for polish, in time for the offer", renewedAndLate, CleanupLevel::ultra, P::ultraPolish, true, "W",
         O::deadlineMissed},
        {"late (the watcher expired it)", [](SwapDesk& t) { t.time.advance(std::chrono::milliseconds(1300)); },
         CleanupLevel::high, P::polish, true, "W", O::deadlineMissed},
        {"caret moved", [](SwapDesk& t) { t.ax->at(t.field).selection = TextRange{0, 0}; }, CleanupLevel::high, P::polish,
         true, "W", O::cursorMoved},
        {"text changed", [](SwapDesk& t) { t.setField("Hello wOrld", {11, 0}); }, CleanupLevel::high, P::polish, true, "W",
         O::textModified},
        {"user typed (reported by the monitor)",
         [](SwapDesk& t) { t.service->invalidateReceipts(812, DeferredSwapOutcome::userTyped); }, CleanupLevel::high,
         P::polish, true, "W", O::userTyped},
        {"user typed during the write",
         [](SwapDesk& t) { t.ax->beforeWrite = [&t] { t.service->inputEpochs().recordInput(812); }; },
         CleanupLevel::high, P::polish, true, "W", O::userTyped},
        {"password field focused", [](SwapDesk& t) { t.ax->secureInput = true; }, CleanupLevel::high, P::polish, true, "W",
         O::secureField},
        {"other field focused",
         [](SwapDesk& t) {
             t.ax->at(t.application).focusedUIElement = t.ax->add("/o", FakeElement{.pid = 812, .focused = true});
         },
         CleanupLevel::high, P::polish, true, "W", O::targetChanged},
        {"released", [](SwapDesk& t) { t.service->releaseReceipt(t.session); }, CleanupLevel::high, P::polish, true, "W",
         O::receiptMissing},
        {"write refused", [](SwapDesk& t) { t.ax->at(t.field).refusesWrites = true; }, CleanupLevel::high, P::polish, true,
         "W", O::writeFailed},
    };
    for (const auto& c : cases) {
        SwapDesk t;
        t.insertWorld();
        c.between(t);
        const auto result = t.swap(c.text, c.level, c.purpose, c.enabled);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        if (c.outcome != O::applied && c.outcome != O::notNeeded) {
            EXPECT_NE(t.ax->valueOf(t.field), "Hello W") << c.name << ": written anyway";
        }
    }
}

TEST_F(SwapTest, CaretThatCannotBePlacedRollsBackToTheReceiptsText) {
    insertWorld();
    ax->at(field).caretStaysPut = true;
    EXPECT_EQ(swap("planet").outcome, DeferredSwapOutcome::writeFailed);
    EXPECT_EQ(ax->valueOf(field), "Hello world");
}

TEST_F(SwapTest, FinalTranscriptRenewsAndUltraOfferMayFollowLater) {
    insertWorld();
    auto result = swap("world", CleanupLevel::ultra, DeferredSwapPurpose::finalTranscript);
    EXPECT_EQ(result.outcome, DeferredSwapOutcome::notNeeded);
    time.advance(std::chrono::milliseconds(10000)); // long past 1.2 s, within the renewed 30 s
    result = swap("planet", CleanupLevel::ultra, DeferredSwapPurpose::ultraOffer);
    EXPECT_EQ(result.outcome, DeferredSwapOutcome::applied);
    EXPECT_EQ(ax->valueOf(field), "Hello planet");
}

// An early text's receipt waits for its final past the polish window; polish keeps its own.
TEST_F(SwapTest, AnExtendedReceiptTakesTheLateFinalButNotLatePolish) {
    insertWorld();
    service->extendReceipt(session, 120000.0);
    time.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(swap("planet", CleanupLevel::high, DeferredSwapPurpose::polish).outcome,
              DeferredSwapOutcome::deadlineMissed);
    SwapDesk t;
    t.insertWorld();
    t.service->extendReceipt(t.session, 120000.0);
    t.time.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(t.swap("World", CleanupLevel::light, DeferredSwapPurpose::finalTranscript).outcome,
              DeferredSwapOutcome::applied);
    EXPECT_EQ(t.ax->valueOf(t.field), "Hello World");
}

TEST_F(SwapTest, ARenewedReceiptOutlivesTheWatcherOfTheOldOne) {
    insertWorld();
    EXPECT_EQ(swap("World", CleanupLevel::high, DeferredSwapPurpose::finalTranscript).outcome,
              DeferredSwapOutcome::applied);
    time.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(service->receiptState(session));
    EXPECT_TRUE(std::holds_alternative<receipt_state::Live>(*service->receiptState(session)));
    EXPECT_EQ(swap("Planet").outcome, DeferredSwapOutcome::applied);
}

TEST_F(SwapTest, AWatcherMidCycleNeverInvalidatesTheReceiptThatRenewedItsOwn) {
    const auto first = insertWorld();
    std::optional<QCoro::Task<DeferredSwapResult>> renewal;
    // While the watcher of the first receipt is between its checks, a swap renews it.
    ax->onSecureInputQuery = [this, &renewal] {
        ax->onSecureInputQuery = nullptr;
        renewal.emplace(service->swapInsertedText(session, "World", CleanupLevel::high,
                                                  DeferredSwapPurpose::finalTranscript, true));
    };
    time.advance(std::chrono::milliseconds(60));
    ASSERT_TRUE(renewal && renewal->isReady());
    const auto state = service->receiptState(session);
    ASSERT_TRUE(state);
    const auto* live = std::get_if<receipt_state::Live>(&*state);
    ASSERT_TRUE(live); // the old watcher saw " World" where it expected " world", and let it be
    EXPECT_NE(live->receipt.id, first.id);
    EXPECT_EQ(swap("Planet").outcome, DeferredSwapOutcome::applied);
}

TEST_F(SwapTest, ASecondSwapWhileOneWorksFindsNoReceipt) {
    insertWorld();
    ax->beforeWrite = [this] {
        ax->beforeWrite = nullptr;
        const auto second = time.run(service->swapInsertedText(session, "x", CleanupLevel::high,
                                                               DeferredSwapPurpose::polish, true));
        EXPECT_EQ(second.outcome, DeferredSwapOutcome::receiptMissing);
        EXPECT_FALSE(second.latencyMilliseconds);
    };
    EXPECT_EQ(swap("World").outcome, DeferredSwapOutcome::applied);
}

// Runs `action` once `delay` of virtual time has passed.
QCoro::Task<void> after(std::shared_ptr<SleepSource> sleeps, std::chrono::milliseconds delay, std::function<void()> action) {
    co_await sleeps->sleepFor(delay, {});
    action();
}

TEST_F(SwapTest, ConfirmationWaitsForASlowEditorAndGivesUpOnTyping) {
    // The editor places its caret 10 ms after the write: a later check sees it.
    ax->at(field).caretStaysPut = true;
    auto slowCaret = after(time.sleeps, std::chrono::milliseconds(10), [this] { ax->at(field).selection = TextRange{11, 0}; });
    const auto result = time.run(service->insert("world", session, true, capture()));
    EXPECT_EQ(result.outcome, InsertionOutcome::accessibilityReplacement);

    FakeDesk typing;
    typing.setField("Hello", {5, 0});
    typing.ax->at(typing.field).caretStaysPut = true;
    const auto typed = Uuid::random();
    std::vector<QCoro::Task<void>> later;
    typing.ax->beforeWrite = [&typing, &later] {
        later.push_back(after(typing.time.sleeps, std::chrono::milliseconds(5), [&typing] {
            typing.service->invalidateReceipts(812, DeferredSwapOutcome::userTyped);
            typing.ax->at(typing.field).selection = TextRange{11, 0};
        }));
    };
    const auto unverified = typing.time.run(typing.service->insert("world", typed, true, typing.capture()));
    EXPECT_EQ(unverified.outcome, InsertionOutcome::accessibilityReplacementUnverified);
    EXPECT_FALSE(typing.service->receiptState(typed));
}

} // namespace
} // namespace tolvane::testing
