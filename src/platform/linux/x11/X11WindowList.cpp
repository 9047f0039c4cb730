/*
 * Answers which windows are on screen, which one is active and what program a process is, by
 * joining properties the window manager keeps on the root window with what /proc tells about a
 * process. The queries that read the server take the display's lock, copy what they need out of
 * Xlib's buffers and collect pending errors with takeError before they return. The process queries
 * take no lock of their own: they reach the server only through windowClassOf, which locks for
 * itself, and so must be called with the lock free.
 */
#include "platform/linux/x11/X11WindowList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/Text.h"
#include "platform/linux/x11/X11ClientProcess.h"
#include "platform/linux/x11/X11Display.h"

namespace tolvane {

namespace {

// Checked before each child is stored and counted over all threads of the process together, so
// portrait reads at most 64 command lines.
constexpr std::size_t kMaxHelpers = 64;

// Owns the buffer Xlib allocates for one read. Use a new one for each read and pass it by
// reference: a second read would overwrite the pointer and leak the first buffer, and a copy would
// free the same buffer twice.
struct Property {
    unsigned char* data = nullptr;
    unsigned long count = 0;
    ~Property() {
        if (data)
            XFree(data);
    }
};

// A 32-bit-format property (Xlib hands those back as longs).
bool readProperty(Display* display, Window window, const char* name, Atom type, Property& out,
                  long maxItems = 65536) {
    // The limit counts 32-bit units whatever the property's format, while out.count comes back in
    // items of that format. A longer value is cut at the limit without notice.
    Atom actualType = None;
    int format = 0;
    unsigned long after = 0;
    const Atom atom = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, atom, 0, maxItems, False, type, &actualType, &format, &out.count, &after,
                           &out.data) != Success)
        return false;
    // A property of another type still makes the call succeed, only with no items, so the type has
    // to be compared as well. An empty property of the right type passes with a count of 0, which
    // callers must allow for.
    return out.data && (type == AnyPropertyType || actualType == type);
}

// 4096 units of 32 bits let through up to 16384 bytes of text. The cut can fall inside a character
// and the bytes come from another program, hence the pass through repairedUtf8.
std::optional<std::string> textProperty(Display* display, Window window, const char* name) {
    Property p;
    if (!readProperty(display, window, name, XInternAtom(display, "UTF8_STRING", False), p, 4096))
        return std::nullopt;
    return text::repairedUtf8(std::string(reinterpret_cast<char*>(p.data), p.count));
}

// One window as the list describes it; layer -1 marks a desktop element.
WindowListEntry describeWindow(Display* d, Window window) {
    // The caller holds the display's lock and collects the errors afterwards. The window may close
    // while it is being described; a part that cannot be read then keeps its default and the
    // others are still tried.
    WindowListEntry entry;
    entry.number = static_cast<std::uint32_t>(window);
    if (const auto pid = windowProcess(d, window))
        entry.ownerProcess = *pid;
    Property types;
    if (readProperty(d, window, "_NET_WM_WINDOW_TYPE", XA_ATOM, types, 16)) {
        const Atom desktopType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        const Atom dockType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
        const auto* atoms = reinterpret_cast<const unsigned long*>(types.data);
        // A window may name several types. Each recognised one overwrites the layer, so the last
        // decides: dock followed by desktop ends as -1.
        for (unsigned long t = 0; t < types.count; ++t) {
            if (atoms[t] == desktopType)
                entry.layer = -1;
            else if (atoms[t] == dockType)
                entry.layer = 20;
        }
    }
    entry.title = textProperty(d, window, "_NET_WM_NAME");
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, window, &attributes)) {
        // The attributes give a position relative to the parent, often the window manager's frame,
        // so the window's own origin is translated to the root instead. A window at 4,24 inside a
        // borderless frame at 100,200 gets bounds starting at 104,224.
        int x = 0;
        int y = 0;
        Window child = None;
        if (XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            entry.bounds = ScreenRect{double(x), double(y), double(attributes.width), double(attributes.height)};
    }
    return entry;
}

// Files under /proc report no useful size, so this reads up to the limit and then trims to what
// arrived. A file that cannot be opened gives the same empty string as an empty one.
std::string fileContents(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string contents;
    if (!file)
        return contents;
    contents.resize(limit);
    file.read(contents.data(), static_cast<std::streamsize>(limit));
    contents.resize(static_cast<std::size_t>(file.gcount()));
    return contents;
}

// The processes a process started, whichever of its threads started them.
std::vector<std::int32_t> childrenOf(std::int32_t pid) {
    std::vector<std::int32_t> children;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // The process or one of its threads can end during the walk. The error code turns that into an
    // early stop that keeps the children found so far, instead of an exception.
    for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end; task.increment(error)) {
        std::istringstream list(fileContents(task->path().string() + "/children", 4096));
        std::int32_t child = 0;
        while (list >> child && children.size() < kMaxHelpers)
            children.push_back(child);
    }
    return children;
}

} // namespace

// Without a display the pointer stays null and the window queries give no answer, but the lookups
// in /proc still work.
X11WindowList::X11WindowList(std::shared_ptr<ApplicationDirectory> applications)
    : display_(X11Display::open()), applications_(std::move(applications)) {}
X11WindowList::~X11WindowList() = default;

Capability X11WindowList::probe() {
    if (!display_)
        return Capability::no("No X11 display is available (a Wayland session?), so Tolvane cannot tell windows apart "
                              "and will not replace text it inserted. Log in to an X11 session to enable it.");
    return Capability::yes();
}

// No value means the list could not be read; an empty vector means the window manager lists no
// window that qualifies.
std::optional<std::vector<WindowListEntry>> X11WindowList::onScreenWindows() {
    if (!display_)
        return std::nullopt;
    std::lock_guard guard(display_->lock());
    Display* d = display_->get();
    const Window root = DefaultRootWindow(d);
    Property stacking;
    if (!readProperty(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, stacking)) {
        display_->takeError();
        return std::nullopt;
    }
    const auto* ids = reinterpret_cast<const unsigned long*>(stacking.data);
    std::vector<WindowListEntry> entries;
    // The stacking list runs bottom to top; the design's list runs front to back.
    for (unsigned long i = stacking.count; i-- > 0;) {
        // The decrement happens in the loop's test, which keeps the unsigned index from wrapping:
        // a count of 3 visits 2, 1, 0, and a count of 0 visits nothing.
        const Window window = ids[i];
        // describeWindow stores the id in 32 bits, and a larger value would be cut down to the
        // number of some other window.
        if (window > 0xFFFFFFFFul)
            continue;
        auto entry = describeWindow(d, window);
        if (entry.layer == -1)
            continue; // desktop elements are left out, as the window server's list does
        entries.push_back(std::move(entry));
    }
    display_->takeError();
    return entries;
}

std::optional<std::int32_t> X11WindowList::frontmostProcess() {
    if (!display_)
        return std::nullopt;
    std::lock_guard guard(display_->lock());
    Display* d = display_->get();
    Property active;
    // An empty property passes readProperty, so the count must be checked before the first item is
    // read.
    if (!readProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, active, 1) || active.count != 1) {
        display_->takeError();
        return std::nullopt;
    }
    const Window window = *reinterpret_cast<const unsigned long*>(active.data);
    std::optional<std::int32_t> pid;
    if (window != None)
        pid = windowProcess(d, window);
    display_->takeError();
    return pid;
}

// Unlike onScreenWindows, this does not filter by layer: an active desktop element is returned
// with layer -1.
std::optional<WindowListEntry> X11WindowList::activeWindow() {
    if (!display_)
        return std::nullopt;
    std::lock_guard guard(display_->lock());
    Display* d = display_->get();
    Property active;
    std::optional<WindowListEntry> entry;
    if (readProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, active, 1) && active.count == 1) {
        const Window window = *reinterpret_cast<const unsigned long*>(active.data);
        if (window != None && window <= 0xFFFFFFFFul)
            entry = describeWindow(d, window);
    }
    display_->takeError();
    return entry;
}

// The parts are filled independently, so a process that has no window or has just exited still
// gives whatever could be read.
ProcessPortrait X11WindowList::portrait(std::int32_t pid) {
    ProcessPortrait portrait;
    if (pid <= 0)
        return portrait;
    portrait.windowClass = windowClassOf(pid);
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && !executable.filename().empty())
        portrait.executable = text::repairedUtf8(executable.filename().string());
    for (const auto child : childrenOf(pid)) {
        const auto line = fileContents("/proc/" + std::to_string(child) + "/cmdline", 16384);
        std::vector<std::string> arguments;
        std::istringstream parts(line);
        // Arguments in cmdline end with a zero byte: "sh", zero, "-c", zero gives two strings and
        // no empty third one.
        for (std::string argument; std::getline(parts, argument, '\0');)
            arguments.push_back(text::repairedUtf8(argument));
        // A child whose command line is empty or unreadable still adds an empty list, so there is
        // one element per child found.
        portrait.helperArguments.push_back(std::move(arguments));
    }
    return portrait;
}

std::optional<bool> X11WindowList::entryNamesTerminal(std::int32_t pid) {
    if (!applications_ || pid <= 0)
        return std::nullopt;
    std::optional<std::string> executable;
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && !path.filename().empty())
        executable = text::repairedUtf8(path.filename().string());
    // The window class is tried before the executable's name, and the first name with a desktop
    // entry decides even when its answer is false. No value means that neither name has an entry.
    for (const auto& name : {windowClassOf(pid), executable})
        if (name)
            if (const auto entry = applications_->find(*name))
                return entry->terminalEmulator;
    return std::nullopt;
}

std::optional<std::string> X11WindowList::desktopEntryOf(std::int32_t pid) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!environ)
        return std::nullopt;
    const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    std::istringstream entries(all);
    std::string entry;
    const std::string key = "GIO_LAUNCHED_DESKTOP_FILE=";
    while (std::getline(entries, entry, '\0')) {
        if (entry.rfind(key, 0) != 0)
            continue;
        auto path = entry.substr(key.size());
        // Without a slash the search gives npos, and adding 1 wraps to 0, so the whole value is
        // kept. "/usr/share/applications/editor.desktop" becomes "editor.desktop" here and
        // "editor" below.
        auto name = path.substr(path.find_last_of('/') + 1);
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
            name.resize(name.size() - 8);
        if (!name.empty())
            return text::repairedUtf8(name);
    }
    return std::nullopt;
}

std::optional<std::string> X11WindowList::applicationIdentifier(std::int32_t pid) {
    if (pid <= 0)
        return std::nullopt;
    if (auto entry = desktopEntryOf(pid))
        return entry;
    if (auto name = windowClassOf(pid))
        return name;
    // The last resort, because the kernel keeps at most 15 bytes of the name here.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty())
        return text::repairedUtf8(name);
    return std::nullopt;
}

std::optional<std::string> X11WindowList::windowClassOf(std::int32_t pid) {
    if (!display_)
        return std::nullopt;
    std::lock_guard guard(display_->lock());
    Display* d = display_->get();
    Property stacking;
    std::optional<std::string> name;
    if (readProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, stacking)) {
        const auto* ids = reinterpret_cast<const unsigned long*>(stacking.data);
        // The search runs from the bottom of the stack and goes on past windows without a class
        // until one of the same process has one.
        for (unsigned long i = 0; i < stacking.count && !name; ++i) {
            if (windowProcess(d, ids[i]) != pid)
                continue;
            XClassHint hint{};
            if (XGetClassHint(d, ids[i], &hint)) {
                if (hint.res_class && *hint.res_class)
                    name = text::repairedUtf8(hint.res_class);
                // Xlib allocates both strings, so both are freed, though only the class is used.
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
    }
    display_->takeError();
    return name;
}

} // namespace tolvane
