#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>

namespace tolvane::runtime {

// One command to the local speech runtime: a compact JSON object on one line. Absent fields
// are left out of the object.
struct Command {
    std::string command;
    std::optional<std::string> repository;
    std::optional<std::string> cacheDirectory;
    std::optional<std::string> sessionID;
    std::optional<std::string> pcm16;
    std::optional<std::int64_t> processingChunkSamples;
    std::optional<std::string> reason;

    bool operator==(const Command&) const = default;
};

// One event from the runtime. Only "event" is required; a known key of the wrong JSON type
// makes the whole line undecodable.
struct Event {
    std::string event;
    std::optional<std::string> text;
    std::optional<std::string> message;
    std::optional<std::int64_t> sampleCount;
    std::optional<std::int64_t> pendingSampleCount;
    std::optional<double> processingMilliseconds;
    std::optional<std::string> reason;
    std::optional<std::int64_t> tailSampleCount;
    std::optional<double> finalizationMilliseconds;
    // The session a reply belongs to; none for replies outside a session (booted, ready).
    std::optional<std::string> sessionID;
    // "progress", after each decode: the samples of the take whose text is known, the samples
    // all its decodes went through (a count that moves while the runtime works), and the
    // seconds of decoding per second of audio lately.
    std::optional<std::int64_t> decodedSampleCount;
    std::optional<std::int64_t> workSampleCount;
    std::optional<double> pace;

    bool operator==(const Event&) const = default;
};

// The command as one line, with its line feed.
QByteArray encodeLine(const Command& command);
QByteArray encodeLine(const Event& event);
// None for a line that is not such an object.
std::optional<Command> decodeCommand(std::string_view line);
std::optional<Event> decodeEvent(std::string_view line);

// Splits a byte stream into lines at line feeds; bytes after the last line feed wait for more.
// A line longer than the cap is dropped up to its line feed and reported, so a child that
// never ends a line cannot make us buffer without limit.
class LineSplitter {
public:
    static constexpr qsizetype maximumLineBytes = 1 << 20;

    // `onLine` gets every complete non-empty line; `onOverlong` the size dropped.
    void push(const QByteArray& bytes, const std::function<void(QByteArray)>& onLine,
              const std::function<void(qsizetype)>& onOverlong = {});
    void clear();

private:
    QByteArray buffer_;
    bool discarding_ = false;
    qsizetype discarded_ = 0;
};

} // namespace tolvane::runtime
