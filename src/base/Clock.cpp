#include "base/Clock.h"

#include <cmath>
#include <ctime>

namespace tolvane {

double secondsSince1970(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

Date dateFromSecondsSince1970(double seconds) {
    auto d = std::chrono::duration<double>(seconds);
    return Date(std::chrono::round<Date::duration>(d));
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
    Date now() const override { return std::chrono::system_clock::now(); }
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
