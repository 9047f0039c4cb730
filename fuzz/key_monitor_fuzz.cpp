// Any sequence of evdev input events (with sleeps, wakes, restarts, lost devices and our own
// paste mixed in) through the translator and the shortcut monitor. At most one lane may be
// held at a time, and every press must end exactly once, with a release, a cancel or a chord,
// except for a lane dropped by sleep, which ends without a callback.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/ModifierShortcutMonitor.h"
#include "platform/linux/KeyTranslation.h"

using namespace tolvane;
using namespace tolvane::keymonitor;

namespace {

// A backend with nothing behind it: the harness hands the monitor each translated event.
class ReplayPort final : public KeyMonitorPort {
public:
    Capability probe() override { return Capability::yes(); }
    bool start(Sink sink) override {
        sink_ = std::move(sink);
        return true;
    }
    void stop() override { sink_ = nullptr; }
    void reenable() override {}
    std::uint64_t currentFlags() override { return flags; }
    Capability deliverable(std::uint16_t) override { return Capability::yes(); }
    bool reportsTargetProcesses() const override { return true; }
    void deliver(const Event& event) {
        if (sink_) {
            auto sink = sink_;
            sink(event);
        }
    }
    std::uint64_t flags = 0;

private:
    Sink sink_;
};

constexpr unsigned interestingKeys[] = {KEY_FN,        KEY_LEFTCTRL,  KEY_RIGHTCTRL,  KEY_LEFTALT,
                                        KEY_RIGHTALT,  KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTMETA,
                                        KEY_RIGHTMETA, KEY_ESC,       KEY_A,          KEY_CAPSLOCK,
                                        BTN_LEFT,      BTN_RIGHT,     BTN_MIDDLE};

void fail() {
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    auto port = std::make_shared<ReplayPort>();
    bool secure = false;
    ModifierShortcutMonitor monitor(port, [&] { return secure; });
    std::optional<ShortcutLane> held;
    monitor.onPressed = [&](ShortcutLane lane, ContinuousInstant) {
        if (held)
            fail(); // a second lane while one is held
        held = lane;
    };
    const auto ended = [&](ShortcutLane lane) {
        if (!held || *held != lane)
            fail(); // an end without its press, or twice
        held.reset();
    };
    monitor.onReleased = ended;
    monitor.onCancel = ended;
    monitor.onChord = ended;
    monitor.onSystemWillSleep = [&] { held.reset(); };

    FlagTracker tracker;
    EvdevTranslator translator(tracker, 1);
    const auto startWith = [&](FuzzedDataProvider& from) {
        const auto a = from.PickValueInArray(
            {ModifierShortcut::function, ModifierShortcut::control, ModifierShortcut::rightOption});
        const auto b = from.PickValueInArray(
            {ModifierShortcut::function, ModifierShortcut::control, ModifierShortcut::rightOption});
        const auto c = from.PickValueInArray(
            {ModifierShortcut::function, ModifierShortcut::control, ModifierShortcut::rightOption});
        port->flags = tracker.flags();
        try {
            monitor.start(a, b, c);
        } catch (const ShortcutConfigurationError&) {
        }
        if (held)
            fail(); // start stops first, which ends a held lane
    };
    startWith(input);
    while (input.remaining_bytes() > 0) {
        const auto action = input.ConsumeIntegralInRange<int>(0, 15);
        if (action <= 9) {
            input_event event{};
            event.type = input.PickValueInArray({EV_KEY, EV_KEY, EV_KEY, EV_REL, EV_SYN, EV_MSC});
            event.code =
                static_cast<std::uint16_t>(input.ConsumeBool() ? input.PickValueInArray(interestingKeys)
                                                               : input.ConsumeIntegral<std::uint16_t>());
            event.value = input.ConsumeIntegralInRange<int>(-2, 3);
            if (auto translated = translator.translate(event)) {
                translated->own = action == 9;
                if (input.ConsumeBool())
                    translated->targetProcess = input.ConsumeIntegral<std::int32_t>();
                port->deliver(*translated);
            }
        } else if (action == 10) {
            monitor.systemWillSleep();
        } else if (action == 11) {
            monitor.systemDidWake();
        } else if (action == 12) {
            Event lost;
            lost.kind = EventKind::tapDisabled;
            lost.cause = input.ConsumeBool() ? DisableCause::deviceRemoved : DisableCause::readError;
            lost.flags = tracker.flags();
            port->deliver(lost);
        } else if (action == 13) {
            startWith(input);
        } else if (action == 14) {
            monitor.stop();
        } else {
            secure = !secure;
        }
        if (monitor.activeLane() != held)
            fail();
    }
    monitor.stop();
    if (held)
        fail();
    return 0;
}
