#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tolvane::wayland_pipes {

// A pipe for one clipboard transfer: [0] to read, [1] to write, both close-on-exec, or {-1, -1}.
struct Pipe {
    int read = -1;
    int write = -1;
};
Pipe openPipe();

// Reads `fd` to its end and closes it; absent when the writer stays silent for `silence`, has not
// finished `within` (however steadily it writes), or sends more than `limit` bytes. Runs on the
// calling thread's event loop.
QCoro::Task<std::optional<std::vector<std::uint8_t>>>
readAll(int fd, std::size_t limit, std::chrono::milliseconds silence,
        std::chrono::milliseconds within = std::chrono::hours(1));

// Writes `bytes` into `fd` from the calling thread's event loop as the reader takes them, then
// closes it; a reader that takes nothing for `silence` is given up on. Returns at once.
void writeAll(int fd, std::vector<std::uint8_t> bytes, std::chrono::milliseconds silence);

} // namespace tolvane::wayland_pipes
