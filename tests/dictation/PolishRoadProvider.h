/*
 * Plays a cleanup provider from a queue: the then... methods append answers, and each cleanup()
 * call records its request, takes the front answer and passes it to answerWith(), which waits,
 * throws or returns the result. With the queue empty, a call simply echoes its transcript, so a
 * test scripts only the calls it cares about.
 */
#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Resolution.h"
#include "model/CleanupProvider.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"

namespace tolvane::testing {

inline CleanupResult cleanupResult(std::string text, std::string modelID = "cloud.fast-primary",
                                   std::optional<int> inputTokens = std::nullopt,
                                   std::optional<int> outputTokens = std::nullopt) {
    CleanupResult result;
    result.text = std::move(text);
    result.provider = "Broker";
    result.modelID = std::move(modelID);
    result.inputTokens = inputTokens;
    result.outputTokens = outputTokens;
    return result;
}

// A cleanup provider whose answers the test scripts call by call: a result, an error, or a
// hold that the test releases (or never releases, for a hang). Records every request.
class PolishRoadProvider final : public CleanupProvider {
public:
    // Without an error a result must be set, because answerWith() dereferences it unchecked. The
    // then... methods keep this rule; a test that fills answers by hand must do so too.
    struct Answer {
        std::optional<CleanupResult> result;
        std::exception_ptr error;
        std::optional<Resolution<void>> hold;
    };

    explicit PolishRoadProvider(std::string modelID = "cloud.fast-primary") {
        // The id is looked up before it is moved below. An id the catalog does not know keeps a
        // default descriptor with just that id.
        if (const auto* known = catalog::cleanupModel(modelID))
            model_ = *known;
        model_.id = std::move(modelID);
    }

    const CleanupModelDescriptor& model() const override { return model_; }

    QCoro::Task<CleanupResult> cleanup(CleanupRequest request) override {
        // This method is no coroutine itself, so the request is recorded and the answer taken
        // during the call. Overlapping calls therefore get their answers in call order, even while
        // an earlier one is held.
        requests.push_back(request);
        Answer answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        } else {
            answer.result = cleanupResult(request.transcript, model_.id);
        }
        return answerWith(std::move(answer));
    }

    PolishRoadProvider& thenText(std::string text, std::optional<int> in = std::nullopt,
                                 std::optional<int> out = std::nullopt) {
        CleanupResult result = cleanupResult(std::move(text), model_.id, in, out);
        answers.push_back(Answer{std::move(result), nullptr, std::nullopt});
        return *this;
    }
    PolishRoadProvider& thenError() {
        answers.push_back(Answer{std::nullopt, std::make_exception_ptr(WendralError::providerUnavailable("Cleanup")),
                                 std::nullopt});
        return *this;
    }
    // The answer comes only when `hold` resolves; the result (or error) follows it.
    PolishRoadProvider& thenHeld(Resolution<void> hold, std::optional<std::string> text) {
        Answer answer;
        if (text)
            answer.result = cleanupResult(*text, model_.id);
        else
            answer.error = std::make_exception_ptr(WendralError::providerUnavailable("Cleanup"));
        answer.hold = std::move(hold);
        answers.push_back(std::move(answer));
        return *this;
    }

    std::deque<Answer> answers;
    std::vector<CleanupRequest> requests;

private:
    // Static and given its answer by value, so the waiting coroutine owns all it needs and touches
    // neither the queue nor the provider. The hold comes first, which delays an error just like a
    // result.
    static QCoro::Task<CleanupResult> answerWith(Answer answer) {
        if (answer.hold)
            co_await answer.hold->value();
        if (answer.error)
            std::rethrow_exception(answer.error);
        CleanupResult result = *answer.result;
        co_return result;
    }

    CleanupModelDescriptor model_;
};

} // namespace tolvane::testing
