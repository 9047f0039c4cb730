#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/Error.h"

namespace tolvane {

// Why a journal could not be begun, written or read; the text is for the log and never holds
// a word of the take.
class TakeJournalError : public Error {
public:
    using Error::Error;
    // The take folder `folder` could not be written (its disk, its permissions): no take is safe
    // there until that changes. `reason` is the system's word for it.
    TakeJournalError(const std::string& message, std::filesystem::path folder, std::string reason)
        : Error(message), unwritableFolder_(std::move(folder)), reason_(std::move(reason)) {}
    const std::optional<std::filesystem::path>& unwritableFolder() const { return unwritableFolder_; }
    const std::string& reason() const { return reason_; }

private:
    std::optional<std::filesystem::path> unwritableFolder_;
    std::string reason_;
};

} // namespace tolvane
