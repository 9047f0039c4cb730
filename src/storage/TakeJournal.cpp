#include "storage/TakeJournal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/Enum.h"
#include "storage/AesGcm.h"
#include "storage/TakeJournalFolder.h"
#include "storage/TakeJournalFormat.h"
#include "storage/TakeJournalUnlink.h"

namespace tolvane {

namespace {

using namespace takejournal;

// Room is taken ahead in steps, and a text's worth is always kept past the audio.
constexpr std::uint64_t allocationStep = 512u << 10;
// Below this the steps stop halving and room is asked for one write at a time.
constexpr std::uint64_t smallestStep = 16u << 10;
constexpr std::uint64_t textReserve = 64u << 10;

// Why the recording stopped where the disk filled, and how a write the disk refused is told.
constexpr std::string_view noRoomForAudio = "the disk has no room for more of the recording";
constexpr std::string_view refusedWrite = "A chunk could not be written: ";

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::int64_t millisecondsOf(Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

} // namespace

TakeJournal::TakeJournal(std::filesystem::path path, Uuid sessionID, int fd, int folderFd, CryptoVault vault,
                         RoomKeeper keepRoom)
    : path_(std::move(path)), sessionID_(sessionID), fd_(fd), folderFd_(folderFd), vault_(std::move(vault)),
      keepRoom_(std::move(keepRoom)), roomStep_(allocationStep) {}

int TakeJournal::fallocateRoom(int fd, std::uint64_t end) {
    int result = 0;
    do
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(end));
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

TakeJournal::~TakeJournal() {
    // The file stays: whoever starts next settles it once this lock is gone.
    if (fd_ >= 0)
        ::close(fd_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

std::unique_ptr<TakeJournal> TakeJournal::begin(const std::filesystem::path& folder, const Uuid& sessionID,
                                                const CryptoVault& vault, const Take& take,
                                                RoomKeeper keepRoom) {
    // The keyring may be locked, or still being asked at start: the take waits for no prompt.
    if (!vault.holdsKey(Purpose::transcript) || !vault.holdsKey(Purpose::recoveryAudio))
        throw TakeJournalError(
            "The keys are not in memory yet: the keyring is locked or is still being asked.");
    const auto refused = [&](const std::string& what, int error) {
        return TakeJournalError(what + errnoText(error), folder, errnoText(error));
    };
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        throw TakeJournalError("The take folder could not be made: " + made.message(), folder, made.message());
    // Followed by its name once when it is a link the user made; everything after is done in
    // the folder it leads to.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        throw refused("The take folder could not be opened: ", errno);
    ::fchmod(folderFd, 0700);

    // Made under another name and locked before it takes its own: a start that settles
    // journals never meets one of ours without its lock.
    const std::filesystem::path path = TakeJournalFolder::fileFor(folder, sessionID);
    const std::string name = path.filename().string();
    const std::string unfinished = name + std::string(unfinishedSuffix);
    const int fd =
        ::openat(folderFd, unfinished.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        ::close(folderFd);
        // A journal of this take already there is no fault of the folder's.
        if (error == EEXIST)
            throw TakeJournalError("The take journal could not be made: " + errnoText(error));
        throw refused("The take journal could not be made: ", error);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        unlinkChecked(folderFd, unfinished, fd);
        ::close(fd);
        ::close(folderFd);
        throw TakeJournalError("The take journal could not be locked: " + errnoText(error));
    }
    std::unique_ptr<TakeJournal> journal(
        new TakeJournal(path, sessionID, fd, folderFd, vault, std::move(keepRoom)));
    const std::string header = headerFor(sessionID);
    int error = 0;
    const bool written = writeAll(fd, reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), error);
    // Named from the open file itself: whatever is put under the unfinished name meanwhile, the
    // journal's name is this file's.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool named =
        written && ::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (written && !named)
        error = errno;
    unlinkChecked(folderFd, unfinished, fd);
    if (!named) {
        if (error == EEXIST)
            throw TakeJournalError("The take journal could not be written: " + errnoText(error));
        throw refused("The take journal could not be written: ", error);
    }
    journal->offset_ = header.size();
    journal->keepRoomFor(journal->offset_ + textReserve);
    nlohmann::json meta = {{"startedAt", millisecondsOf(take.startedAt)},
                           {"speechModelID", take.speechModelID},
                           {"inputRoute", take.inputRoute}};
    if (!journal->recordSealed(Kind::take, dumped(meta))) {
        const std::string why = *journal->failure_;
        journal->discard();
        // A write the disk refused (full, gone read-only) is the folder's; a seal that failed is not.
        if (why.starts_with(refusedWrite))
            throw TakeJournalError(why, folder, why.substr(refusedWrite.size()));
        throw TakeJournalError(why);
    }
    return journal;
}

std::optional<std::string> TakeJournal::folderRefusal() const {
    if (audioStopped_ == std::string_view(noRoomForAudio))
        return errnoText(ENOSPC);
    if (failure_ && failure_->starts_with(refusedWrite))
        return failure_->substr(refusedWrite.size());
    return std::nullopt;
}

void TakeJournal::fail(std::string why) {
    if (!failure_)
        failure_ = std::move(why);
}

bool TakeJournal::keepRoomFor(std::uint64_t end) {
    if (end <= allocated_)
        return true;
    if (!keepsRoomAhead_)
        return diskHasRoomFor(end - offset_);
    // A whole step where the disk has it; else smaller ones, down to this write and the room
    // behind it: a nearly full disk still takes the audio that fits.
    for (;;) {
        const std::uint64_t wanted = std::max(end, allocated_ + roomStep_);
        const int refused = keepRoom_ ? keepRoom_(fd_, wanted) : EOPNOTSUPP;
        if (refused == 0) {
            allocated_ = wanted;
            return true;
        }
        if (refused == EOPNOTSUPP || refused == ENOSYS) {
            // A file system that keeps no room ahead (some FUSE ones) writes as it goes.
            keepsRoomAhead_ = false;
            return diskHasRoomFor(end - offset_);
        }
        if (wanted == end)
            return false;
        roomStep_ = roomStep_ > smallestStep ? roomStep_ / 2 : 0;
    }
}

bool TakeJournal::diskHasRoomFor(std::uint64_t bytes) const {
    struct statvfs disk {};
    if (::fstatvfs(fd_, &disk) != 0)
        return true; // unknown: the write itself tells
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= bytes;
}

std::optional<Bytes> TakeJournal::framed(std::span<const std::uint8_t> plaintext, bool audio) {
    Bytes blob;
    try {
        blob = vault_.seal(plaintext, audio ? Purpose::recoveryAudio : Purpose::transcript,
                           associatedData(sessionID_, nextIndex_, audio));
    } catch (const std::exception& error) {
        fail(std::string("A chunk could not be sealed: ") + error.what());
        return std::nullopt;
    }
    Bytes framed(4);
    const auto length = static_cast<std::uint32_t>(blob.size());
    for (int i = 0; i < 4; ++i)
        framed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    framed.insert(framed.end(), blob.begin(), blob.end());
    return framed;
}

bool TakeJournal::put(const Bytes& framed, int& error) {
    if (!writeAll(fd_, framed.data(), framed.size(), error)) {
        // What the refused write left would read as damage: it goes, and the file ends where
        // the last whole chunk does.
        if (::ftruncate(fd_, static_cast<off_t>(offset_)) == 0)
            ::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET);
        return false;
    }
    offset_ += framed.size();
    ++nextIndex_;
    return true;
}

void TakeJournal::stopAudio(std::string why) {
    if (audioStopped_ || fd_ < 0)
        return;
    audioStopped_ = why;
    const std::string json = dumped({{"why", why}, {"audioBytes", audioGiven_}});
    Bytes plaintext;
    plaintext.push_back(static_cast<std::uint8_t>(Kind::stopped));
    plaintext.insert(plaintext.end(), json.begin(), json.end());
    // Into the room kept for the text, or where the refused write was: told while it fits.
    int error = 0;
    if (const std::optional<Bytes> chunk = framed(plaintext, false))
        put(*chunk, error);
}

bool TakeJournal::writeChunk(std::span<const std::uint8_t> plaintext, bool audio, std::size_t reserveAfter) {
    if (!isWriting() || ended_)
        return false;
    const std::optional<Bytes> chunk = framed(plaintext, audio);
    if (!chunk)
        return false;
    if (!keepRoomFor(offset_ + chunk->size() + reserveAfter) && audio) {
        // The disk is full: the room kept for the text stays the text's.
        stopAudio(std::string(noRoomForAudio));
        return false;
    }
    int error = 0;
    if (!put(*chunk, error)) {
        if (audio && (error == ENOSPC || error == EDQUOT)) {
            // Full after all (another writer, a file system that keeps no room ahead): the
            // recording stops here, and the text still goes in where it fits.
            stopAudio(std::string(noRoomForAudio));
            return false;
        }
        const std::string why = std::string(refusedWrite) + errnoText(error);
        stopAudio(why);
        fail(why);
        return false;
    }
    return true;
}

bool TakeJournal::recordSealed(Kind kind, const std::string& json) {
    Bytes plaintext;
    plaintext.reserve(json.size() + 1);
    plaintext.push_back(static_cast<std::uint8_t>(kind));
    plaintext.insert(plaintext.end(), json.begin(), json.end());
    const bool written = writeChunk(plaintext, false, 0);
    std::fill(plaintext.begin(), plaintext.end(), std::uint8_t{0});
    return written;
}

void TakeJournal::appendAudio(std::span<const std::uint8_t> pcm) {
    if (fd_ < 0 || ended_)
        return;
    // Counted whether or not it still goes in: the end tells how long the recording was.
    audioGiven_ += pcm.size();
    if (!isWriting() || audioStopped_)
        return;
    gathered_.insert(gathered_.end(), pcm.begin(), pcm.end());
    if (gathered_.size() >= audioChunkBytes)
        flushAudio();
}

void TakeJournal::flushAudio() {
    if (gathered_.empty() || audioStopped_)
        return;
    if (writeChunk(gathered_, true, textReserve))
        audioWritten_ += gathered_.size();
    std::fill(gathered_.begin(), gathered_.end(), std::uint8_t{0});
    gathered_.clear();
}

bool TakeJournal::recordText(const Text& text) {
    flushAudio();
    nlohmann::json json = {
        {"rawText", text.rawText}, {"finalText", text.finalText}, {"road", rawString(text.road)}};
    if (text.targetBundleIdentifier)
        json["targetBundleIdentifier"] = *text.targetBundleIdentifier;
    return recordSealed(Kind::text, dumped(json));
}

bool TakeJournal::recordLanding(InsertionOutcome outcome) {
    return recordSealed(Kind::landing, dumped({{"outcome", rawString(outcome)}}));
}

bool TakeJournal::sealEnd() {
    if (ended_ || !isWriting())
        return ended_;
    flushAudio();
    ended_ = recordSealed(Kind::end, dumped({{"audioBytes", audioGiven_}}));
    return ended_;
}

void TakeJournal::discard() {
    gathered_.clear();
    if (fd_ < 0)
        return;
    // Unlinked before the lock goes, so nobody settles a take whose fate is decided; by its
    // name in the folder it was made in, wherever a link to that folder leads now, and only
    // while that name is still this file.
    unlinkChecked(folderFd_, path_.filename().string(), fd_);
    ::close(fd_);
    fd_ = -1;
}

} // namespace tolvane
