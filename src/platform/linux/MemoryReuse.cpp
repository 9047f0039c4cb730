#include "platform/linux/MemoryReuse.h"

#include <malloc.h>

namespace tolvane {

void keepFreedMemoryForReuse() {
    // glibc maps every block over 128 KB afresh and gives the top of the heap back once a few
    // hundred kilobytes of it are free. Checking a long dictation builds and drops a few megabytes
    // of word lists and indexes on the way to insertion, so each dictation waited again for the
    // kernel to map and zero the same pages: half the check's time on a 5,000-word text. Blocks
    // under 1 MB now come from the heap, and up to 8 MB of freed heap is kept for reuse.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

} // namespace tolvane
