#pragma once

#include <boost/describe/enum.hpp>

#include "base/Error.h"

namespace tolvane {

// Failures of sealing and opening that are not the secret store's. Callers only tell
// success from failure; the kinds exist for tests and for log lines.
class CryptoError : public Error {
public:
    enum class Kind {
        incorrectParameterSize, // a blob shorter than nonce and tag together
        authenticationFailure,  // wrong key, a changed byte, a truncated blob
        incorrectKeySize,       // a stored key that is not 32 bytes long
        libraryFailure,         // the cryptography library or the random source failed
    };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, incorrectParameterSize, authenticationFailure, incorrectKeySize,
                               libraryFailure)

    explicit CryptoError(Kind kind) : Error(messageFor(kind)), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    static const char* messageFor(Kind kind) {
        switch (kind) {
        case Kind::incorrectParameterSize:
            return "The sealed data is too short to be opened.";
        case Kind::authenticationFailure:
            return "The sealed data could not be authenticated: it is damaged or was sealed with another "
                   "key.";
        case Kind::incorrectKeySize:
            return "The stored encryption key has the wrong length.";
        case Kind::libraryFailure:
            return "The encryption library failed.";
        }
        return "The encryption library failed.";
    }

    Kind kind_;
};

} // namespace tolvane
