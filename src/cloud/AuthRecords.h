#pragma once

#include <map>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "base/Json.h"
#include "base/Uuid.h"

namespace tolvane {

// Replies of the authentication service; keys in snake case, unknown keys ignored.
struct AuthUser {
    Uuid id;
    std::optional<std::string> email;
};
BOOST_DESCRIBE_STRUCT(AuthUser, (), (id, email))

struct AuthResponse {
    std::string accessToken;
    std::string refreshToken;
    double expiresIn = 0;
    AuthUser user;
};
BOOST_DESCRIBE_STRUCT(AuthResponse, (), (accessToken, refreshToken, expiresIn, user))

struct SignUpResponse {
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
    std::optional<double> expiresIn;
    std::optional<AuthUser> user;
};
BOOST_DESCRIBE_STRUCT(SignUpResponse, (), (accessToken, refreshToken, expiresIn, user))

struct AuthSettings {
    std::map<std::string, bool> external;
};
BOOST_DESCRIBE_STRUCT(AuthSettings, (), (external))

// A reply whose content is not used: any well-formed JSON, or nothing at all.
struct EmptyResponse {};
BOOST_DESCRIBE_STRUCT(EmptyResponse, (), ())

namespace json {
template <> struct RecordTraits<AuthResponse> { static constexpr bool snakeCaseKeys = true; };
template <> struct RecordTraits<SignUpResponse> { static constexpr bool snakeCaseKeys = true; };
} // namespace json

} // namespace tolvane
