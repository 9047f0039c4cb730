#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Uuid.h"
#include "model/DictationResult.h"
#include "storage/Bytes.h"
#include "storage/CryptoVault.h"

namespace tolvane {

// Why a journal could not be begun, written or read; the text is for the log and never holds
// a word of the take.
class TakeJournalError : public Error {
public:
    using Error::Error;
};

// One take on disk from its first second: its recording as it is captured and its text before
// it goes into a field, so a kill or a crash at any moment leaves it for the next start. One file
// per take in the data folder's "Takes" folder, named by the take's session id (its History
// row's id). In plain text only the format's version and that id; every chunk is sealed as
// History and recovery audio are (audio under the recovery-audio key, the rest under the
// transcript key), with its own nonce and the take's id, its index and its key's kind as
// associated data, so a chunk reordered, cut short or moved from another take does not open.
//
// Written with plain write(2), no fsync: once a write has returned, the death of the process
// loses nothing of it. The writer holds a lock on the file (flock) for as long as the take lives,
// so a copy of the program started while this one winds down leaves its journals alone. Room is
// kept ahead of the writes (fallocate), so a disk that fills during the take stops the audio's
// chunks while the text still goes in; a write that fails anyway ends the journal, and the
// take goes on in memory as it always did.
//
// Main thread (or one thread) per journal; a journal never waits for the keyring: it begins
// only when both keys are in memory.
class TakeJournal {
public:
    static constexpr std::string_view folderName = "Takes";
    static constexpr std::string_view fileSuffix = ".take";
    static constexpr int formatVersion = 1;
    // About a second of 16 kHz mono 16-bit audio.
    static constexpr std::size_t audioChunkBytes = 32000;

    // Which road took the text to the field.
    enum class Road { earlyText, lateText, polishThenInsert };
    BOOST_DESCRIBE_NESTED_ENUM(Road, earlyText, lateText, polishThenInsert)

    // What the take is, written first.
    struct Take {
        Date startedAt{};
        std::string speechModelID;
        std::string inputRoute;
    };
    // The text on its way into the field.
    struct Text {
        std::string rawText;
        std::string finalText;
        Road road = Road::lateText;
        std::optional<std::string> targetBundleIdentifier;
    };
    // Everything a journal held that opened; `damage` says why reading stopped before its end.
    struct Contents {
        Uuid sessionID{};
        std::optional<Take> take;
        Bytes audio;
        std::optional<Text> text;
        std::optional<InsertionOutcome> landing;
        std::optional<std::string> damage;
    };

    // The journal's folder under the data folder that holds the database.
    static std::filesystem::path folderIn(const std::filesystem::path& dataFolder);
    static std::filesystem::path fileFor(const std::filesystem::path& folder, const Uuid& sessionID);

    // Creates and locks the journal of `sessionID` in `folder` (made 0700 when missing) and
    // writes `take`. Throws TakeJournalError when a key is not in memory (the keyring is locked
    // or not asked yet), when the folder or the file cannot be made, or when a journal of that
    // take exists already.
    static std::unique_ptr<TakeJournal> begin(const std::filesystem::path& folder, const Uuid& sessionID,
                                              const CryptoVault& vault, const Take& take);
    ~TakeJournal();
    TakeJournal(const TakeJournal&) = delete;
    TakeJournal& operator=(const TakeJournal&) = delete;

    const Uuid& sessionID() const { return sessionID_; }
    const std::filesystem::path& path() const { return path_; }
    // False once a write failed: nothing more is written, and `failure` says why.
    bool isWriting() const { return fd_ >= 0 && !failure_; }
    const std::optional<std::string>& failure() const { return failure_; }
    // The bytes written to the file so far.
    std::uint64_t bytesWritten() const { return offset_; }

    // Keeps the audio, sealing a chunk each time about a second has gathered.
    void appendAudio(std::span<const std::uint8_t> pcm);
    // Writes what audio has gathered: the recording is whole on disk once this returns.
    void flushAudio();
    // Writes the text (after any audio gathered), before it goes into the field. Whether it is
    // on disk now.
    bool recordText(const Text& text);
    // Where the text went.
    bool recordLanding(InsertionOutcome outcome);
    // The take's fate is decided: the file goes, and with it the lock.
    void discard();

    // Reads a journal's bytes (outside input: any bytes at all). Throws TakeJournalError when
    // they are not a journal of `expected` (no header, another version, another id); stops at
    // the first chunk that is cut short or does not open in its place, saying so in `damage`,
    // and keeps what came before it.
    static Contents read(std::span<const std::uint8_t> bytes, const Uuid& expected, const CryptoVault& vault);

    // Where settling moves the files it cannot read, so they are dealt with once and stay out of
    // the way of every later start: a sibling of the journals, never claimed itself.
    static constexpr std::string_view setAsideFolderName = "Set aside";

    // A journal whose writer is gone, locked now by whoever claimed it.
    class Claimed {
    public:
        Claimed(std::filesystem::path path, Uuid sessionID, int fd);
        ~Claimed();
        Claimed(Claimed&& other) noexcept;
        Claimed& operator=(Claimed&&) = delete;
        Claimed(const Claimed&) = delete;

        const Uuid& sessionID() const { return sessionID_; }
        const std::filesystem::path& path() const { return path_; }
        // Throws TakeJournalError when the file cannot be read.
        Bytes bytes() const;
        // The file's size in bytes; 0 when it cannot be told.
        std::uint64_t size() const;
        // What `read` makes of it as the journal of the take its file names. A header with a
        // changed byte is read past, since the name still says whose chunks follow and they
        // open only for that take (`headerMended`). Throws TakeJournalError when it is not that
        // take's journal at all: not a journal, another version, a copy of another take's.
        struct Reading {
            Contents contents;
            bool headerMended = false;
        };
        Reading read(const CryptoVault& vault) const;
        // Removes the file; false (and it stays) when that failed.
        bool remove();
        // Moves the file into `folder` (made 0700 when missing) under its own name, or a
        // numbered one beside a namesake; false (and it stays) when that failed.
        bool setAside(const std::filesystem::path& folder);

    private:
        std::filesystem::path path_;
        Uuid sessionID_;
        int fd_ = -1;
    };
    // A file named like a journal that a pass could not claim, and why.
    struct Unclaimed {
        std::string name;
        std::string why;
    };
    // Hands every journal in `folder` whose lock is free to `settle`, locked for it, which
    // removes it, sets it aside or leaves it; it is let go once `settle` returns. A journal
    // another process (or this one) is writing is left out. Files of other names are left
    // alone, except the traces of a journal that died while it was being made, which go.
    // At most `openLimit()` files are open at once, so a crowded folder never takes the
    // descriptors the rest of the program needs; an open refused for want of descriptors is
    // tried again once the pass's own are closed. What could still not be opened is answered,
    // never skipped in silence. Linear in the number of files.
    static std::vector<Unclaimed> claimAbandoned(const std::filesystem::path& folder,
                                                 const std::function<void(Claimed&)>& settle);
    // How many journals a pass holds open at once: a small share of the process's limit.
    static std::size_t openLimit();

private:
    TakeJournal(std::filesystem::path path, Uuid sessionID, int fd, CryptoVault vault);
    enum class Kind : std::uint8_t { take = 1, text = 2, landing = 3 };
    // Seals `plaintext` as the next chunk and writes it; `audio` picks the key.
    bool writeChunk(std::span<const std::uint8_t> plaintext, bool audio, std::size_t reserveAfter);
    bool keepRoomFor(std::uint64_t end);
    void fail(std::string why);
    bool recordSealed(Kind kind, const std::string& json);

    std::filesystem::path path_;
    Uuid sessionID_;
    int fd_ = -1;
    CryptoVault vault_;
    std::uint32_t nextIndex_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t allocated_ = 0;
    bool audioStopped_ = false;
    Bytes gathered_;
    std::optional<std::string> failure_;
};

} // namespace tolvane
