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

// Raised when outside data (stored rows, replies, files) does not have the shape we expect.
class DecodingError : public Error {
public:
    using Error::Error;
};

} // namespace tolvane
