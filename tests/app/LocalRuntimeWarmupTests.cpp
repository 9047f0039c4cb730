/*
 * Runs the local runtime's warm-up and records the status texts it reports for a model. Without an
 * installed runtime nothing is reported; with one that fails to start, a progress text is followed
 * by the failure.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/LocalRuntimeWarmup.h"
#include "support/EventLoop.h"

namespace tolvane {
namespace {

using Statuses = std::vector<std::pair<std::string, std::string>>;

// Collects the updates in order as pairs of model id and text.
Statuses warm(std::shared_ptr<ParakeetRuntime> runtime) {
    Statuses seen;
    testing::runTask(warmLocalRuntime(
        std::move(runtime), "repo", "local.model",
        [&seen](const std::string& id, const std::string& text) { seen.emplace_back(id, text); }));
    return seen;
}

TEST(LocalRuntimeWarmup, ANotInstalledRuntimeLeavesTheStatusAlone) {
    auto runtime =
        std::make_shared<ParakeetRuntime>([] { return std::optional<ParakeetRuntime::Environment>(); });
    EXPECT_TRUE(warm(runtime).empty());
}

TEST(LocalRuntimeWarmup, AFailureBecomesTheStatus) {
    // A runtime that exits before it boots.
    auto runtime = std::make_shared<ParakeetRuntime>([] {
        return std::optional(ParakeetRuntime::Environment{QStringLiteral("/bin/false"), QString()});
    });
    const Statuses seen = warm(runtime);
    // /bin/false exits at once, so exactly two updates arrive. The wording of the failure is left
    // open: it must only be non-empty and not "Ready".
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"local.model", "Warming locally…"}));
    EXPECT_EQ(seen[1].first, "local.model");
    EXPECT_NE(seen[1].second, "Ready");
    EXPECT_FALSE(seen[1].second.empty());
}

} // namespace
} // namespace tolvane
