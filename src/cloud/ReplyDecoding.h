#pragma once

#include <string>

#include <QByteArray>

#include "base/Json.h"
#include "base/Text.h"

namespace tolvane {

// Reads a server's reply as JSON. Invalid UTF-8 is repaired first so nothing downstream can
// fail to encode a text of it; a parse failure gets a fixed sentence, because the parser's
// own would quote the bytes it stopped at, and those may be a token.
inline json::Value parseReply(const QByteArray& body) {
    const std::string text =
        text::repairedUtf8(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    try {
        return json::parse(text);
    } catch (const json::JsonError&) {
        throw json::JsonError({}, "The server's reply is not valid JSON.");
    }
}

// Decodes a reply as T; an empty body reads as "{}" when `emptyAsObject`.
template <class T>
T decodeReply(const QByteArray& body, const json::Options& options, bool emptyAsObject = true) {
    const json::Value value = body.isEmpty() && emptyAsObject ? json::Value::object() : parseReply(body);
    try {
        return json::decode<T>(value, options);
    } catch (const json::JsonError& error) {
        // The broker's date rule names its own failure.
        if (std::string_view(error.what()).starts_with("Expected date string to be ISO8601-formatted."))
            throw json::JsonError(error.path(), "Invalid ISO-8601 date");
        throw;
    }
}

} // namespace tolvane
