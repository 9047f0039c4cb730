#pragma once

#include "platform/linux/wayland/ClipboardKeeperFormat.h"

// The two clipboards tolvane-clipboard-keeper serves a copy on. Each returns once someone else
// owns the clipboard (0), or when it could not serve the copy at all (non-zero, after `refused`
// has said why).
namespace tolvane::clipboard_keeper {

// Says on standard output, once, that the copy is the clipboard now ("kept") or why it could
// not be ("not kept: ..."); standard output then goes nowhere, as nobody waits on it any more.
void answer(const char* line);

int serveOnWayland(const Values& values);
// Type names may carry, after a NUL, the type their value is answered as (X11's "TEXT" is
// answered as UTF8_STRING data).
int serveOnX11(const Values& values);

} // namespace tolvane::clipboard_keeper
