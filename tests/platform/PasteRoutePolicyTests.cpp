// When a paste's route is over, on a clock that moves only when told.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/PasteRoutePolicy.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using Ended = std::vector<std::pair<PasteSelection, std::uint64_t>>;

constexpr std::uint64_t kTarget = 7;
constexpr std::uint64_t kElsewhere = 9;

struct Routes {
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    PasteRoutePolicy policy{clock};
};

// A read then the user's key: keys before the read (the user still letting go of the take's key,
// our own paste keys) and a modifier alone leave the route; the next key or click in the program
// after its read ends it, on the selection it read, and in no other program.
TEST(PasteRoutePolicy, aReadThenTheUsersKeyEndsTheRoute) {
    for (const auto input : {UserInput::key, UserInput::click, UserInput::paste}) {
        Routes routes;
        routes.policy.open(PasteSelection::clipboard, kTarget);
        routes.policy.open(PasteSelection::primary, kElsewhere);
        EXPECT_TRUE(routes.policy.noteInput(kTarget, input).empty()) << "no read yet";
        routes.policy.noteRead(PasteSelection::clipboard, kTarget);
        routes.policy.noteRead(PasteSelection::primary, kElsewhere);
        EXPECT_TRUE(routes.policy.noteInput(kTarget, UserInput::modifier).empty());
        EXPECT_TRUE(routes.policy.noteInput(kTarget, UserInput::wheel).empty());
        EXPECT_EQ(routes.policy.noteInput(kTarget, input), (Ended{{PasteSelection::clipboard, kTarget}}));
        EXPECT_FALSE(routes.policy.isOpen(PasteSelection::clipboard, kTarget));
        EXPECT_TRUE(routes.policy.isOpen(PasteSelection::primary, kElsewhere));
    }
    // The watch's view of the same paste says the same.
    Routes routes;
    PasteRoute paste{.served = true, .firstRead = routes.clock->now(), .lastRead = routes.clock->now()};
    EXPECT_TRUE(routes.policy.canStillLand(paste, true));
    paste.userActedAfterRead = true;
    EXPECT_FALSE(routes.policy.canStillLand(paste, true));
}

// A manager's read at once, where reads cannot be told apart: it does not end the route, which
// stays until the user acts, or, with nobody acting, long enough for the slowest program's paste.
TEST(PasteRoutePolicy, aManagersReadAtOnceLeavesTheRouteToTheUsersInput) {
    Routes routes;
    routes.policy.open(PasteSelection::clipboard, kTarget);
    routes.policy.noteRead(PasteSelection::clipboard, kTarget); // the manager's
    routes.clock->advance(900ms);
    EXPECT_TRUE(routes.policy.isOpen(PasteSelection::clipboard, kTarget));

    struct Row {
        const char* name;
        bool inputUnseen;
        std::chrono::milliseconds after;
        bool acted;
        bool canLand;
    };
    const Row rows[] = {
        {"the program's paste comes later", false, 900ms, false, true},
        {"the user's input after the reads", false, 200ms, true, false},
        {"nobody acts for five seconds", false, 5000ms, false, false},
        {"no monitor sees keys: a second after the first read", true, 1000ms, false, false},
        {"no monitor sees keys: within that second", true, 900ms, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Routes watch;
        const PasteRoute paste{.served = true,
                               .firstRead = watch.clock->now(),
                               .lastRead = watch.clock->now(),
                               .userActedAfterRead = row.acted,
                               .sharedReads = true,
                               .inputUnseen = row.inputUnseen};
        watch.clock->advance(row.after);
        EXPECT_EQ(watch.policy.canStillLand(paste, true), row.canLand);
    }
}

// A slow reader: a program that has not read its paste keeps its route whatever the user does and
// however long it takes, short of the hold's own limit; left after its read, its paste is over.
TEST(PasteRoutePolicy, aSlowReaderKeepsItsRouteUntilItHasRead) {
    Routes routes;
    routes.policy.open(PasteSelection::clipboard, kTarget);
    routes.clock->advance(8s);
    EXPECT_TRUE(routes.policy.noteInput(kTarget, UserInput::key).empty());
    routes.policy.noteRead(PasteSelection::clipboard, kTarget);
    EXPECT_EQ(routes.policy.untilReadsQuiet(), 150ms) << "the paste's burst of reads has begun";
    routes.clock->advance(100ms);
    EXPECT_EQ(routes.policy.untilReadsQuiet(), 50ms);
    routes.clock->advance(60ms);
    EXPECT_EQ(routes.policy.untilReadsQuiet(), 0ms);
    EXPECT_EQ(routes.policy.untilReadsQuiet(), std::nullopt);
    EXPECT_EQ(routes.policy.noteInput(kTarget, UserInput::key).size(), 1u);

    const auto start = routes.clock->now();
    PasteRoute paste{.focusLeftAt = start};
    routes.clock->advance(30s);
    EXPECT_TRUE(routes.policy.canStillLand(paste, true)) << "focus lost before the read proves nothing";
    EXPECT_FALSE(routes.policy.holdOver(start));
    paste = {.served = true, .firstRead = routes.clock->now(), .focusLeftAt = routes.clock->now()};
    routes.clock->advance(2900ms);
    EXPECT_TRUE(routes.policy.canStillLand(paste, true)) << "a second read of the same paste";
    routes.clock->advance(100ms);
    EXPECT_FALSE(routes.policy.canStillLand(paste, true));
    routes.clock->advance(10min);
    EXPECT_TRUE(routes.policy.holdOver(start));
}

// A window closed ends its paste at once; a field showing our text ends it a moment later, and
// where reads cannot be seen that is the only sign that does.
TEST(PasteRoutePolicy, aWindowClosedOrAFieldShowingTheTextEndsThePaste) {
    Routes routes;
    EXPECT_FALSE(routes.policy.canStillLand({.windowGone = true}, true));
    EXPECT_TRUE(routes.policy.canStillLand({}, false));
    const PasteRoute shown{.shownAt = routes.clock->now()};
    routes.clock->advance(79ms);
    EXPECT_TRUE(routes.policy.canStillLand(shown, false));
    routes.clock->advance(1ms);
    EXPECT_FALSE(routes.policy.canStillLand(shown, false));
    EXPECT_TRUE(routes.policy.canStillLand(shown, true)) << "unread, where reads are seen: not ours yet";
}

// The whole copy has one budget, spent across every type.
TEST(PasteRoutePolicy, aCaptureHasOneBudgetForTheWholeCopy) {
    Routes routes;
    const auto budget = routes.policy.startCapture();
    EXPECT_EQ(budget.left(), PasteRoutePolicy::kCaptureBudget);
    for (int type = 0; type < 6; ++type)
        routes.clock->advance(150ms);
    EXPECT_EQ(budget.left(), 100ms);
    routes.clock->advance(150ms);
    EXPECT_TRUE(budget.spent());
    EXPECT_TRUE(PasteRoutePolicy::CaptureBudget::fits(PasteRoutePolicy::kCopyLimit));
    EXPECT_FALSE(PasteRoutePolicy::CaptureBudget::fits(PasteRoutePolicy::kCopyLimit + 1));
}

} // namespace
} // namespace tolvane::testing
