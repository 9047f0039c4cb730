#include "base/Clock.h"

#include <cmath>
#include <ctime>

#include "base/Error.h"

namespace tolvane {

double secondsSince1970(Date date) {
    // Through long double: a double cannot hold nanoseconds since 1970 exactly.
    return static_cast<double>(static_cast<long double>(date.time_since_epoch().count()) *
                               static_cast<long double>(Date::period::num) /
                               static_cast<long double>(Date::period::den));
}

bool isRepresentableSecondsSince1970(double seconds) {
    return std::isfinite(seconds) && std::fabs(seconds) <= 9.0e9;
}

Date dateFromSecondsSince1970(double seconds) {
    if (!isRepresentableSecondsSince1970(seconds))
        throw DecodingError("The date is out of range.");
    // A double holds seconds since 1970 to about a quarter of a microsecond, so rounding
    // to whole microseconds gives back exactly the instant that was written (dates are
    // made at microsecond precision, see WallClockSource::system).
    auto micros = std::llround(static_cast<long double>(seconds) * 1'000'000.0L);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::microseconds(micros)));
}

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

double millisecondsBetween(ContinuousInstant from, ContinuousInstant to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

namespace {
class SystemWallClock final : public WallClockSource {
public:
    // Microseconds: the finest precision a stored double keeps, so a date read back from
    // the database or a JSON document equals the one that was written.
    Date now() const override {
        return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    }
};
class SystemContinuousClock final : public ContinuousClockSource {
public:
    ContinuousInstant now() const override { return ContinuousClock::now(); }
};
} // namespace

std::shared_ptr<WallClockSource> WallClockSource::system() {
    static auto clock = std::make_shared<SystemWallClock>();
    return clock;
}

std::shared_ptr<ContinuousClockSource> ContinuousClockSource::system() {
    static auto clock = std::make_shared<SystemContinuousClock>();
    return clock;
}

} // namespace tolvane
