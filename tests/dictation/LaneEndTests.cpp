// A lane can end at any moment of key down and arming: each of those waits is held open in
// turn and the lane's end delivered while it waits. Whatever the order, the take ends, the
// microphone stops, and a take that was cancelled leaves nothing behind.
#include <climits>
#include <cmath>

#include "base/async/Resolution.h"
#include "dictation/ControllerFixture.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// Lets the first `passing` waits through; the next ones park until `open`.
class AwaitGate {
public:
    int passing = INT_MAX;
    bool parked() const { return parked_ > 0; }
    QCoro::Task<void> pass() {
        if (passing > 0) {
            --passing;
            co_return;
        }
        if (!held_)
            held_ = Resolution<void>();
        Resolution<void> held = *held_;
        ++parked_;
        co_await held.value();
        --parked_;
    }
    void open() {
        passing = INT_MAX;
        if (held_) {
            held_->resolve();
            held_.reset();
        }
    }

private:
    std::optional<Resolution<void>> held_;
    int parked_ = 0;
};

// The fake desktop's accessibility, each call first waiting at the gate.
class GatedAccessibility final : public AccessibilityPort {
public:
    GatedAccessibility(std::shared_ptr<FakeAccessibility> inner, std::shared_ptr<AwaitGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}

    Capability probe() override { return inner_->probe(); }
#define TOLVANE_GATED(Result, name, params, args)                                                            \
    QCoro::Task<Result> name params override {                                                               \
        co_await gate_->pass();                                                                              \
        Result result = co_await inner_->name args;                                                          \
        co_return result;                                                                                    \
    }
    TOLVANE_GATED(bool, isTrusted, (), ())
    TOLVANE_GATED(std::optional<AccessibilityElement>, focusedApplication, (), ())
    TOLVANE_GATED(std::optional<AccessibilityElement>, applicationForProcess, (std::int32_t pid), (pid))
    TOLVANE_GATED(std::optional<std::int32_t>, processIdentifier, (AccessibilityElement e), (e))
    TOLVANE_GATED(std::optional<AccessibilityElement>, elementAttribute,
                  (AccessibilityElement e, ElementAttribute a), (e, a))
    TOLVANE_GATED(std::optional<std::string>, stringAttribute, (AccessibilityElement e, StringAttribute a),
                  (e, a))
    TOLVANE_GATED(std::optional<bool>, isFocused, (AccessibilityElement e), (e))
    TOLVANE_GATED(std::optional<std::vector<AccessibilityElement>>, children,
                  (AccessibilityElement e, std::size_t n), (e, n))
    TOLVANE_GATED(std::optional<TextRange>, selectedTextRange, (AccessibilityElement e), (e))
    TOLVANE_GATED(std::optional<ScreenRect>, frame, (AccessibilityElement e), (e))
    TOLVANE_GATED(std::optional<bool>, isSelectedTextSettable, (AccessibilityElement e), (e))
    TOLVANE_GATED(std::optional<std::string>, stringForRange, (AccessibilityElement e, TextRange r), (e, r))
    TOLVANE_GATED(bool, isWebContent, (AccessibilityElement e), (e))
    TOLVANE_GATED(bool, secureInputActive, (), ())
    TOLVANE_GATED(TextWriteResult, write, (TextWrite w), (w))
#undef TOLVANE_GATED

private:
    std::shared_ptr<FakeAccessibility> inner_;
    std::shared_ptr<AwaitGate> gate_;
};

class GatedSecureInput final : public SecureInputProbe {
public:
    explicit GatedSecureInput(std::shared_ptr<AwaitGate> gate) : gate_(std::move(gate)) {}
    Capability probe() override { return Capability::yes(); }
    QCoro::Task<bool> isSecureInputActive() override {
        co_await gate_->pass();
        co_return false;
    }

private:
    std::shared_ptr<AwaitGate> gate_;
};

// How the lane ended, as the application model passes it on.
// A chord is another key, a click or an extra modifier: before the press was confirmed it
// discards the take, after it ends the take keeping only what was said (here: nothing).
enum class LaneEnd { release, chord, chordAfterConfirmation, escape };

struct EndCase {
    const char* name;
    LaneEnd end;
    DictationOperation operation;
};

class EveryWait : public ControllerFixture, public ::testing::WithParamInterface<EndCase> {
public:
    std::shared_ptr<AwaitGate> gate = std::make_shared<AwaitGate>();

    // The fixture's controller with every accessibility call and the secure-input question
    // first waiting at the gate.
    void gateEveryWait() {
        auto gated = std::make_shared<GatedAccessibility>(ax, gate);
        reader = std::make_shared<AccessibilityContextReader>(gated, windows, wallClock);
        DictationControllerServices services = controllerServices();
        services.secureInput = std::make_shared<GatedSecureInput>(gate);
        make(services);
    }
};

TEST_P(EveryWait, TheLanesEndAlwaysEndsTheTake) {
    const EndCase end = GetParam();
    // Only a release has words to insert: a steady level is all the other ends hear, and the
    // engine hears nothing in it.
    speech->defaultScript.transcript = end.end == LaneEnd::release ? "hello there" : "";
    setField("", TextRange{0, 0});
    if (end.operation == DictationOperation::voiceEdit)
        setField("teh draft", TextRange{0, 9});
    gateEveryWait();
    int waits = 0;
    for (int k = 0;; ++k) {
        SCOPED_TRACE("lane ended at wait " + std::to_string(k));
        const std::string fieldBefore = fieldText();
        const auto rowsBefore = store->history().searchDictations(1000, "").dictations.size();
        gate->passing = k;
        c().beginDictation(end.operation, CleanupLevel::light, std::nullopt, time.now());
        time.settle();
        if (!gate->parked()) {
            // Every wait of key down and arming has had its turn.
            gate->open();
            c().cancelDictation();
            ASSERT_TRUE(settleIdle());
            break;
        }
        ++waits;
        microphone->read(800, time.now(), 2000);
        switch (end.end) {
        case LaneEnd::release:
            c().finishCapture();
            break;
        case LaneEnd::chord:
            c().discardDictation();
            break;
        case LaneEnd::chordAfterConfirmation:
            c().endTakeWithoutInserting();
            break;
        case LaneEnd::escape:
            c().cancelDictation();
            break;
        }
        gate->open();
        time.settle();
        microphone->read(800, time.now(), 2000);
        ASSERT_TRUE(settleIdle()) << "the take went on; state " << c().state().displayText();
        EXPECT_FALSE(capture->isCapturingSession());
        if (end.end != LaneEnd::release) {
            EXPECT_EQ(fieldText(), fieldBefore);
            EXPECT_EQ(store->history().searchDictations(1000, "").dictations.size(), rowsBefore);
            EXPECT_EQ(recoveryItemCount(), 0u);
        }
        if (end.end == LaneEnd::chord || end.end == LaneEnd::chordAfterConfirmation) {
            EXPECT_FALSE(c().lastNotice()) << *c().lastNotice();
        }
        c().clearNotice();
    }
    // The secure-input question, the privacy check and the target and context reads at least.
    EXPECT_GE(waits, 4);
}

INSTANTIATE_TEST_SUITE_P(
    ControllerFixture, EveryWait,
    ::testing::Values(EndCase{"release", LaneEnd::release, DictationOperation::dictation},
                      EndCase{"chord", LaneEnd::chord, DictationOperation::dictation},
                      EndCase{"chordAfterConfirmation", LaneEnd::chordAfterConfirmation,
                              DictationOperation::dictation},
                      EndCase{"escape", LaneEnd::escape, DictationOperation::dictation},
                      EndCase{"releaseEditingASelection", LaneEnd::release, DictationOperation::voiceEdit},
                      EndCase{"escapeEditingASelection", LaneEnd::escape, DictationOperation::voiceEdit}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What an unconfirmed press shows, and a take without speech ----

TEST_F(ControllerFixture, AnUnconfirmedPressShowsNothingAndItsDiscardLeavesNothing) {
    int acknowledged = 0;
    c().setOnShortcutAcknowledged([&] { ++acknowledged; });
    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now(), true);
    time.settle();
    // Recording from key down, so the first word is never clipped.
    EXPECT_TRUE(capture->isCapturingSession());
    EXPECT_TRUE(c().awaitingPressConfirmation());
    EXPECT_EQ(acknowledged, 0);
    speakVoice(100);
    c().discardDictation();
    ASSERT_TRUE(settleIdle());
    EXPECT_FALSE(capture->isCapturingSession());
    EXPECT_EQ(acknowledged, 0);
    EXPECT_FALSE(c().lastNotice());
    EXPECT_TRUE(store->history().searchDictations(1000, "").dictations.empty());
    EXPECT_EQ(recoveryItemCount(), 0u);
    EXPECT_EQ(fieldText(), "");
}

TEST_F(ControllerFixture, AConfirmedPressShowsThePillThenDictates) {
    speech->defaultScript.transcript = "on the record";
    int acknowledged = 0;
    c().setOnShortcutAcknowledged([&] { ++acknowledged; });
    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now(), true);
    speakVoice(200);
    EXPECT_EQ(acknowledged, 0);
    c().confirmPress();
    EXPECT_EQ(acknowledged, 1);
    speakVoice(300);
    release();
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(fieldText(), "On the record");
}

TEST_F(ControllerFixture, ARefusalWaitsForTheConfirmationAndGoesWithADiscard) {
    permissions->mic = PermissionState::denied;
    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now(), true);
    time.settle();
    EXPECT_FALSE(c().lastNotice());
    EXPECT_EQ(c().state(), DictationState::idle());
    c().discardDictation();
    time.settle();
    EXPECT_FALSE(c().lastNotice());

    c().beginDictation(DictationOperation::dictation, CleanupLevel::light, std::nullopt, time.now(), true);
    time.settle();
    c().confirmPress();
    EXPECT_EQ(c().lastNotice(), "Microphone permission is required.");
}

TEST_F(ControllerFixture, AHoldWithNothingSaidKeepsNothing) {
    speech->defaultScript.transcript = "  ";
    press(DictationOperation::dictation, CleanupLevel::light);
    speak(1500, 0);
    release();
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(c().lastNotice(), "No speech was detected.");
    EXPECT_EQ(recoveryItemCount(), 0u);
    EXPECT_TRUE(store->history().searchDictations(1000, "").dictations.empty());
}

TEST_F(ControllerFixture, TheSafetyNetEndsATakeWhoseLaneIsGone) {
    speech->defaultScript.transcript = "still mine";
    press(DictationOperation::dictation, CleanupLevel::light);
    speakVoice(300);
    // The monitor holds no lane, yet no release arrived: the owner's check finishes the take.
    c().endTakeWithoutLane();
    ASSERT_TRUE(settleIdle());
    EXPECT_FALSE(capture->isCapturingSession());
    EXPECT_EQ(fieldText(), "Still mine");
}

} // namespace
} // namespace tolvane::testing
