#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "platform/RunningInstances.h"

namespace tolvane::testing {

// Other copies played by the test: what claim() and holder() answer, the exchanges send()
// gets in turn, and requests delivered as if another copy had sent them.
class FakeRunningInstances final : public RunningInstances {
public:
    Capability capability = Capability::yes();
    Claim nextClaim = Claim::held;
    std::optional<RunningCopy> holderCopy;
    // Answered by send() in order; with none left, no copy runs.
    std::deque<InstanceExchange> exchanges;
    std::vector<InstanceRequest> sent;
    bool holding = false;

    Capability probe() override { return capability; }
    Claim claim() override {
        if (nextClaim == Claim::held)
            holding = true;
        return nextClaim;
    }
    void setRequestHandler(RequestHandler handler) override { handler_ = std::move(handler); }
    std::optional<RunningCopy> holder() override { return holderCopy; }
    QCoro::Task<InstanceExchange> send(InstanceRequest request, std::stop_token = {}) override {
        sent.push_back(std::move(request));
        if (exchanges.empty()) {
            InstanceExchange none;
            none.outcome = InstanceExchange::Outcome::noHolder;
            none.reason = "No other copy of Tolvane runs.";
            co_return none;
        }
        auto next = std::move(exchanges.front());
        exchanges.pop_front();
        co_return next;
    }
    void release() override { holding = false; }

    // Hands `request` to this copy's handler; the answers it gives, now or later, collect in
    // the returned list. Without a handler the request is refused, as a real copy does.
    std::shared_ptr<std::vector<InstanceAnswer>> deliver(const InstanceRequest& request) {
        auto answers = std::make_shared<std::vector<InstanceAnswer>>();
        if (!handler_) {
            answers->push_back(InstanceAnswer::refused);
            return answers;
        }
        auto closed = std::make_shared<bool>(false);
        handler_(request, InstanceReply([answers, closed](InstanceAnswer answer) {
                     if (*closed)
                         return;
                     answers->push_back(answer);
                     *closed = answer != InstanceAnswer::held;
                 }));
        return answers;
    }

private:
    RequestHandler handler_;
};

} // namespace tolvane::testing
