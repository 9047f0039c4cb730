#pragma once

#include <optional>
#include <string>

#include <QByteArray>

#include "base/Clock.h"
#include "cloud/AccountTypes.h"
#include "cloud/HttpTransport.h"

namespace tolvane::AuthErrorMapping {

// Waits are held between one second and one day: a server cannot lock the sign-in screen
// for longer, and a non-finite or unreadable value counts as no wait.
inline constexpr double shortestWait = 1;
inline constexpr double longestWait = 86'400;

// The service's own sentence: the first of "msg", "message", "error_description" and "error"
// that holds a non-blank text. (A blank "msg" would otherwise hide the real "message".)
std::optional<std::string> errorMessageFromBody(const QByteArray& body);
// Seconds to wait from a "Retry-After" header: a positive number, or an HTTP date (at least 1 s).
std::optional<double> retryAfter(const HttpResponse* response, Date now);
// The sentence and wait for a failed reply. `response` is null when the answer was not HTTP.
AccountClientError accountError(const QByteArray& body, const HttpResponse* response, const std::string& path,
                                Date now);

} // namespace tolvane::AuthErrorMapping
