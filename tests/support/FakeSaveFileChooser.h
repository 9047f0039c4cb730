#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/SaveFileChooser.h"

namespace tolvane::testing {

// Answers every question with `answer` (none: the user cancelled) and keeps what was asked.
class FakeSaveFileChooser final : public SaveFileChooser {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<Request> asked;

    QCoro::Task<std::optional<std::filesystem::path>> chooseSavePath(Request request) override {
        asked.push_back(std::move(request));
        co_return answer;
    }
};

} // namespace tolvane::testing
