#pragma once

#include <optional>
#include <sys/types.h>

#include <X11/Xlib.h>

namespace tolvane {

// The process the X server records for the client that created `resource` (the X-Resource
// extension's client ids), or absent where the server cannot say (no extension, a client over
// the network). What a window says of itself (_NET_WM_PID) is a sandbox's own number for a
// Flatpak program, and any number at all for a program that lies: the server's answer is the
// one trusted wherever programs are told apart.
std::optional<pid_t> serverRecordedProcess(Display* display, XID resource);

// The server's answer, else what the window says of itself.
std::optional<pid_t> windowProcess(Display* display, Window window);

} // namespace tolvane
