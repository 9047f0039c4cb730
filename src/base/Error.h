#pragma once

#include <stdexcept>
#include <string>

namespace tolvane {

// Every error the program raises derives from this, so any layer can show a
// sentence the user can act on without knowing the concrete type.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    virtual std::string userMessage() const { return what(); }
};

// The sentence to show or log for any failure: ours carry one, anything else its what().
inline std::string userMessageOf(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->userMessage();
    return error.what();
}

// Raised when outside data (stored rows, replies, files) does not have the shape we expect.
class DecodingError : public Error {
public:
    using Error::Error;
};

} // namespace tolvane
