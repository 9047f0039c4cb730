#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include <sys/types.h>

#include "platform/RunningInstances.h"

// The pieces of the running-copy backend that speak plain sockets and files: the sender's
// side of a conversation and what both sides read of the lock.
namespace tolvane::instance {

std::string systemReason(int error);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
// The process at the other end of a connected local socket, as the kernel names it.
std::optional<PeerCredentials> peerCredentials(int fd);
// Whether some process holds the lock, asked without taking it for more than a moment.
bool lockIsHeld(const std::string& path);
// The process the holder wrote into the lock, when it is a live process of this user.
std::optional<pid_t> recordedHolder(const std::string& path);

struct ConversationPlan {
    std::string socketPath;
    std::string lockPath;
    // The request, encoded with its line feed.
    std::string line;
    std::chrono::milliseconds answerTimeout;
    std::chrono::milliseconds holderStartup;
};

// Talks to the holder on a thread of its own, since the holder may be stopped or busy:
// settles `first` with the outcome (or CancellationError once `stop` is stopped) and, after a
// `held`, `later` with the holder's final word.
void startConversation(ConversationPlan plan, Resolution<InstanceExchange> first,
                       Resolution<std::optional<InstanceAnswer>> later, std::stop_token stop);

} // namespace tolvane::instance
