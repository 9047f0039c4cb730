// tolvane-clipboard-keeper: keeps serving a clipboard copy after Tolvane has quit, until someone
// copies something else (as wl-copy or xclip do): on the Wayland clipboard through the
// data-control protocol ($WAYLAND_SOCKET or $WAYLAND_DISPLAY), or with --x11 on the X11 CLIPBOARD
// ($DISPLAY). Tolvane starts it detached, its standard input holding the copy
// (ClipboardKeeperFormat.h), its standard error going nowhere; once the copy is the clipboard it
// writes "kept\n" on its standard output and closes it. It holds the copy once, in its own
// memory, and no descriptor of Tolvane's.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/keeper/Keeper.h"

namespace tolvane::clipboard_keeper {

void answer(const char* line) {
    static bool answered = false;
    if (answered)
        return;
    answered = true;
    [[maybe_unused]] const auto said = ::write(STDOUT_FILENO, line, std::strlen(line));
    if (const int nothing = ::open("/dev/null", O_WRONLY); nothing >= 0) {
        ::dup2(nothing, STDOUT_FILENO);
        ::close(nothing);
    }
}

} // namespace tolvane::clipboard_keeper

namespace {

using namespace tolvane::clipboard_keeper;

std::optional<Values> readStream(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kMostBytes)
            return std::nullopt;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return decode(bytes.data(), bytes.size());
}

// The copy, read once: a file or memory file handed in is mapped, decoded into our own memory and
// let go, so that the pages Tolvane wrote are freed once both ends have closed them.
std::optional<Values> readCopy() {
    struct stat facts {};
    if (fstat(STDIN_FILENO, &facts) != 0 || !S_ISREG(facts.st_mode))
        return readStream(STDIN_FILENO);
    const auto size = static_cast<std::size_t>(facts.st_size);
    if (size == 0 || size > kMostBytes)
        return std::nullopt;
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (mapped == MAP_FAILED)
        return readStream(STDIN_FILENO);
    auto values = decode(static_cast<const std::uint8_t*>(mapped), size);
    munmap(mapped, size);
    return values;
}

// Nothing of our parent's stays open here: the copy's input is replaced by /dev/null, and every
// descriptor above the standard three but the compositor's socket is closed.
void letGoOfInheritedDescriptors() {
    if (const int nothing = ::open("/dev/null", O_RDONLY); nothing >= 0) {
        ::dup2(nothing, STDIN_FILENO);
        if (nothing != STDIN_FILENO)
            ::close(nothing);
    }
    int socket = -1;
    if (const char* given = std::getenv("WAYLAND_SOCKET"))
        socket = std::atoi(given);
    if (socket > STDERR_FILENO) {
        if (socket > STDERR_FILENO + 1)
            syscall(SYS_close_range, STDERR_FILENO + 1, socket - 1, 0);
        syscall(SYS_close_range, socket + 1, ~0U, 0);
    } else {
        syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const bool x11 = argc > 1 && std::strcmp(argv[1], "--x11") == 0;
    auto copy = readCopy();
    letGoOfInheritedDescriptors();
    if (!copy || copy->empty()) {
        answer("not kept: no clipboard copy on standard input\n");
        return 2;
    }
    return x11 ? serveOnX11(*copy) : serveOnWayland(*copy);
}
