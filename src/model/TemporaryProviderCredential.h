#pragma once

#include <map>
#include <optional>
#include <string>

#include <QUrl>

#include "base/Clock.h"
#include "base/Json.h"

namespace tolvane {

// A short-lived credential for one engine connection, issued by a ProviderTokenBroker.
// `expiresAt` has no date form of its own: it is read and written in the form of the
// codec options in use (ISO 8601 for broker replies).
struct TemporaryProviderCredential {
    std::string token;
    // The WebSocket endpoint to connect to; always absolute.
    QUrl connectionURL;
    Date expiresAt;
    // Extra header fields for the connection handshake.
    std::optional<std::map<std::string, std::string>> headers;

    bool operator==(const TemporaryProviderCredential&) const = default;
};

namespace json {
// Written by hand only because the URL must be checked: a credential whose endpoint is
// not an absolute URL is refused whole.
template <> struct Codec<TemporaryProviderCredential> {
    using Headers = std::map<std::string, std::string>;

    static Value encode(const TemporaryProviderCredential& credential, const Options& options) {
        Value object = Value::object();
        object["token"] = credential.token;
        object["connectionURL"] = credential.connectionURL.toString(QUrl::FullyEncoded).toStdString();
        object["expiresAt"] = encodeDate(credential.expiresAt, options);
        if (credential.headers)
            object["headers"] = json::encode(*credential.headers, options);
        return object;
    }

    static TemporaryProviderCredential decode(const Value& value, const Options& options,
                                              const std::string& path) {
        if (!value.is_object())
            detail::typeMismatch(path, "an object");
        auto required = [&](const char* key) -> const Value& {
            auto it = value.find(key);
            if (it == value.end() || it->is_null())
                throw JsonError(detail::join(path, key), std::string("Missing required key \"") + key + "\"");
            return *it;
        };
        TemporaryProviderCredential credential;
        credential.token = json::decode<std::string>(required("token"), options, detail::join(path, "token"));
        const auto urlPath = detail::join(path, "connectionURL");
        const auto urlText = json::decode<std::string>(required("connectionURL"), options, urlPath);
        // The URL may carry the token in its query, so it stays out of the error text.
        credential.connectionURL = QUrl(QString::fromStdString(urlText), QUrl::StrictMode);
        if (!credential.connectionURL.isValid() || credential.connectionURL.isRelative())
            throw JsonError(urlPath, "Invalid URL");
        credential.expiresAt = decodeDate(required("expiresAt"), options, detail::join(path, "expiresAt"));
        if (auto it = value.find("headers"); it != value.end() && !it->is_null())
            credential.headers = json::decode<Headers>(*it, options, detail::join(path, "headers"));
        return credential;
    }
};
} // namespace json

} // namespace tolvane
