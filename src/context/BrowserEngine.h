#pragma once

#include "platform/WindowListPort.h"

namespace tolvane {

// Whether a process runs Chromium's engine: Chromium itself, a browser built on it (Chrome,
// Brave, Edge, Vivaldi, Opera) or an Electron app (VS Code, Slack, Discord...). Such a program
// shows the fields of its pages to no accessibility client until it recognises a screen reader,
// and a browser started before the accessibility bus was switched on never joins it.
// The engine names its helper processes by a --type= switch; a program whose helpers cannot be
// read (another user's, a sandboxed one) is known by its window class or executable.
bool runsBrowserEngine(const ProcessPortrait& portrait);

// Whether a process is a terminal emulator that pastes with Ctrl+Shift+V, for the terminals that
// are not on the accessibility bus: known by its desktop entry (Categories TerminalEmulator), else
// by its window class or executable. A terminal that pastes only the primary selection is none.
// `entryNamesTerminal`: what its desktop entry says, absent where none is found.
bool runsTerminal(const ProcessPortrait& portrait, std::optional<bool> entryNamesTerminal = std::nullopt);

// Whether a process is a terminal whose keys paste only the PRIMARY selection (xterm).
bool pastesPrimaryOnly(const ProcessPortrait& portrait);

} // namespace tolvane
