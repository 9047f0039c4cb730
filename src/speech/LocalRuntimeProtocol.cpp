/*
 * Turns commands and events into single lines of JSON and back, and cuts an incoming byte stream
 * into such lines. Encoding writes a field when it holds a value; decoding reads each known key
 * through a type-checked helper, and keys it does not know are ignored. The splitter keeps an
 * unfinished line between pushes, so a line may arrive in any number of pieces.
 */
#include "speech/LocalRuntimeProtocol.h"

#include <nlohmann/json.hpp>

namespace tolvane::runtime {

using nlohmann::json;

namespace {

// The readers treat an absent key and null alike, so leaving the key out loses nothing.
template <class T> void put(json& object, const char* key, const std::optional<T>& value) {
    if (value)
        object[key] = *value;
}

QByteArray line(const json& object) {
    // Without an indent, dump() prints no line breaks and escapes those inside strings, so the
    // line feed added below is the only one and can mark the end. It throws on a string that is
    // not valid UTF-8.
    std::string text = object.dump();
    text.push_back('\n');
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// False when the key holds a value of the wrong type; absent and null leave `out` empty.
bool readString(const json& object, const char* key, std::optional<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

// Follows the rules of readString for absent and null. A number written with a fraction, even 3.0,
// counts as the wrong type.
bool readInteger(const json& object, const char* key, std::optional<std::int64_t>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    // Unsigned values above the signed range are not integers of the protocol.
    return false;
}

bool readNumber(const json& object, const char* key, std::optional<double>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    // Integers pass too, so a 12 written without a decimal point reads as 12.0.
    if (!it->is_number())
        return false;
    out = it->get<double>();
    return true;
}

std::optional<json> parseObject(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw. Valid
    // JSON of another shape, such as [1], is turned away by the same test.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

} // namespace

// Each key must be spelled as in decodeCommand, which takes a misspelt one for an absent field and
// reports nothing. The same holds for events and decodeEvent.
QByteArray encodeLine(const Command& command) {
    json object = {{"command", command.command}};
    put(object, "repository", command.repository);
    put(object, "cache_dir", command.cacheDirectory);
    put(object, "session_id", command.sessionID);
    put(object, "pcm16", command.pcm16);
    put(object, "processing_chunk_samples", command.processingChunkSamples);
    put(object, "reason", command.reason);
    return line(object);
}

QByteArray encodeLine(const Event& event) {
    json object = {{"event", event.event}};
    put(object, "text", event.text);
    put(object, "message", event.message);
    put(object, "sample_count", event.sampleCount);
    put(object, "pending_sample_count", event.pendingSampleCount);
    put(object, "processing_milliseconds", event.processingMilliseconds);
    put(object, "reason", event.reason);
    put(object, "tail_sample_count", event.tailSampleCount);
    put(object, "finalization_milliseconds", event.finalizationMilliseconds);
    put(object, "decoded_sample_count", event.decodedSampleCount);
    put(object, "work_sample_count", event.workSampleCount);
    put(object, "pace", event.pace);
    put(object, "session_id", event.sessionID);
    return line(object);
}

std::optional<Command> decodeCommand(std::string_view text) {
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    Command command;
    std::optional<std::string> name;
    // readString also succeeds when the key is missing or null, so the name needs its own test.
    // Its text is not checked: an unknown command decodes, and telling commands apart is left to
    // the caller.
    if (!readString(*object, "command", name) || !name)
        return std::nullopt;
    command.command = *name;
    if (!readString(*object, "repository", command.repository) ||
        !readString(*object, "cache_dir", command.cacheDirectory) ||
        !readString(*object, "session_id", command.sessionID) || !readString(*object, "pcm16", command.pcm16) ||
        !readInteger(*object, "processing_chunk_samples", command.processingChunkSamples) ||
        !readString(*object, "reason", command.reason))
        return std::nullopt;
    return command;
}

std::optional<Event> decodeEvent(std::string_view text) {
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    Event event;
    std::optional<std::string> name;
    if (!readString(*object, "event", name) || !name)
        return std::nullopt;
    event.event = *name;
    // The chain stops at the first mismatch, and the partly filled event is dropped with it.
    if (!readString(*object, "text", event.text) || !readString(*object, "message", event.message) ||
        !readInteger(*object, "sample_count", event.sampleCount) ||
        !readInteger(*object, "pending_sample_count", event.pendingSampleCount) ||
        !readNumber(*object, "processing_milliseconds", event.processingMilliseconds) ||
        !readString(*object, "reason", event.reason) ||
        !readInteger(*object, "tail_sample_count", event.tailSampleCount) ||
        !readString(*object, "session_id", event.sessionID) ||
        !readNumber(*object, "finalization_milliseconds", event.finalizationMilliseconds) ||
        !readInteger(*object, "decoded_sample_count", event.decodedSampleCount) ||
        !readInteger(*object, "work_sample_count", event.workSampleCount) || !readNumber(*object, "pace", event.pace))
        return std::nullopt;
    return event;
}

// Each turn of the loop handles one piece, which ends at a line feed or at the end of the bytes.
// Pushing "ab" and then "c", two line feeds and "d" delivers "abc" once, skips the empty line and
// keeps "d" for the next push.
void LineSplitter::push(const QByteArray& bytes, const std::function<void(QByteArray)>& onLine,
                        const std::function<void(qsizetype)>& onOverlong) {
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype feed = bytes.indexOf('\n', start);
        const qsizetype end = feed < 0 ? bytes.size() : feed;
        const qsizetype piece = end - start;
        if (discarding_) {
            // Bytes of a line already over the cap are counted but not stored, so the size
            // reported is its whole length without the line feed.
            discarded_ += piece;
        } else if (buffer_.size() + piece > maximumLineBytes) {
            // Bytes held from earlier pushes count towards the cap. With 1048570 held, a piece of
            // 6 still fits, while a piece of 7 drops the line and starts the count at 1048577.
            discarding_ = true;
            discarded_ = buffer_.size() + piece;
            buffer_.clear();
        } else {
            buffer_.append(bytes.constData() + start, piece);
        }
        if (feed < 0)
            break;
        // The report waits for the line feed, when the full size is known; the line after it
        // starts afresh.
        if (discarding_) {
            if (onOverlong)
                onOverlong(discarded_);
            discarding_ = false;
            discarded_ = 0;
        } else if (!buffer_.isEmpty()) {
            // The buffer is emptied before the handler runs, so a handler that throws does not
            // leave this line to be joined to the next.
            onLine(std::exchange(buffer_, QByteArray()));
        }
        start = feed + 1;
    }
}

// Forgets a half-received line and ends any dropping without a report, so the next push begins a
// new line. Otherwise the remains of one stream would run into the first line of another.
void LineSplitter::clear() {
    buffer_.clear();
    discarding_ = false;
    discarded_ = 0;
}

} // namespace tolvane::runtime
