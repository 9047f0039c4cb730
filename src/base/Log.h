#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class LogLevel { debug, info, error };

// The environment variable that turns debug lines on for a run: any value but "" or "0".
inline constexpr std::string_view debugLoggingVariable = "TOLVANE_DEBUG";
// Whether a value of that variable (null when unset) asks for debug lines.
bool debugLoggingRequested(const char* value);

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::info;
    std::string message;
};

// Where log lines go. The default sink writes to journald with SUBSYSTEM and
// CATEGORY as fields (stderr when journald is absent).
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

class Logger {
public:
    static constexpr std::string_view defaultSubsystem = "tolvane";

    explicit Logger(std::string category, std::string subsystem = std::string(defaultSubsystem));

    // Off unless debug logging is on: lines too frequent for every run (one per audio chunk),
    // wanted only while someone looks into a fault.
    void debug(std::string_view message) const;
    void info(std::string_view message) const;
    void error(std::string_view message) const;

    // Whether debug lines are written, so a caller can skip building one that would not be.
    static bool debugEnabled();
    // Turns debug lines on or off for the rest of the run, over what the environment said.
    static void setDebugEnabled(bool enabled);

    const std::string& category() const { return category_; }
    const std::string& subsystem() const { return subsystem_; }

private:
    std::string subsystem_;
    std::string category_;
};

// Captures every line logged while it lives, in place of the default sink; for tests.
class LogCapture final : public LogSink {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    // Messages of one category, in order.
    std::vector<std::string> messages(std::string_view category) const;

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    LogSink* previous_ = nullptr;
};

} // namespace tolvane
