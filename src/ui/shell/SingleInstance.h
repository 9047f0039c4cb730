#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/async/Sleep.h"
#include "platform/RunningInstances.h"

namespace tolvane::ui {

// One copy of the program as the single-instance rule weighs it.
struct ApplicationInstanceCandidate {
    std::int32_t processIdentifier = 0;
    bool isInstalledCopy = false;

    bool operator==(const ApplicationInstanceCandidate&) const = default;
};

struct InstanceDecision {
    // Another copy wins: hand this launch to it.
    struct ActivateExisting {
        std::int32_t processIdentifier = 0;
        bool operator==(const ActivateExisting&) const = default;
    };
    // This copy wins: the others are asked to quit.
    struct TerminateOthers {
        std::vector<std::int32_t> processIdentifiers;
        bool operator==(const TerminateOthers&) const = default;
    };
    // No other copy runs.
    struct Proceed {
        bool operator==(const Proceed&) const = default;
    };

    std::variant<ActivateExisting, TerminateOthers, Proceed> value;
    bool operator==(const InstanceDecision&) const = default;
};

// An installed copy beats one that is not; between copies of the same kind the one already
// running wins, so that a sign-in callback reaches the copy that began the sign-in. `others`
// are running copies, in the order they were found.
InstanceDecision decideInstance(const ApplicationInstanceCandidate& self,
                                const std::vector<ApplicationInstanceCandidate>& others);

// A copy is installed when the standard form of its executable's real path lies under /usr/
// or /opt/, where only the system's package manager puts programs. A missing or relative
// location is not installed.
bool isInstalledCopy(const std::optional<std::string>& location);

// How the rule ended for this process.
struct InstanceRuleOutcome {
    enum class Kind {
        // This copy runs: build the application.
        launch,
        // Another copy runs and has this launch: end with `exitCode`, after writing `message`
        // (when there is one) on stderr.
        gaveWay,
    };
    Kind kind = Kind::launch;
    int exitCode = 0;
    std::string message;
};

// The longest wait for a copy asked to quit: this many checks, 50 ms apart.
inline constexpr int maxQuitChecks = 20;

// Keeps to one running copy over `instances`. `self` is this process; `forward` is what a
// losing copy hands the winner (an address to open, or a reopen). Waits on `sleeps`.
QCoro::Task<InstanceRuleOutcome> enforceSingleInstance(std::shared_ptr<RunningInstances> instances,
                                                       RunningCopy self, InstanceRequest forward,
                                                       std::shared_ptr<SleepSource> sleeps,
                                                       std::stop_token stop = {});

// The first argument after the program's own path that names a wendral address, in any case.
std::optional<std::string> firstCallbackURL(const std::vector<std::string>& arguments);

} // namespace tolvane::ui
