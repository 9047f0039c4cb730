#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "platform/SystemLanguageModel.h"

namespace tolvane::testing {

// An on-device model whose availability and replies are scripted, and which records what it
// was asked: the instructions of every session made and every prompt received.
class FakeSystemLanguageModel final : public SystemLanguageModel {
public:
    // What one respond() does: reply with text or fail with the exception.
    using Reply = std::variant<std::string, std::exception_ptr>;

    struct Prompt {
        std::string instructions; // of the session it was sent to
        std::string text;
        bool prewarmedFirst = false; // the session had been asked to prewarm before this prompt
    };

    Availability state = Availability::available();
    std::deque<Reply> replies; // consumed one per prompt; an empty queue replies ""
    std::vector<std::string> sessionInstructions;
    std::vector<Prompt> prompts;

    Availability availability() override { return state; }

    std::unique_ptr<SystemLanguageModelSession> makeSession(std::string instructions) override {
        sessionInstructions.push_back(instructions);
        return std::make_unique<Session>(*this, std::move(instructions));
    }

private:
    class Session final : public SystemLanguageModelSession {
    public:
        Session(FakeSystemLanguageModel& owner, std::string instructions)
            : owner_(owner), instructions_(std::move(instructions)) {}

        void prewarm() override { prewarmed_ = true; }

        QCoro::Task<std::string> respond(std::string prompt) override {
            owner_.prompts.push_back({instructions_, prompt, prewarmed_});
            Reply reply = std::string();
            if (!owner_.replies.empty()) {
                reply = std::move(owner_.replies.front());
                owner_.replies.pop_front();
            }
            // A real model answers later, never within the call.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            if (auto* error = std::get_if<std::exception_ptr>(&reply))
                std::rethrow_exception(*error);
            co_return std::get<std::string>(std::move(reply));
        }

    private:
        FakeSystemLanguageModel& owner_;
        std::string instructions_;
        bool prewarmed_ = false;
    };
};

} // namespace tolvane::testing
