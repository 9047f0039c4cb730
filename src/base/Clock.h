#pragma once

#include <chrono>
#include <memory>

namespace tolvane {

// Wall-clock dates of records.
using Date = std::chrono::system_clock::time_point;

// Seconds since 1970 as a double, the form date columns and JSON documents use.
double secondsSince1970(Date date);
// A Date counts nanoseconds in 64 bits, so it ends in 2262: seconds beyond about 9e9 either
// way (or not finite) are damaged data, not a moment.
bool isRepresentableSecondsSince1970(double seconds);
// Throws DecodingError for seconds that are not representable.
Date dateFromSecondsSince1970(double seconds);

// CLOCK_BOOTTIME: keeps counting while the machine sleeps, so the duration of a
// dictation that spans a lid close is still right.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock, duration>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};
using ContinuousInstant = ContinuousClock::time_point;

// Milliseconds between two instants as a double, the unit every measurement is kept in.
double millisecondsBetween(ContinuousInstant from, ContinuousInstant to);

// Injectable time sources, so tests can move time instead of waiting for it.
class WallClockSource {
public:
    virtual ~WallClockSource() = default;
    virtual Date now() const = 0;
    static std::shared_ptr<WallClockSource> system();
};

class ContinuousClockSource {
public:
    virtual ~ContinuousClockSource() = default;
    virtual ContinuousInstant now() const = 0;
    static std::shared_ptr<ContinuousClockSource> system();
};

// A clock that only moves when told to.
class ManualWallClock final : public WallClockSource {
public:
    explicit ManualWallClock(Date start = Date{}) : now_(start) {}
    Date now() const override { return now_; }
    void set(Date d) { now_ = d; }
    void advance(std::chrono::nanoseconds by) { now_ += std::chrono::duration_cast<Date::duration>(by); }

private:
    Date now_;
};

class ManualContinuousClock final : public ContinuousClockSource {
public:
    explicit ManualContinuousClock(ContinuousInstant start = ContinuousInstant{}) : now_(start) {}
    ContinuousInstant now() const override { return now_; }
    void advance(std::chrono::nanoseconds by) { now_ += by; }

private:
    ContinuousInstant now_;
};

} // namespace tolvane
