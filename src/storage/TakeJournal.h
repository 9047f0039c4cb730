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
    // The take folder `folder` could not be written (its disk, its permissions): no take is safe
    // there until that changes. `reason` is the system's word for it.
    TakeJournalError(const std::string& message, std::filesystem::path folder, std::string reason)
        : Error(message), unwritableFolder_(std::move(folder)), reason_(std::move(reason)) {}
    const std::optional<std::filesystem::path>& unwritableFolder() const { return unwritableFolder_; }
    const std::string& reason() const { return reason_; }

private:
    std::optional<std::filesystem::path> unwritableFolder_;
    std::string reason_;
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
// kept ahead of the writes (fallocate), in smaller steps as the disk fills, so the audio that
// fits goes in and the room for the text stays the text's; a file system that keeps no room
// ahead is asked how much is free instead. A disk that fills anyway stops the audio's chunks
// while the text still goes in where it fits; any other refused write ends the journal, and
// the take goes on in memory as it always did. Either way the journal says so in a chunk of its own
// where the disk still takes one, and a take that ends with its journal kept seals its end: a
// reader tells a whole journal from one cut short, on a chunk boundary or not.
//
// Main thread (or one thread) per journal; a journal never waits for the keyring: it begins
// only when both keys are in memory.
class TakeJournal {
public:
    static constexpr std::string_view folderName = "Takes";
    static constexpr std::string_view fileSuffix = ".take";
    // 2 marks a stop and the end; 1, written before them, is still read.
    static constexpr int formatVersion = 2;
    // 150 ms of 16 kHz mono 16-bit audio: a kill loses no more than that and the frames on their
    // way from the microphone (well under a quarter of a second), for a write of 4,832 bytes
    // about seven times a second.
    static constexpr std::size_t audioChunkBytes = 4800;
    static constexpr double audioBytesPerSecond = 32000;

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
    // How much of what its writer wrote a journal still holds.
    enum class Kept {
        // Its end is sealed and every chunk before it opens.
        whole,
        // Every chunk opens but its end is not sealed: its process died there (a kill, a
        // crash, the power) or the file was cut on a chunk boundary, or its writer stopped
        // short (`stoppedShort`). Journals written before ends were sealed always read so.
        cutShort,
        // A chunk is cut inside, changed, out of its place or of another take; `damage` says
        // which. Reading went on past it to every later chunk that opens in its place (`gaps`),
        // or stopped there where none does.
        damaged,
        // Not even the take's first chunk opens (another key, a damaged start): nothing kept.
        nothing,
    };
    // Chunks between two that opened which did not open themselves: what they held is lost, what
    // follows them is kept.
    struct Gap {
        // Seconds of the recording kept before it.
        double afterSeconds = 0;
        // About how long the recording it lost was, a chunk's worth each.
        double lostSeconds = 0;
        std::uint32_t chunksLost = 0;
    };
    // Everything a journal held that opened; `damage` says what first did not.
    struct Contents {
        Uuid sessionID{};
        std::optional<Take> take;
        Bytes audio;
        std::optional<Text> text;
        std::optional<InsertionOutcome> landing;
        std::optional<std::string> damage;
        // Damage that later chunks were read past, in the order of the file.
        std::vector<Gap> gaps;

        Kept kept = Kept::nothing;
        // Chunks that opened in their place, the take's own first chunk among them.
        std::uint32_t chunksKept = 0;
        // Its writer sealed its end: nothing was meant to follow.
        bool endMarked = false;
        // Its writer stopped keeping the recording before the recording ended (the disk full, a
        // write refused), and why: what was said after `audio` is not here.
        std::optional<std::string> stoppedShort;
        // The length of the recording its writer was given, where the end or the stop says it.
        std::optional<double> recordedSeconds;
        // The plain first line was damaged; the chunks opened as the take the file is named for.
        bool headerDamaged = false;
        // Bytes after the damage that ended reading, of which nothing opened: none when that
        // damage is the file's cut end, or reading went on to the end.
        std::uint64_t bytesPastDamage = 0;
        // The file ends inside a chunk, as a kill in the middle of a write leaves it (or a cut).
        bool endCut = false;
        // The search for chunks past damage stopped at the most a file of this size may cost
        // it: what follows looked like the chunks' framing at too many places to try them all.
        bool searchStopped = false;

        double keptSeconds() const { return static_cast<double>(audio.size()) / audioBytesPerSecond; }
        // Less of the recording is here than was said before the journal's last chunk: its
        // writer stopped short, damage ended reading before the take's text, or chunks in its
        // middle are lost (`gaps`).
        bool recordingCutShort() const;
        // It ends as a take whose program stopped during it (a crash, a kill, the power) leaves
        // its journal, or as a file cut there: no end sealed, no stop told, no text, and nothing
        // lost but what follows where it ends.
        bool endedEarly() const;
        double secondsLostInGaps() const;
        // What was kept, for a log line and never with a word of it: "nothing", "the take's
        // start only", "1.40 s of audio", "2.00 s of audio and its text", ...
        std::string keptSummary() const;
        // The whole account: "whole: ...", "cut short after 9 chunks ...: kept ...",
        // "damaged (...), 3 chunks opened: kept nothing", ...
        std::string describe() const;
    };

    // Keeps the file's room up to `end` bytes ahead of its writes: 0, or the errno of the
    // refusal (EOPNOTSUPP where the file system keeps no room ahead).
    using RoomKeeper = std::function<int(int fd, std::uint64_t end)>;
    static int fallocateRoom(int fd, std::uint64_t end);

    // The journal's folder under the data folder that holds the database.
    static std::filesystem::path folderIn(const std::filesystem::path& dataFolder);
    static std::filesystem::path fileFor(const std::filesystem::path& folder, const Uuid& sessionID);

    // Creates and locks the journal of `sessionID` in `folder` (made 0700 when missing) and
    // writes `take`. Throws TakeJournalError when a key is not in memory (the keyring is locked
    // or not asked yet), when the folder or the file cannot be made, or when a journal of that
    // take exists already. `keepRoom` is fallocate unless a test says otherwise.
    static std::unique_ptr<TakeJournal> begin(const std::filesystem::path& folder, const Uuid& sessionID,
                                              const CryptoVault& vault, const Take& take,
                                              RoomKeeper keepRoom = fallocateRoom);
    ~TakeJournal();
    TakeJournal(const TakeJournal&) = delete;
    TakeJournal& operator=(const TakeJournal&) = delete;

    const Uuid& sessionID() const { return sessionID_; }
    const std::filesystem::path& path() const { return path_; }
    // False once a write failed: nothing more is written, and `failure` says why.
    bool isWriting() const { return fd_ >= 0 && !failure_; }
    const std::optional<std::string>& failure() const { return failure_; }
    // Why the recording stopped going to disk before it ended (no room, a write refused);
    // none while every frame given has gone in or waits to.
    const std::optional<std::string>& audioStopped() const { return audioStopped_; }
    // Whether the file holds everything the take gave it so far: no write failed and the
    // recording did not stop short.
    bool holdsWholeTake() const { return !failure_ && !audioStopped_; }
    // The system's word for why the disk refused this journal's folder ("No space left on
    // device", "Read-only file system"); none while it takes every write, or when what failed
    // was not the disk's (a seal).
    std::optional<std::string> folderRefusal() const;
    // The bytes written to the file so far.
    std::uint64_t bytesWritten() const { return offset_; }
    // Seconds of the recording given to the journal, and of those written to the file.
    double audioSecondsGiven() const { return static_cast<double>(audioGiven_) / audioBytesPerSecond; }
    double audioSecondsWritten() const { return static_cast<double>(audioWritten_) / audioBytesPerSecond; }

    // Keeps the audio, sealing a chunk each time 150 ms have gathered.
    void appendAudio(std::span<const std::uint8_t> pcm);
    // Writes what audio has gathered: the recording is whole on disk once this returns.
    void flushAudio();
    // Writes the text (after any audio gathered), before it goes into the field. Whether it is
    // on disk now.
    bool recordText(const Text& text);
    // Where the text went.
    bool recordLanding(InsertionOutcome outcome);
    // The take is over and its journal stays for the next start: its end is sealed after what
    // gathered, and nothing more is written. Whether the end is on disk.
    bool sealEnd();
    // The take's fate is decided: the file goes, and with it the lock.
    void discard();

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

    // Reads a journal (outside input: any bytes at all), a chunk at a time. Throws
    // TakeJournalError when they are not a journal of `expected` (no header and nothing that
    // opens as that take, another version, a whole header naming another take). A chunk that is
    // cut short or does not open in its place is told in `damage`, and reading goes on where the
    // next chunk opens: each is sealed with its take, its place and its kind, so where a length
    // cannot be trusted the chunks expected next are tried at each offset a length could start.
    // `kept` says how much was kept. A damaged first line does not lose the take: its chunks
    // open only as the take the file is named for.
    static Contents read(const Source& source, const Uuid& expected, const CryptoVault& vault);
    static Contents read(std::span<const std::uint8_t> bytes, const Uuid& expected, const CryptoVault& vault);

    // Where settling moves the files it cannot read, so they are dealt with once and stay out of
    // the way of every later start: a sibling of the journals, never claimed itself.
    static constexpr std::string_view setAsideFolderName = "Set aside";

    // A folder held by its descriptor: whatever is made, moved or removed in it is named
    // relative to it, and nothing inside it is followed when it is a link.
    class Folder {
    public:
        // Opens the folder at `path`, following a link by that name (the take folder may be one
        // the user made to another disk). Throws TakeJournalError when it is not a folder or
        // cannot be opened.
        static Folder open(const std::filesystem::path& path);
        // The same; none, with the system's error, where it cannot be opened.
        static std::optional<Folder> open(const std::filesystem::path& path, int& error);
        // The folder `name` inside this one, made 0700 when missing and `create` is set. Never
        // through a link: none, and `linked` set, when `name` is a link (or not a folder).
        // Throws TakeJournalError for any other refusal.
        std::optional<Folder> inside(std::string_view name, bool create, bool& linked) const;
        ~Folder();
        Folder(Folder&& other) noexcept;
        Folder& operator=(Folder&& other) noexcept;
        Folder(const Folder&) = delete;

        int fd() const { return fd_; }
        const std::filesystem::path& path() const { return path_; }
        // Its entries' names, "." and ".." left out; empty when it cannot be read.
        std::vector<std::string> names(std::error_code& error) const;

    private:
        Folder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
        std::filesystem::path path_;
        int fd_ = -1;
    };

    // Whether `name` is one Tolvane gives a journal, in the take folder or when it sets one
    // aside: "<id>.take", "<id>.<n>.take".
    static bool isJournalName(std::string_view name);

    // A journal whose writer is gone, locked now by whoever claimed it.
    class Claimed {
    public:
        Claimed(const Folder& folder, std::string name, Uuid sessionID, int fd);
        ~Claimed();
        Claimed(Claimed&& other) noexcept;
        Claimed& operator=(Claimed&&) = delete;
        Claimed(const Claimed&) = delete;

        const Uuid& sessionID() const { return sessionID_; }
        std::filesystem::path path() const { return folder_->path() / name_; }
        // The file's size in bytes; 0 when it cannot be told.
        std::uint64_t size() const;
        // Whether the file may be read as a journal at all: larger than any journal, or of a
        // size that cannot be told, it is not read.
        bool fitsAJournal() const;
        // What `read` makes of it as the journal of the take its file names, read a chunk at a
        // time. A header with a changed byte is read past, since the name still says whose
        // chunks follow and they open only for that take (`headerMended`). Throws
        // TakeJournalError when it is not that take's journal at all (not a journal, another
        // version, a copy of another take's), too large to be one, or cannot be read.
        struct Reading {
            Contents contents;
            bool headerMended = false;
        };
        Reading read(const CryptoVault& vault) const;
        // Removes the file; false (and it stays) when that failed.
        bool remove();
        // Moves the file into `folder` under its own name, or a numbered one beside a namesake
        // ("<id>.2.take"), a name a start still reads as that take's once the file is moved
        // back; false (and it stays) when that failed.
        bool setAside(const Folder& folder);

    private:
        const Folder* folder_;
        std::string name_;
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
    // never skipped in silence. A journal whose writer discarded it between its open here and
    // its lock (no longer linked once locked) is left out: its fate was decided. Linear in the
    // number of files. `beforeLock`, for tests, runs between a file's open and its lock.
    // Only regular files are claimed: a link by a journal's name is not followed.
    static std::vector<Unclaimed>
    claimAbandoned(const Folder& folder, const std::function<void(Claimed&)>& settle,
                   const std::function<void(const std::filesystem::path&)>& beforeLock = {});
    static std::vector<Unclaimed>
    claimAbandoned(const std::filesystem::path& folder, const std::function<void(Claimed&)>& settle,
                   const std::function<void(const std::filesystem::path&)>& beforeLock = {});
    // Whether `bytes` (the start of a file) may hold a recording: a journal's first line, or
    // a first chunk framed as one. A file of neither holds no audio.
    static bool mayHoldAudio(std::span<const std::uint8_t> bytes);
    // How many files that hold no audio `Set aside/` keeps; older ones go.
    static constexpr std::size_t setAsideKept = 100;
    struct Pruned {
        std::size_t removed = 0;
        // Files in it of names Tolvane never gives: left where they are.
        std::vector<std::string> notOurs;
    };
    // Removes the oldest files Tolvane set aside in `folder` that hold no audio, past the newest
    // `setAsideKept` of them; a file that may hold audio always stays, and so does any file of a
    // name Tolvane does not give (named in `notOurs`) and anything that is not a regular file.
    static Pruned pruneSetAside(const Folder& folder);
    // Removes the journal of `sessionID` from `folder` where it is a regular file Tolvane wrote
    // (its name and a journal's first line); a link or another file of that name stays. False
    // when something of that name stays.
    static bool removeJournal(const Folder& folder, const Uuid& sessionID);
    // Removes what Tolvane wrote in `folder`: its journals, and in its "Set aside" (never
    // through a link) the files it moved there. Anything else stays. The first problem, if any.
    static std::optional<std::string> removeAllOurs(const Folder& folder);
    // How many journals a pass holds open at once: a small share of the process's limit.
    static std::size_t openLimit();

private:
    TakeJournal(std::filesystem::path path, Uuid sessionID, int fd, int folderFd, CryptoVault vault,
                RoomKeeper keepRoom);
    enum class Kind : std::uint8_t { take = 1, text = 2, landing = 3, stopped = 4, end = 5 };
    // Seals `plaintext` as the next chunk and writes it; `audio` picks the key.
    bool writeChunk(std::span<const std::uint8_t> plaintext, bool audio, std::size_t reserveAfter);
    // Writes one framed chunk whole, or leaves the file as it was and says why.
    bool put(const Bytes& framed, int& error);
    std::optional<Bytes> framed(std::span<const std::uint8_t> plaintext, bool audio);
    bool keepRoomFor(std::uint64_t end);
    // Where room cannot be kept ahead: whether the disk has `bytes` free past the file's end.
    bool diskHasRoomFor(std::uint64_t bytes) const;
    void fail(std::string why);
    // The recording goes to disk no further: said once in the file, where it still fits.
    void stopAudio(std::string why);
    bool recordSealed(Kind kind, const std::string& json);

    std::filesystem::path path_;
    Uuid sessionID_;
    int fd_ = -1;
    // The folder it was made in, held so that it is removed from there by name.
    int folderFd_ = -1;
    CryptoVault vault_;
    std::uint32_t nextIndex_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t allocated_ = 0;
    RoomKeeper keepRoom_;
    // False once the file system said it keeps no room ahead.
    bool keepsRoomAhead_ = true;
    // How far ahead room is asked for: halved each time the disk has less.
    std::uint64_t roomStep_;
    std::uint64_t audioGiven_ = 0;
    std::uint64_t audioWritten_ = 0;
    std::optional<std::string> audioStopped_;
    bool ended_ = false;
    Bytes gathered_;
    std::optional<std::string> failure_;
};

} // namespace tolvane
