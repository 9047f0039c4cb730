#include "cloud/UserSession.h"

#include <cmath>

#include "base/Json.h"
#include "cloud/ReplyDecoding.h"

namespace tolvane {

QByteArray UserSession::encoded() const {
    json::Value object = json::Value::object();
    object["accessToken"] = accessToken;
    object["refreshToken"] = refreshToken;
    object["expiresAt"] = json::encodeDate(expiresAt, json::brokerRequestOptions);
    object["userID"] = userID.toString();
    if (email)
        object["email"] = *email;
    return QByteArray::fromStdString(json::dump(object));
}

UserSession UserSession::decode(const QByteArray& document) {
    // The document holds tokens: no failure below may quote it.
    json::Value value;
    try {
        value = parseReply(document);
    } catch (const std::exception&) {
        throw DecodingError("The saved sign-in session could not be read.");
    }
    auto required = [&](const char* key) -> const json::Value& {
        auto it = value.is_object() ? value.find(key) : value.end();
        if (!value.is_object() || it == value.end() || it->is_null())
            throw DecodingError(std::string("The saved sign-in session has no \"") + key + "\".");
        return *it;
    };
    auto text = [&](const char* key) {
        const auto& v = required(key);
        if (!v.is_string())
            throw DecodingError(std::string("The saved sign-in session has an unreadable \"") + key + "\".");
        return v.get<std::string>();
    };
    UserSession session;
    session.accessToken = text("accessToken");
    session.refreshToken = text("refreshToken");
    const auto& expires = required("expiresAt");
    // A time with more digits than a double keeps is read back as its exact text, not as a
    // number: it is still a readable time, and refusing it would sign the user out.
    auto seconds = json::numberAsDouble(expires);
    if (!seconds || !std::isfinite(*seconds) || std::abs(*seconds) > 9.0e9)
        throw DecodingError("The saved sign-in session has an unreadable \"expiresAt\".");
    session.expiresAt = json::decodeDate(expires, json::brokerRequestOptions, "expiresAt");
    auto id = Uuid::parse(text("userID"));
    if (!id)
        throw DecodingError("The saved sign-in session has an unreadable \"userID\".");
    session.userID = *id;
    if (auto it = value.find("email"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            throw DecodingError("The saved sign-in session has an unreadable \"email\".");
        session.email = it->get<std::string>();
    }
    return session;
}

} // namespace tolvane
