#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/linux/x11/ClientProcess.h"

namespace tolvane {
namespace {

TEST(ClientProcessTest, ReadsWhoStartedAProcessAndWhen) {
    // A command name may hold spaces and parentheses of its own.
    const auto facts =
        parseProcessStat("4321 (my (odd) app) S 812 4321 4321 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765 0 0");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->parent, 812);
    EXPECT_EQ(facts->startTicks, 98765u);
    EXPECT_FALSE(parseProcessStat("4321 (cut short) S 812"));
    EXPECT_FALSE(parseProcessStat("no name at all"));

    const auto self = readProcessFacts(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, getppid());
    EXPECT_LE(self->startTicks, ticksSinceBoot());
}

// The target's program is its process and the helpers it starts after the paste; never the
// process that started it, nor one its helper starts in turn.
TEST(ClientProcessTest, ATargetsHelperReadsItsTextButNobodyFurtherAway) {
    const auto target = client_program::ofProcess(812);
    const std::map<std::uint64_t, std::uint64_t> routed{{target, 1000}};
    struct Row {
        const char* name;
        std::uint64_t reader;
        std::optional<ProcessFacts> facts;
        std::optional<std::uint64_t> served;
    };
    const Row rows[] = {
        {"the target itself", target, ProcessFacts{1, 10}, target},
        {"a helper it started after the paste", client_program::ofProcess(900), ProcessFacts{812, 1000}, target},
        {"a helper it started before the paste", client_program::ofProcess(901), ProcessFacts{812, 999}, std::nullopt},
        {"the terminal that started it", client_program::ofProcess(700), ProcessFacts{1, 10}, std::nullopt},
        {"a process its helper started", client_program::ofProcess(902), ProcessFacts{900, 2000}, std::nullopt},
        {"a process gone before it was looked at", client_program::ofProcess(903), std::nullopt, std::nullopt},
        {"a client the server names no process for", client_program::ofConnection(0x600000), std::nullopt,
         std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(routedProgram(row.reader, row.facts, routed), row.served) << row.name;
}

} // namespace
} // namespace tolvane
