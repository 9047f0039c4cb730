#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Uuid.h"
#include "storage/Bytes.h"
#include "storage/CryptoVault.h"
#include "storage/TakeJournalContents.h"

namespace tolvane {

// Reads a take journal (`TakeJournal` writes it): outside input, any bytes at all, from a process
// that may have died at any byte of it. Reads a chunk at a time and each byte once, whatever the
// damage, so a file of any size costs memory of one chunk and time linear in its size.
class TakeJournalReader {
public:
    // The most a reader asks of a journal at once: one chunk, its length and its sealed blob.
    static constexpr std::size_t chunkLimit = 4 + (16u << 20);
    // A file larger than this is not a journal: nine hours of audio, far past any take.
    static constexpr std::uint64_t largestJournal = std::uint64_t{1} << 30;

    // Where a journal's bytes are read from, a piece at a time (outside input: any bytes at all).
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::uint64_t size() const = 0;
        // Up to `count` bytes from `offset` (fewer only at the end); throws TakeJournalError
        // when they cannot be read. Never asked for more than `chunkLimit` at once.
        virtual Bytes readAt(std::uint64_t offset, std::size_t count) const = 0;
    };

    // Reads a journal, a chunk at a time. Throws TakeJournalError when they are not a journal of
    // `expected` (no header and nothing that opens as that take, another version, a whole header
    // naming another take). A chunk that is cut short or does not open in its place is told in
    // `damage`, and reading goes on where the next chunk opens: each is sealed with its take, its
    // place and its kind, so where a length cannot be trusted the chunks expected next are tried
    // at each offset a length could start. `kept` says how much was kept. A damaged first line
    // does not lose the take: its chunks open only as the take the file is named for.
    static TakeJournalContents read(const Source& source, const Uuid& expected, const CryptoVault& vault);
    static TakeJournalContents read(std::span<const std::uint8_t> bytes, const Uuid& expected,
                                    const CryptoVault& vault);
};

} // namespace tolvane
