/*
 * Restarts the running program and, in the new process, holds startup back until the old one is
 * gone. The two halves meet in one environment variable: the spawning side puts its own pid there,
 * and the started copy reads it, removes it and waits on that process. The wait has a time limit,
 * and running out of it is reported to the caller but does not stop the start.
 */
#include "platform/linux/instances/Relaunch.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/Error.h"
#include "base/Log.h"

extern char** environ;

namespace tolvane {

namespace {
constexpr const char* ownExecutable = "/proc/self/exe";

// Splits at the NULs, so empty arguments survive: "a\0\0b\0" gives "a", "" and "b". The final NUL
// leaves start at the end of the text and adds no extra entry. An unreadable file gives the
// executable's path as argv[0].
std::vector<std::string> ownArguments() {
    // /proc/self/cmdline is argv exactly as we were started, NUL-separated.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (arguments.empty())
        arguments.emplace_back(ownExecutable);
    return arguments;
}

Logger& log() {
    static Logger logger("relaunch");
    return logger;
}
} // namespace

void spawnRelaunchedCopy() {
    spawnRelaunchedCopy(ownArguments());
}

void spawnRelaunchedCopy(const std::vector<std::string>& arguments) {
    // These pointers borrow the strings in arguments, which must stay unchanged until posix_spawn
    // has returned.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    if (argv.empty())
        argv.push_back(const_cast<char*>(ownExecutable));
    argv.push_back(nullptr);

    const std::string marker = std::string(relaunchAfterVariable) + "=" + std::to_string(::getpid());
    std::vector<char*> envp;
    const std::string prefix = std::string(relaunchAfterVariable) + "=";
    // Drops an entry left under the same name, since getenv could otherwise find the old pid
    // first. The prefix ends in "=", so a variable whose name is merely longer is kept.
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            envp.push_back(*entry);
    envp.push_back(const_cast<char*>(marker.c_str()));
    envp.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn returns the error number itself, so status and not errno goes into the message.
    const int status = ::posix_spawn(&child, ownExecutable, nullptr, nullptr, argv.data(), envp.data());
    if (status != 0)
        throw Error("Tolvane could not restart itself: " + std::string(std::strerror(status)) +
                    ". Quit Tolvane and open it again.");
    log().info("Started the relaunched copy as process " + std::to_string(child));
}

PredecessorWait waitForRelaunchPredecessor(std::chrono::milliseconds limit) {
    const char* value = std::getenv(relaunchAfterVariable);
    if (!value)
        return PredecessorWait::none;
    // Copied before unsetenv, which may invalidate the pointer getenv gave.
    const std::string text(value);
    ::unsetenv(relaunchAfterVariable);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole text must be a number: "123x" parses as 123 but stops early and is refused. Our
    // own pid is refused too, as waiting for it could end only at the limit.
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0 || pid == ::getpid()) {
        log().error("Ignored a malformed " + std::string(relaunchAfterVariable) + " value");
        return PredecessorWait::none;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // ESRCH: it is gone already. Anything else: nothing to wait with; go on.
        if (errno != ESRCH)
            log().error("Could not watch the previous copy: " + std::string(std::strerror(errno)));
        return PredecessorWait::exited;
    }
    // A pidfd becomes readable when its process exits.
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // Recomputed after a signal: with a limit of 10000 ms and an interruption at 4000, the
        // next poll gets about 6000. Clamped at 0, because a negative timeout would make poll wait
        // forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ready =
            ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    if (ready > 0)
        return PredecessorWait::exited;
    log().error("The previous copy (process " + text + ") had not exited after " +
                std::to_string(limit.count()) + " ms; starting anyway");
    return PredecessorWait::timedOut;
}

} // namespace tolvane
