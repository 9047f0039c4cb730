#include "ui/shell/SingleInstance.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <QString>
#include <QUrl>

#include "base/Log.h"
#include "base/async/Cancellation.h"

namespace tolvane::ui {

namespace {

const Logger& instanceLog() {
    static const Logger logger("single-instance");
    return logger;
}

constexpr std::string_view refusedLaunchMessage =
    "Tolvane is already running but could not take this launch just now. Try again in a moment.";

constexpr auto quitCheckInterval = std::chrono::milliseconds(50);
// Each round ends in a decision unless the holder vanished between our claim and our request;
// a lock that changes hands this often is a fault, and launching beside it is the lesser harm
// than spinning.
constexpr int maxRounds = 20;

InstanceRuleOutcome launch() {
    return {InstanceRuleOutcome::Kind::launch, 0, {}};
}

// Hands this launch to the running copy. None when the lock turned out free (claim again).
QCoro::Task<std::optional<InstanceRuleOutcome>> giveWay(RunningInstances& instances, InstanceRequest forward,
                                                        std::stop_token stop) {
    const InstanceExchange exchange = co_await instances.send(std::move(forward), stop);
    switch (exchange.outcome) {
    case InstanceExchange::Outcome::answered:
        if (exchange.answer == InstanceAnswer::refused) {
            // Busy with too many other launches at once: saying so beats pretending it worked,
            // since an address handed over here may be a sign-in coming back.
            instanceLog().error("the running copy refused this launch");
            co_return InstanceRuleOutcome{InstanceRuleOutcome::Kind::gaveWay, 1,
                                          std::string(refusedLaunchMessage)};
        }
        instanceLog().info("another copy of Tolvane runs; this launch was handed to it");
        co_return InstanceRuleOutcome{InstanceRuleOutcome::Kind::gaveWay, 0, {}};
    case InstanceExchange::Outcome::noHolder:
        co_return std::nullopt;
    case InstanceExchange::Outcome::noAnswer:
    case InstanceExchange::Outcome::failed:
        break;
    }
    instanceLog().error("the running copy did not take this launch: " + exchange.reason);
    co_return InstanceRuleOutcome{InstanceRuleOutcome::Kind::gaveWay, 1, exchange.reason};
}

// After a holder said it quits: up to maxQuitChecks claims, the first at once, 50 ms apart;
// after the last wait it is given up on without another look.
QCoro::Task<bool> waitForHolderToExit(RunningInstances& instances, SleepSource& sleeps,
                                      std::stop_token stop) {
    for (int waits = 0; waits < maxQuitChecks; ++waits) {
        if (instances.claim() == RunningInstances::Claim::held)
            co_return true;
        co_await sleeps.sleepFor(quitCheckInterval, stop);
    }
    co_return false;
}

} // namespace

InstanceDecision decideInstance(const ApplicationInstanceCandidate& self,
                                const std::vector<ApplicationInstanceCandidate>& others) {
    if (others.empty())
        return {InstanceDecision::Proceed{}};
    const bool anotherInstalled =
        std::any_of(others.begin(), others.end(), [](const auto& other) { return other.isInstalledCopy; });
    if (self.isInstalledCopy && !anotherInstalled) {
        InstanceDecision::TerminateOthers terminate;
        for (const auto& other : others)
            terminate.processIdentifiers.push_back(other.processIdentifier);
        return {terminate};
    }
    // Among the running copies of the winning kind, the first found.
    const auto winner = std::find_if(others.begin(), others.end(), [anotherInstalled](const auto& other) {
        return other.isInstalledCopy == anotherInstalled;
    });
    return {InstanceDecision::ActivateExisting{winner->processIdentifier}};
}

bool isInstalledCopy(const std::optional<std::string>& location) {
    if (!location || location->empty())
        return false;
    const std::filesystem::path path(*location);
    if (!path.is_absolute())
        return false;
    const std::string standard = path.lexically_normal().generic_string();
    return standard.starts_with("/usr/") || standard.starts_with("/opt/");
}

std::optional<std::string> firstCallbackURL(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const QUrl url(QString::fromStdString(arguments[i]), QUrl::StrictMode);
        if (url.isValid() && url.scheme().toLower() == QStringLiteral("wendral"))
            return arguments[i];
    }
    return std::nullopt;
}

QCoro::Task<InstanceRuleOutcome> enforceSingleInstance(std::shared_ptr<RunningInstances> instances,
                                                       RunningCopy self, InstanceRequest forward,
                                                       std::shared_ptr<SleepSource> sleeps,
                                                       std::stop_token stop) {
    const Capability capability = instances->probe();
    if (!capability.available) {
        instanceLog().error("launching without looking for other copies: " + capability.reason);
        co_return launch();
    }
    for (int round = 0; round < maxRounds; ++round) {
        const RunningInstances::Claim claim = instances->claim();
        if (claim == RunningInstances::Claim::held)
            co_return launch();
        if (claim == RunningInstances::Claim::unavailable) {
            instanceLog().error("launching without looking for other copies: " + instances->probe().reason);
            co_return launch();
        }

        // A holder that cannot be named yet is starting up; what it is cannot be weighed, and it
        // holds the lock, so it runs.
        const std::optional<RunningCopy> holder = instances->holder();
        const ApplicationInstanceCandidate own{self.processIdentifier, isInstalledCopy(self.location)};
        const bool thisCopyWins =
            holder &&
            std::holds_alternative<InstanceDecision::TerminateOthers>(
                decideInstance(own, {{holder->processIdentifier, isInstalledCopy(holder->location)}}).value);

        if (!thisCopyWins) {
            if (auto outcome = co_await giveWay(*instances, forward, stop))
                co_return *outcome;
            continue;
        }

        instanceLog().info("an uninstalled copy of Tolvane runs; asking it to quit");
        InstanceExchange asked =
            co_await instances->send(InstanceRequest::fromEnvironment(InstanceVerb::quit), stop);
        if (asked.outcome == InstanceExchange::Outcome::noHolder)
            continue;
        if (asked.outcome != InstanceExchange::Outcome::answered) {
            instanceLog().error("the running copy did not answer our quit: " + asked.reason);
            co_return InstanceRuleOutcome{InstanceRuleOutcome::Kind::gaveWay, 1, asked.reason};
        }

        bool quits = asked.answer == InstanceAnswer::quitting;
        if (asked.answer == InstanceAnswer::held && asked.laterAnswer) {
            // The other copy is making a dictation's audio safe, or asking its user; its word
            // comes when that is done, however long it takes. No word means it has gone.
            // Our own copy of the promise goes, so a conversation that ends without settling it
            // breaks the wait instead of leaving it hanging.
            QCoro::Task<std::optional<InstanceAnswer>> word = asked.laterAnswer->value(stop);
            asked.laterAnswer.reset();
            std::optional<InstanceAnswer> later;
            try {
                later = co_await std::move(word);
            } catch (const BrokenPromiseError&) {
                later = std::nullopt;
            }
            quits = !later || *later == InstanceAnswer::quitting;
        }
        if (quits) {
            if (co_await waitForHolderToExit(*instances, *sleeps, stop))
                co_return launch();
            instanceLog().error("the running copy did not quit within a second; giving way to it");
        } else {
            instanceLog().info("the running copy stays open; giving way to it");
        }
        // The launch's own request still goes over, so an address given to this copy is not lost.
        if (auto outcome = co_await giveWay(*instances, forward, stop))
            co_return *outcome;
    }
    instanceLog().error("the running copy kept changing; launching beside it");
    co_return launch();
}

} // namespace tolvane::ui
