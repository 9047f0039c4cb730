#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/DictationResult.h"
#include "storage/Bytes.h"
#include "storage/CryptoVault.h"
#include "storage/TakeJournalError.h"

namespace tolvane {

namespace takejournal {
enum class Kind : std::uint8_t;
}

// One take on disk from its first second: its recording as it is captured and its text before
// it goes into a field, so a kill or a crash at any moment leaves it for the next start. This is
// its writer; `TakeJournalReader` reads what it wrote, and `TakeJournalFolder` holds the folder
// of journals a start settles. One file per take in the data folder's "Takes" folder, named by
// the take's session id (its History row's id). In plain text only the format's version and
// that id; every chunk is sealed as History and recovery audio are (audio under the
// recovery-audio key, the rest under the transcript key), with its own nonce and the take's id,
// its index and its key's kind as associated data, so a chunk reordered, cut short or moved
// from another take does not open.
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

    // Keeps the file's room up to `end` bytes ahead of its writes: 0, or the errno of the
    // refusal (EOPNOTSUPP where the file system keeps no room ahead).
    using RoomKeeper = std::function<int(int fd, std::uint64_t end)>;
    static int fallocateRoom(int fd, std::uint64_t end);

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

private:
    TakeJournal(std::filesystem::path path, Uuid sessionID, int fd, int folderFd, CryptoVault vault,
                RoomKeeper keepRoom);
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
    bool recordSealed(takejournal::Kind kind, const std::string& json);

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
