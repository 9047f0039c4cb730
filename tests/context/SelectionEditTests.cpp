#include "ContextFixture.h"

namespace tolvane::testing {
namespace {

class SelectionEditTest : public ContextFixture {
protected:
    SelectionEditTest() { setField("one teh two", {4, 3}); }
    SelectedTextSnapshot snapshot() { return time.run(reader->captureSelectedText(capture(), {})); }
};

TEST_F(SelectionEditTest, ReplacesAndUndoes) {
    const auto result = time.run(service->replaceSelection(snapshot(), "the three"));
    ASSERT_EQ(result.outcome, SelectionEditOutcome::applied);
    EXPECT_EQ(ax->valueOf(field), "one the three two");
    EXPECT_EQ(result.receipt->replacementRange, (TextRange{4, 9}));
    EXPECT_TRUE(time.run(service->undoSelectionEdit(*result.receipt)));
    EXPECT_EQ(ax->valueOf(field), "one teh two");
    EXPECT_EQ(ax->at(field).selection, (TextRange{7, 0}));
}

TEST_F(SelectionEditTest, RefusesWhatTheUserChanged) {
    struct Case {
        const char* name;
        std::function<void(FakeDesk&)> between;
        std::string replacement;
        SelectionEditOutcome outcome;
    };
    const Case cases[] = {
        {"empty rewrite", [](FakeDesk&) {}, "", SelectionEditOutcome::failed},
        {"selection extended", [](FakeDesk& d) { d.ax->at(d.field).selection = TextRange{4, 4}; }, "the",
         SelectionEditOutcome::selectionChanged},
        {"selected text changed", [](FakeDesk& d) { d.setField("one ten two", {4, 3}); }, "the",
         SelectionEditOutcome::selectionChanged},
        {"typing before the write", [](FakeDesk& d) { d.ax->beforeWrite = [&d] { d.service->inputEpochs().recordInput(812); }; },
         "the", SelectionEditOutcome::failed},
        {"editor reformats", [](FakeDesk& d) { d.ax->at(d.field).reformat = [](std::string s) { return "T" + s.substr(1); }; }, "the",
         SelectionEditOutcome::unverified},
        {"focus left", [](FakeDesk& d) { d.ax->focusedApp.reset(); d.windows->frontmost.reset(); }, "the",
         SelectionEditOutcome::focusChanged},
    };
    for (const auto& c : cases) {
        FakeDesk d;
        d.setField("one teh two", {4, 3});
        const auto snap = d.time.run(d.reader->captureSelectedText(d.capture(), {}));
        c.between(d);
        const auto result = d.time.run(d.service->replaceSelection(snap, c.replacement));
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_FALSE(result.receipt) << c.name;
        if (c.outcome != SelectionEditOutcome::unverified) {
            EXPECT_EQ(d.ax->writesMade, 0) << c.name;
        }
    }
}

TEST_F(SelectionEditTest, UndoNeverRemovesFreshTyping) {
    const auto receipt = *time.run(service->replaceSelection(snapshot(), "the")).receipt;
    // The user types in the application while the undo is on its way: the write job's
    // own epoch check stops it.
    ax->beforeWrite = [this] { service->inputEpochs().recordInput(kPid); };
    EXPECT_FALSE(time.run(service->undoSelectionEdit(receipt)));
    EXPECT_EQ(ax->valueOf(field), "one the two");
    ax->beforeWrite = nullptr;
    EXPECT_FALSE(time.run(service->undoSelectionEdit(receipt))); // and any later undo too

    FakeDesk unmonitored;
    unmonitored.service->inputEpochs().setMonitoring(false);
    unmonitored.setField("one teh two", {4, 3});
    const auto snap = unmonitored.time.run(unmonitored.reader->captureSelectedText(unmonitored.capture(), {}));
    const auto applied = unmonitored.time.run(unmonitored.service->replaceSelection(snap, "the"));
    ASSERT_TRUE(applied.receipt);
    EXPECT_FALSE(unmonitored.time.run(unmonitored.service->undoSelectionEdit(*applied.receipt)));
    EXPECT_EQ(unmonitored.ax->valueOf(unmonitored.field), "one the two");
}

TEST_F(SelectionEditTest, ReadBackFindsTheUsersOneWordCorrection) {
    const std::string said = "send it to john smith today";
    setField("", {0, 0});
    const auto inserted = time.run(service->insert(said, Uuid::random(), false, capture()));
    ASSERT_TRUE(inserted.receipt);
    // Nobody types: nothing at the deadline, and nothing read.
    EXPECT_FALSE(time.run(service->readBackInsertedText(*inserted.receipt, said, capture(), 1000)));

    auto typing = [](std::shared_ptr<SleepSource> sleeps, FakeDesk* desk) -> QCoro::Task<void> {
        co_await sleeps->sleepFor(std::chrono::milliseconds(300), {});
        desk->service->inputEpochs().recordInput(812);
        desk->setField("send it to jon smith today", {26, 0});
    };
    auto user = typing(time.sleeps, this);
    const auto pair = time.run(service->readBackInsertedText(*inserted.receipt, said, capture(), 8000));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first, said);
    EXPECT_EQ(pair->second, "send it to jon smith today");
}

} // namespace
} // namespace tolvane::testing
