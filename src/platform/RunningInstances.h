#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>
#include <qcoro/qcorotask.h>

#include "base/Enum.h"
#include "base/async/Resolution.h"
#include "platform/Capability.h"

namespace tolvane {

// What a starting copy asks the copy that already runs.
enum class InstanceVerb { openURL, reopen, quit };
BOOST_DESCRIBE_ENUM(InstanceVerb, openURL, reopen, quit)
template <> struct EnumRawValues<InstanceVerb> {
    static constexpr std::array<std::pair<InstanceVerb, std::string_view>, 3> values{{
        {InstanceVerb::openURL, "open-url"},
        {InstanceVerb::reopen, "reopen"},
        {InstanceVerb::quit, "quit"},
    }};
};

// The running copy's word on a request. A quit is answered `quitting`, `held` (the quit waits
// for a dictation's audio to be made safe, or for the user's choice; a later word follows on
// the same connection), `stayed-open` or `refused`; the other requests `accepted` or `refused`.
enum class InstanceAnswer { accepted, quitting, held, stayedOpen, refused };
BOOST_DESCRIBE_ENUM(InstanceAnswer, accepted, quitting, held, stayedOpen, refused)
template <> struct EnumRawValues<InstanceAnswer> {
    static constexpr std::array<std::pair<InstanceAnswer, std::string_view>, 5> values{{
        {InstanceAnswer::accepted, "accepted"},
        {InstanceAnswer::quitting, "quitting"},
        {InstanceAnswer::held, "held"},
        {InstanceAnswer::stayedOpen, "stayed-open"},
        {InstanceAnswer::refused, "refused"},
    }};
};

struct InstanceRequest {
    InstanceVerb verb = InstanceVerb::reopen;
    // The address to open; only with openURL, and never empty there.
    std::string url;
    // The tokens the desktop started the sender with, so the running copy may raise its window
    // in the sender's place (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11).
    std::string activationToken;
    std::string startupID;

    bool operator==(const InstanceRequest&) const = default;

    // A request carrying this process's own activation tokens.
    static InstanceRequest fromEnvironment(InstanceVerb verb, std::string url = {});
};

// Every line between copies ends with a line feed and is at most this long with it, so a
// process of the user that speaks to the socket cannot make the running copy hoard memory.
inline constexpr std::size_t maxInstanceLineBytes = std::size_t{8} * 1024;

// The request as one line with its line feed; none when it would exceed the bound.
std::optional<std::string> encodeInstanceRequest(const InstanceRequest& request);
// A line without its line feed. Exact: an unknown verb or field, a repeated field, a bad
// escape, a URL on a verb that takes none (or none on open-url), control characters or
// invalid UTF-8 in a value, or an overlong line give none.
std::optional<InstanceRequest> parseInstanceRequest(std::string_view line);
std::string encodeInstanceAnswer(InstanceAnswer answer);
std::optional<InstanceAnswer> parseInstanceAnswer(std::string_view line);
// What a log may say of an address: scheme, host and path, never its query or fragment,
// which may carry a sign-in code.
std::string loggableURL(std::string_view url);

// A running copy as seen from another.
struct RunningCopy {
    std::int32_t processIdentifier = 0;
    // The real path of its executable; none when it cannot be read.
    std::optional<std::string> location;

    bool operator==(const RunningCopy&) const = default;
};

// The real path of a process's executable (/proc/<pid>/exe resolved); none when the process
// has gone or belongs to someone we may not look at.
std::optional<std::string> executableLocation(std::int32_t processIdentifier);

// One request's outcome as the sender sees it.
struct InstanceExchange {
    enum class Outcome {
        // The running copy answered (`answer`).
        answered,
        // No copy holds the lock any more: try to claim it.
        noHolder,
        // A copy holds the lock but did not answer in time (stopped, hung, or still starting).
        noAnswer,
        // The request could not be made or was refused before it reached a copy we trust.
        failed,
    };
    Outcome outcome = Outcome::failed;
    std::optional<InstanceAnswer> answer;
    // The copy that answered, as the socket's credentials name it.
    std::optional<RunningCopy> holder;
    // For every outcome but answered: a sentence for the user.
    std::string reason;
    // After `held`: the running copy's final word, `quitting` or `stayed-open`; none when the
    // connection ended without one (the copy has gone). Settled from the conversation's thread;
    // stopping the request's token hangs up and settles it with none.
    std::optional<Resolution<std::optional<InstanceAnswer>>> laterAnswer;
};

// How the running copy answers one request. Copies share the connection; answering `held`
// keeps it open for a later word, any other answer closes it, and answers after that (or
// after the sender has gone) are dropped.
class InstanceReply {
public:
    using Sink = std::function<void(InstanceAnswer)>;

    InstanceReply() = default;
    explicit InstanceReply(Sink sink) : sink_(std::move(sink)) {}
    void answer(InstanceAnswer answer) const {
        if (sink_)
            sink_(answer);
    }

private:
    Sink sink_;
};

// One running copy per user: the first copy takes a lock and serves a socket beside it; every
// later copy hands its request (open an address, show the window, quit) to that copy.
class RunningInstances {
public:
    enum class Claim {
        // This process holds the lock and serves requests.
        held,
        // Another process holds it.
        heldByAnother,
        // No lock can be had here (see probe()).
        unavailable,
    };
    // Called on the thread that claimed, once per well-formed request from a process of this
    // user; it must answer through the reply, now or later.
    using RequestHandler = std::function<void(const InstanceRequest&, InstanceReply)>;

    virtual ~RunningInstances() = default;

    // Whether copies can find each other here; otherwise a sentence saying what to fix.
    virtual Capability probe() = 0;
    // Tries to become the running copy; calling it again while holding answers held. Asking
    // again after heldByAnother is how a waiting copy learns the other has gone.
    virtual Claim claim() = 0;
    // Requests that arrive before a handler is set are refused.
    virtual void setRequestHandler(RequestHandler handler) = 0;
    // The copy holding the lock now; none when none does or it cannot be named yet.
    virtual std::optional<RunningCopy> holder() = 0;
    // Hands one request to the running copy. Never throws but CancellationError once `stop`
    // is stopped, which also hangs up a held conversation.
    virtual QCoro::Task<InstanceExchange> send(InstanceRequest request, std::stop_token stop = {}) = 0;
    // Stops serving and lets the lock go, so a waiting copy may start.
    virtual void release() = 0;
};

} // namespace tolvane
