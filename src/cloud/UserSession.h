#pragma once

#include <optional>
#include <string>

#include <QByteArray>

#include "base/Clock.h"
#include "base/Uuid.h"

namespace tolvane {

// The signed-in session. Never logged and never compared: its tokens are secrets.
struct UserSession {
    std::string accessToken;
    std::string refreshToken;
    Date expiresAt;
    Uuid userID;
    std::optional<std::string> email;

    // The stored document: one compact JSON object, "expiresAt" in seconds since 2001,
    // "userID" upper case, "email" left out when absent.
    QByteArray encoded() const;
    // Throws DecodingError (with no part of the document in its text) for anything else;
    // unknown keys are ignored, "userID" is read in either case.
    static UserSession decode(const QByteArray& document);
};

} // namespace tolvane
