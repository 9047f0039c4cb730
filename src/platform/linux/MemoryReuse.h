#pragma once

namespace tolvane {

// Keeps memory a dictation freed for the next one instead of handing it back to the kernel at
// once. Call early in main, before any other thread starts; the text benchmarks call it too, so
// they measure the process as it runs.
void keepFreedMemoryForReuse();

} // namespace tolvane
