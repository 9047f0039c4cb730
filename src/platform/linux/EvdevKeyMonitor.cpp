#include "platform/linux/EvdevKeyMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <libevdev/libevdev.h>

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cerrno>
#include <string_view>

#include "base/Log.h"
#include "platform/linux/DesktopKeyboardLayout.h"
#include "platform/linux/InputGroupAdvice.h"

namespace tolvane {

using namespace keymonitor;

namespace {

// The keys a lane can be held on, and the name a sentence gives each.
struct LaneKey {
    std::uint16_t portCode;
    unsigned linuxCode;
    const char* name;
};
constexpr LaneKey laneKeys[] = {{keyRightControl, KEY_RIGHTCTRL, "Right Ctrl"},
                                {keyLeftControl, KEY_LEFTCTRL, "Left Ctrl"},
                                {keyRightOption, KEY_RIGHTALT, "Right Alt"},
                                {keyFunction, KEY_FN, "Fn"}};

void noteLaneKeys(libevdev* evdev, std::set<unsigned>& into) {
    for (const auto& lane : laneKeys)
        if (libevdev_has_event_code(evdev, EV_KEY, lane.linuxCode))
            into.insert(lane.linuxCode);
}

constexpr unsigned modifierKeys[] = {KEY_FN,        KEY_LEFTCTRL,   KEY_RIGHTCTRL, KEY_LEFTALT,  KEY_RIGHTALT,
                                     KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTMETA,  KEY_RIGHTMETA};

bool isKeyboard(libevdev* device) {
    return libevdev_has_event_code(device, EV_KEY, KEY_LEFTCTRL) ||
           libevdev_has_event_code(device, EV_KEY, KEY_ESC) ||
           libevdev_has_event_code(device, EV_KEY, KEY_FN) ||
           libevdev_has_event_code(device, EV_KEY, KEY_RIGHTALT);
}

bool isPointer(libevdev* device) {
    return libevdev_has_event_code(device, EV_KEY, BTN_LEFT) ||
           libevdev_has_event_code(device, EV_REL, REL_WHEEL);
}

} // namespace

struct EvdevKeyMonitor::Device {
    Device(FlagTracker& tracker, int source, std::shared_ptr<const KeyLayout> layout)
        : translator(tracker, source, std::move(layout)) {}
    ~Device() {
        notifier.reset();
        if (evdev)
            libevdev_free(evdev);
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    libevdev* evdev = nullptr;
    bool keyboard = false;
    QString path;
    EvdevTranslator translator;
    std::unique_ptr<QSocketNotifier> notifier;
};

EvdevKeyMonitor::EvdevKeyMonitor(QString folder, std::shared_ptr<WindowListPort> windows)
    : folder_(std::move(folder)), windows_(std::move(windows)) {}

EvdevKeyMonitor::~EvdevKeyMonitor() {
    stop();
}

EvdevKeyMonitor::Scan EvdevKeyMonitor::scan(bool keepOpen) {
    Scan result;
    for (const auto& [source, device] : devices_) {
        result.readableKeyboards += device->keyboard ? 1 : 0;
        noteLaneKeys(device->evdev, result.laneKeys);
    }
    const auto names = QDir(folder_).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files);
    for (const QString& name : names) {
        const QString path = folder_ + '/' + name;
        if (byPath_.contains(path))
            continue;
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        libevdev* evdev = nullptr;
        if (libevdev_new_from_fd(fd, &evdev) != 0) {
            ::close(fd);
            continue;
        }
        const char* deviceName = libevdev_get_name(evdev);
        const bool ours = deviceName && std::string_view(deviceName) == ownVirtualKeyboardName;
        const bool keyboard = isKeyboard(evdev);
        if (ours || (!keyboard && !isPointer(evdev)) || !keepOpen) {
            result.readableKeyboards += keyboard && !ours ? 1 : 0;
            if (!ours)
                noteLaneKeys(evdev, result.laneKeys);
            libevdev_free(evdev);
            ::close(fd);
            continue;
        }
        result.readableKeyboards += keyboard ? 1 : 0;
        noteLaneKeys(evdev, result.laneKeys);
        const int source = nextSource_++;
        auto device = std::make_unique<Device>(tracker_, source, layout_);
        device->fd = fd;
        device->evdev = evdev;
        device->keyboard = keyboard;
        device->path = path;
        // libevdev read the key state when it opened the device: keys already down count.
        for (const unsigned code : modifierKeys)
            if (libevdev_get_event_value(evdev, EV_KEY, code) == 1)
                tracker_.press(source, code);
        device->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(device->notifier.get(), &QSocketNotifier::activated,
                         [this, source] { drain(source); });
        byPath_[path] = source;
        devices_[source] = std::move(device);
    }
    return result;
}

Capability EvdevKeyMonitor::probe() {
    if (scan(false).readableKeyboards > 0)
        return Capability::yes();
    std::string advice = kJoinInputGroupAdvice;
    advice.front() = 'A';
    return Capability::no("Tolvane cannot read any keyboard under " + folder_.toStdString() + ". " + advice + ". " +
                          kInputGroupWarning);
}

bool EvdevKeyMonitor::start(Sink sink) {
    stop();
    // A Wayland compositor tells its layout only to the windows it sends keys to: the layout the
    // user chose in the desktop's settings names it, else the session's XKB defaults
    // (XKB_DEFAULT_LAYOUT and its fellows, which win where set), as xkbcommon reads them.
    if (!layout_) {
        const auto desktop = readDesktopKeyboardLayout();
        if (desktop)
            layout_ = KeyLayout::compile(desktop->names);
        Logger("KeyMonitor")
            .info(desktop && layout_ ? "keys are named by the layout " + desktop->names.layout + " (" +
                                           desktop->source + ")"
                                     : std::string("keys are named by xkbcommon's default layout"));
        if (!layout_)
            layout_ = KeyLayout::compile({});
    }
    if (scan(true).readableKeyboards == 0) {
        stop();
        return false;
    }
    sink_ = std::move(sink);
    running_ = true;
    // Keyboards plugged in later are read too.
    watcher_ = std::make_unique<QFileSystemWatcher>(QStringList{folder_});
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, [this] {
        if (running_)
            scan(true);
    });
    return true;
}

void EvdevKeyMonitor::stop() {
    running_ = false;
    sink_ = nullptr;
    watcher_.reset();
    devices_.clear();
    byPath_.clear();
    tracker_.clear();
}

void EvdevKeyMonitor::reenable() {
    if (running_)
        scan(true);
}

std::uint64_t EvdevKeyMonitor::currentFlags() {
    if (running_)
        return tracker_.flags();
    std::uint64_t flags = 0;
    scan(true);
    flags = tracker_.flags();
    devices_.clear();
    byPath_.clear();
    tracker_.clear();
    return flags;
}

Capability EvdevKeyMonitor::deliverable(std::uint16_t keyCode) {
    const Scan found = scan(running_);
    if (found.readableKeyboards == 0)
        return probe();
    for (const auto& lane : laneKeys) {
        if (lane.portCode == keyCode && !found.laneKeys.count(lane.linuxCode))
            return Capability::no(
                std::string("No keyboard here has a ") + lane.name +
                " key, so that shortcut cannot be pressed. Choose another key in Settings.");
    }
    return Capability::yes();
}

void EvdevKeyMonitor::close(int source) {
    const auto found = devices_.find(source);
    if (found == devices_.end())
        return;
    byPath_.erase(found->second->path);
    devices_.erase(found);
    tracker_.forget(source);
}

void EvdevKeyMonitor::drain(int source) {
    std::vector<Event> events;
    std::optional<DisableCause> lost;
    bool keyboard = false;
    {
        const auto found = devices_.find(source);
        if (found == devices_.end())
            return;
        Device& device = *found->second;
        keyboard = device.keyboard;
        unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            input_event input{};
            const int rc = libevdev_next_event(device.evdev, flag, &input);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // The kernel dropped events; libevdev replays the state difference.
                flag = LIBEVDEV_READ_FLAG_SYNC;
            } else if (rc == -EAGAIN) {
                if (flag == LIBEVDEV_READ_FLAG_NORMAL)
                    break;
                flag = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            } else if (rc < 0) {
                lost = rc == -ENODEV ? DisableCause::deviceRemoved : DisableCause::readError;
                if (*lost == DisableCause::readError)
                    Logger("KeyMonitor")
                        .error("reading " + device.path.toStdString() + " failed: errno " +
                               std::to_string(-rc));
                break;
            }
            if (auto event = device.translator.translate(input)) {
                if (windows_ && event->kind != EventKind::flagsChanged)
                    event->targetProcess = windows_->frontmostProcess();
                events.push_back(*event);
            }
        }
    }
    if (lost)
        close(source);
    for (const Event& event : events) {
        if (!sink_)
            return;
        Sink sink = sink_;
        sink(event);
    }
    // A pointer that goes away is no loss worth telling the monitor about.
    if (lost && (keyboard || *lost == DisableCause::readError) && sink_) {
        Event event;
        event.kind = EventKind::tapDisabled;
        event.cause = *lost;
        event.flags = tracker_.flags();
        Sink sink = sink_;
        sink(event);
    }
}

} // namespace tolvane
