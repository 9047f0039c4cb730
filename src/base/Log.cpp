/*
 * Turns each log call into a LogRecord and hands it, under one process-wide mutex, to a single
 * sink: the installed LogCapture if there is one, otherwise a default that tries journald and
 * falls back to stderr. Debug calls first check an atomic switch, seeded from the environment and
 * open to change at run time. Captures nest by remembering the sink they replaced, so they must be
 * destroyed in reverse order of construction.
 */
#include "base/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace tolvane {

namespace {

constexpr std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::error:
        return "error";
    default:
        return "info";
    }
}

// syslog priorities: 7 debug, 6 informational, 3 error.
constexpr std::string_view priorityField(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "PRIORITY=7";
    case LogLevel::error:
        return "PRIORITY=3";
    default:
        return "PRIORITY=6";
    }
}

std::atomic<bool>& debugSwitch() {
    // The environment is read once, on the first call; changing the variable later has no effect.
    static std::atomic<bool> enabled{
        debugLoggingRequested(std::getenv(std::string(debugLoggingVariable).c_str()))};
    return enabled;
}

class DefaultSink final : public LogSink {
public:
    void write(const LogRecord& record) override {
        if (journalAvailable() && sendToJournal(record))
            return;
        writeToStderr(record);
    }

private:
    static bool journalAvailable() {
        // Probed once per process, so a journald that starts later goes unnoticed. The error_code
        // overload makes a failed probe count as absent instead of throwing.
        static const bool available = [] {
            std::error_code ignored;
            return std::filesystem::exists("/run/systemd/journal/socket", ignored);
        }();
        return available;
    }

    // sd_journal_sendv rather than the printf-style sd_journal_send: the message goes in
    // as bytes, never as a format.
    static bool sendToJournal(const LogRecord& record) {
        // These strings need names: the vectors below only point at their bytes, which must live
        // until the send returns.
        const std::string message = "MESSAGE=" + record.message;
        const std::string subsystem = "SUBSYSTEM=" + record.subsystem;
        const std::string category = "CATEGORY=" + record.category;
        const std::string_view priority = priorityField(record.level);
        constexpr std::string_view identifier = "SYSLOG_IDENTIFIER=tolvane";
        const std::string_view fields[] = {message, priority, subsystem, category, identifier};
        iovec vectors[std::size(fields)];
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            vectors[i].iov_base = const_cast<char*>(fields[i].data());
            vectors[i].iov_len = fields[i].size();
        }
        // A negative result is a failure, which makes write() fall back to stderr.
        return sd_journal_sendv(vectors, static_cast<int>(std::size(vectors))) >= 0;
    }

    static void writeToStderr(const LogRecord& record) {
        std::string line;
        // The 16 covers the fixed part: 7 characters of punctuation and newline plus a level name
        // of at most 5 make 12.
        line.reserve(record.subsystem.size() + record.category.size() + record.message.size() + 16);
        line.append("[").append(record.subsystem).append(":").append(record.category).append("] ");
        line.append(levelName(record.level)).append(": ").append(record.message).append("\n");
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
};

// The sink in use. Held while a line is written, so a LogCapture cannot go away mid-write
// and lines from several threads reach a sink one at a time.
std::mutex sinkMutex;
LogSink* installedSink = nullptr; // nullptr: the default sink

void dispatch(LogRecord record) {
    // Never destroyed, so lines logged during static destruction still have somewhere to go.
    static auto* const defaultSink = new DefaultSink;
    // The mutex is not recursive, so a sink must not log from its own write().
    std::lock_guard lock(sinkMutex);
    LogSink* sink = installedSink ? installedSink : defaultSink;
    sink->write(record);
}

} // namespace

Logger::Logger(std::string category, std::string subsystem)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool debugLoggingRequested(const char* value) {
    // Null is ruled out before the string_view is built, which needs a real string. Only "0"
    // itself means off: "false" or "00" turns debug on.
    return value && *value && std::string_view(value) != "0";
}

bool Logger::debugEnabled() {
    // Relaxed order is enough because the flag guards no other data.
    return debugSwitch().load(std::memory_order_relaxed);
}

void Logger::setDebugEnabled(bool enabled) {
    debugSwitch().store(enabled, std::memory_order_relaxed);
}

void Logger::debug(std::string_view message) const {
    if (debugEnabled())
        dispatch({subsystem_, category_, LogLevel::debug, std::string(message)});
}

void Logger::info(std::string_view message) const {
    dispatch({subsystem_, category_, LogLevel::info, std::string(message)});
}

void Logger::error(std::string_view message) const {
    dispatch({subsystem_, category_, LogLevel::error, std::string(message)});
}

LogCapture::LogCapture() {
    std::lock_guard lock(sinkMutex);
    previous_ = installedSink;
    installedSink = this;
}

LogCapture::~LogCapture() {
    // Waits for a write in progress to finish before the records go away.
    std::lock_guard lock(sinkMutex);
    installedSink = previous_;
}

void LogCapture::write(const LogRecord& record) {
    // Readers do not take sinkMutex, so the records need their own lock.
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released.
    return records_;
}

std::vector<std::string> LogCapture::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& record : records_) {
        if (record.category == category)
            result.push_back(record.message);
    }
    return result;
}

} // namespace tolvane
