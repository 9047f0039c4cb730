#include "storage/TakeJournal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/Enum.h"
#include "storage/AesGcm.h"
#include "storage/TakeJournalFormat.h"

namespace tolvane {

namespace {

using namespace takejournal;

constexpr std::string_view unfinishedSuffix = ".new";
// Room is taken ahead in steps, and a text's worth is always kept past the audio.
constexpr std::uint64_t allocationStep = 512u << 10;
// Below this the steps stop halving and room is asked for one write at a time.
constexpr std::uint64_t smallestStep = 16u << 10;
constexpr std::uint64_t textReserve = 64u << 10;

// Why the recording stopped where the disk filled, and how a write the disk refused is told.
constexpr std::string_view noRoomForAudio = "the disk has no room for more of the recording";
constexpr std::string_view refusedWrite = "A chunk could not be written: ";

std::string errnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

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

// What became of a name asked to go only while it is still the file that was checked.
enum class Unlinked { removed, gone, replaced, refused };

// Removes `name` from `folder` only while it names the file that was checked (`checked`, from
// the descriptor it was read or written by): its device and inode at the name are compared
// first, so a file put under that name since (moved there, or made anew) stays. The gap left
// is the moment between that comparison and the unlink, a few system calls: a file renamed
// over the name inside it is still removed, since nothing unlinks by descriptor.
Unlinked unlinkChecked(int folder, const std::string& name, const struct stat& checked) {
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Unlinked::gone : Unlinked::refused;
    if (named.st_dev != checked.st_dev || named.st_ino != checked.st_ino)
        return Unlinked::replaced;
    if (::unlinkat(folder, name.c_str(), 0) == 0)
        return Unlinked::removed;
    return errno == ENOENT ? Unlinked::gone : Unlinked::refused;
}

// The same for the file `fd` holds open; refused (errno set) when it cannot be told.
Unlinked unlinkChecked(int folder, const std::string& name, int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0)
        return Unlinked::refused;
    return unlinkChecked(folder, name, held);
}

std::int64_t millisecondsOf(Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

} // namespace

std::filesystem::path TakeJournal::folderIn(const std::filesystem::path& dataFolder) {
    return dataFolder / folderName;
}

std::filesystem::path TakeJournal::fileFor(const std::filesystem::path& folder, const Uuid& sessionID) {
    return folder / (sessionID.toString() + std::string(fileSuffix));
}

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
    const std::filesystem::path path = fileFor(folder, sessionID);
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

std::optional<TakeJournal::Folder> TakeJournal::Folder::open(const std::filesystem::path& path, int& error) {
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    if (fd < 0)
        return std::nullopt;
    return Folder(path, fd);
}

TakeJournal::Folder TakeJournal::Folder::open(const std::filesystem::path& path) {
    int error = 0;
    std::optional<Folder> folder = open(path, error);
    if (!folder)
        throw TakeJournalError("The folder could not be opened: " + errnoText(error));
    return std::move(*folder);
}

std::optional<TakeJournal::Folder> TakeJournal::Folder::inside(std::string_view name, bool create,
                                                               bool& linked) const {
    linked = false;
    const std::string named(name);
    if (create && ::mkdirat(fd_, named.c_str(), 0700) != 0 && errno != EEXIST)
        throw TakeJournalError("The folder could not be made: " + errnoText(errno));
    int fd = -1;
    do
        fd = ::openat(fd_, named.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            linked = true;
            return std::nullopt;
        }
        if (error == ENOENT && !create)
            return std::nullopt;
        throw TakeJournalError("The folder could not be opened: " + errnoText(error));
    }
    return Folder(path_ / named, fd);
}

TakeJournal::Folder::~Folder() {
    if (fd_ >= 0)
        ::close(fd_);
}

TakeJournal::Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

TakeJournal::Folder& TakeJournal::Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::vector<std::string> TakeJournal::Folder::names(std::error_code& error) const {
    std::vector<std::string> found;
    error.clear();
    // Its own descriptor: reading the folder moves the position of the one it is opened by.
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!folder) {
        error = std::error_code(errno, std::generic_category());
        if (listing >= 0)
            ::close(listing);
        return found;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            found.emplace_back(name);
        errno = 0;
    }
    if (errno != 0)
        error = std::error_code(errno, std::generic_category());
    ::closedir(folder);
    return found;
}

bool TakeJournal::isJournalName(std::string_view name) {
    if (!name.ends_with(fileSuffix))
        return false;
    name.remove_suffix(fileSuffix.size());
    const std::size_t dot = name.find('.');
    if (!Uuid::parse(name.substr(0, dot)))
        return false;
    if (dot == std::string_view::npos)
        return true;
    // A number given beside a namesake when it was set aside: 2 to 999.
    const std::string_view number = name.substr(dot + 1);
    return !number.empty() && number.size() <= 3 && number.front() != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// A regular file opened by its name in `folder` and never through a link; -1 (errno set) when
// it is a link, not a regular file, or cannot be opened. Not made to wait on a pipe or a device.
int openRegular(int folder, const std::string& name) {
    int fd = -1;
    do
        fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Whether the file begins as a journal this program writes: the plain first line.
bool beginsAsJournal(int fd) {
    char start[64];
    ssize_t got = 0;
    do
        got = ::pread(fd, start, magic.size(), 0);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(magic.size()) && std::string_view(start, magic.size()) == magic;
}

// A journal's bytes as the reader asks for them: a piece at a time, never the whole file.
class FileSource final : public TakeJournal::Source {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    Bytes readAt(std::uint64_t offset, std::size_t count) const override {
        if (offset >= size_)
            return {};
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        Bytes data(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got =
                ::pread(fd_, data.data() + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw TakeJournalError("The take journal could not be read: " + errnoText(errno));
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        data.resize(done);
        return data;
    }

private:
    int fd_;
    std::uint64_t size_;
};

} // namespace

TakeJournal::Claimed::Claimed(const Folder& folder, std::string name, Uuid sessionID, int fd)
    : folder_(&folder), name_(std::move(name)), sessionID_(sessionID), fd_(fd) {}

TakeJournal::Claimed::~Claimed() {
    if (fd_ >= 0)
        ::close(fd_);
}

TakeJournal::Claimed::Claimed(Claimed&& other) noexcept
    : folder_(other.folder_), name_(std::move(other.name_)), sessionID_(other.sessionID_),
      fd_(std::exchange(other.fd_, -1)) {}

std::uint64_t TakeJournal::Claimed::size() const {
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

bool TakeJournal::Claimed::fitsAJournal() const {
    struct stat status {};
    return fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_size >= 0 &&
           static_cast<std::uint64_t>(status.st_size) <= largestJournal;
}

TakeJournal::Claimed::Reading TakeJournal::Claimed::read(const CryptoVault& vault) const {
    if (!fitsAJournal())
        throw TakeJournalError("The file is larger than any take journal.");
    // The reader reads past a header with a changed byte as the take the file's name gives
    // (its chunks open only for that take), and throws for a copy of another take's journal.
    Contents contents = TakeJournal::read(FileSource(fd_, size()), sessionID_, vault);
    const bool mended = contents.headerDamaged;
    return {std::move(contents), mended};
}

bool TakeJournal::Claimed::remove() {
    // Another file put under its name since the claim is not this one, and stays: this one is
    // no longer there either way.
    if (fd_ < 0 || unlinkChecked(folder_->fd(), name_, fd_) == Unlinked::refused)
        return false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    return true;
}

bool TakeJournal::Claimed::setAside(const Folder& folder) {
    // Named by the take's id, then a number, then the journals' suffix: moved back, it is read
    // as that take's journal again.
    const std::string id = sessionID_.toString();
    // Linked under a free name first: a file set aside earlier under the same name stays. The
    // link is made from the open file itself, never its name, so what goes aside is the file
    // that was read even when another was put under its name since.
    if (fd_ < 0)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int copy = 1; copy < 1000; ++copy) {
        const std::string target = copy == 1 ? id + std::string(fileSuffix)
                                             : id + "." + std::to_string(copy) + std::string(fileSuffix);
        if (::linkat(AT_FDCWD, self.c_str(), folder.fd(), target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return remove();
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool TakeJournal::removeJournal(const Folder& folder, const Uuid& sessionID) {
    const std::string name = sessionID.toString() + std::string(fileSuffix);
    const int fd = openRegular(folder.fd(), name);
    if (fd < 0)
        return errno == ENOENT;
    const bool ours = beginsAsJournal(fd);
    const Unlinked unlinked = ours ? unlinkChecked(folder.fd(), name, fd) : Unlinked::refused;
    ::close(fd);
    return unlinked == Unlinked::removed || unlinked == Unlinked::gone;
}

std::optional<std::string> TakeJournal::removeAllOurs(const Folder& folder) {
    std::optional<std::string> problem;
    // Removed only while the name is still the file that was checked, whose descriptor is open.
    const auto removed = [&](const Folder& in, const std::string& name, int fd) {
        const Unlinked unlinked = unlinkChecked(in.fd(), name, fd);
        if (unlinked == Unlinked::refused && !problem)
            problem = "\"" + name + "\" could not be removed: " + errnoText(errno);
        else if (unlinked == Unlinked::replaced && !problem)
            problem = "\"" + name + "\" was not removed: another file took its name as it was checked";
    };
    std::error_code error;
    for (const std::string& name : folder.names(error)) {
        const bool unfinished = name.ends_with(std::string(fileSuffix) + std::string(unfinishedSuffix));
        if (!unfinished && !isJournalName(name))
            continue;
        const int fd = openRegular(folder.fd(), name);
        if (fd < 0)
            continue;
        if (beginsAsJournal(fd))
            removed(folder, name, fd);
        ::close(fd);
    }
    if (error && !problem)
        problem = "the take folder could not be read: " + error.message();
    bool linked = false;
    std::optional<Folder> setAside;
    try {
        setAside = folder.inside(setAsideFolderName, false, linked);
    } catch (const TakeJournalError& refused) {
        if (!problem)
            problem = refused.what();
    }
    if (setAside) {
        // Every file moved here was named by us at the move; whatever else is here is not ours.
        for (const std::string& name : setAside->names(error)) {
            if (!isJournalName(name))
                continue;
            const int fd = openRegular(setAside->fd(), name);
            if (fd < 0)
                continue;
            removed(*setAside, name, fd);
            ::close(fd);
        }
        // Gone when nothing else is in it.
        ::unlinkat(folder.fd(), std::string(setAsideFolderName).c_str(), AT_REMOVEDIR);
    }
    return problem;
}

bool TakeJournal::mayHoldAudio(std::span<const std::uint8_t> bytes) {
    if (asText(bytes.first(std::min(bytes.size(), magic.size()))) == magic)
        return true;
    // A first line damaged past reading: a first chunk framed where one starts may still open.
    const std::size_t headerSize = headerFor(Uuid{}).size();
    if (bytes.size() < headerSize + 4)
        return false;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(bytes[headerSize + static_cast<std::size_t>(i)]) << (8 * i);
    return length >= aesgcm::overhead && length <= largestChunk;
}

TakeJournal::Pruned TakeJournal::pruneSetAside(const Folder& folder) {
    struct Kept {
        std::string name;
        std::int64_t setAsideAt = 0;
        // The file as it was checked: only that file goes by this name.
        struct stat checked {};
    };
    Pruned pruned;
    std::vector<Kept> noAudio;
    const std::size_t headerSize = headerFor(Uuid{}).size();
    std::error_code error;
    for (const std::string& name : folder.names(error)) {
        if (!isJournalName(name)) {
            pruned.notOurs.push_back(name);
            continue;
        }
        const int fd = openRegular(folder.fd(), name);
        if (fd < 0)
            continue;
        struct stat status {};
        std::uint8_t start[128];
        const ssize_t got = ::fstat(fd, &status) == 0 ? ::pread(fd, start, std::min(sizeof start, headerSize + 4), 0)
                                                      : -1;
        ::close(fd);
        if (got < 0 || mayHoldAudio(std::span(start, static_cast<std::size_t>(got))))
            continue;
        // Linked in when it was set aside: the change time is when it came.
        noAudio.push_back({name,
                           static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec,
                           status});
    }
    std::sort(pruned.notOurs.begin(), pruned.notOurs.end());
    if (noAudio.size() <= setAsideKept)
        return pruned;
    std::sort(noAudio.begin(), noAudio.end(),
              [](const Kept& a, const Kept& b) { return a.setAsideAt < b.setAsideAt; });
    for (std::size_t i = 0; i + setAsideKept < noAudio.size(); ++i)
        pruned.removed += unlinkChecked(folder.fd(), noAudio[i].name, noAudio[i].checked) == Unlinked::removed ? 1 : 0;
    return pruned;
}

std::size_t TakeJournal::openLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 64;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 8), 1, 64);
}

std::vector<TakeJournal::Unclaimed>
TakeJournal::claimAbandoned(const std::filesystem::path& folder, const std::function<void(Claimed&)>& settle,
                            const std::function<void(const std::filesystem::path&)>& beforeLock) {
    int error = 0;
    const std::optional<Folder> opened = Folder::open(folder, error);
    if (!opened) {
        if (error == ENOENT)
            return {};
        return {{folder.filename().string(), "the folder could not be read: " + errnoText(error)}};
    }
    return claimAbandoned(*opened, settle, beforeLock);
}

std::vector<TakeJournal::Unclaimed>
TakeJournal::claimAbandoned(const Folder& folder, const std::function<void(Claimed&)>& settle,
                            const std::function<void(const std::filesystem::path&)>& beforeLock) {
    std::vector<Unclaimed> unclaimed;
    struct Candidate {
        std::string name;
        Uuid id;
        bool unfinished = false;
    };
    // Named first, opened later a few at a time: listing holds one descriptor, the folder's.
    std::vector<Candidate> candidates;
    std::error_code error;
    for (std::string& name : folder.names(error)) {
        const bool unfinished = name.ends_with(std::string(fileSuffix) + std::string(unfinishedSuffix));
        if (!unfinished && !name.ends_with(fileSuffix))
            continue;
        const std::optional<Uuid> id = Uuid::parse(std::string_view(name).substr(0, name.find('.')));
        if (!id)
            continue;
        candidates.push_back({std::move(name), *id, unfinished});
    }
    if (error)
        unclaimed.push_back({folder.path().filename().string(), "the folder could not be read: " + error.message()});

    const std::size_t limit = openLimit();
    for (int round = 0; round < 2 && !candidates.empty(); ++round) {
        std::vector<Candidate> again;
        for (std::size_t from = 0; from < candidates.size(); from += limit) {
            std::vector<Claimed> batch;
            for (std::size_t i = from; i < std::min(candidates.size(), from + limit); ++i) {
                Candidate& candidate = candidates[i];
                const std::string& name = candidate.name;
                int fd = -1;
                do
                    fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
                while (fd < 0 && errno == EINTR);
                if (fd < 0) {
                    const int failure = errno;
                    if (failure == ENOENT)
                        continue; // settled by another copy meanwhile
                    // A link by a journal's name is nobody's journal: never followed, left alone.
                    if (failure == ELOOP)
                        unclaimed.push_back({name, "it could not be opened: it is a link, which is never followed"});
                    else if ((failure == EMFILE || failure == ENFILE) && round == 0)
                        again.push_back(std::move(candidate));
                    else
                        unclaimed.push_back({name, "it could not be opened: " + errnoText(failure)});
                    continue;
                }
                struct stat status {};
                if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
                    ::close(fd);
                    continue;
                }
                if (beforeLock)
                    beforeLock(folder.path() / name);
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    const int failure = errno;
                    ::close(fd);
                    if (failure != EWOULDBLOCK) // otherwise its writer still lives
                        unclaimed.push_back({name, "it could not be locked: " + errnoText(failure)});
                    continue;
                }
                // Its writer unlinks before it lets go: a file no longer linked was discarded
                // between our open and our lock, and is nobody's to settle.
                if (::fstat(fd, &status) == 0 && status.st_nlink == 0) {
                    ::close(fd);
                    continue;
                }
                if (candidate.unfinished) {
                    // Died before it was named: it holds no more than its header, when it
                    // holds one; anything else by that name stays.
                    if (beginsAsJournal(fd) || status.st_size == 0)
                        unlinkChecked(folder.fd(), name, status);
                    ::close(fd);
                    continue;
                }
                batch.emplace_back(folder, std::move(candidate.name), candidate.id, fd);
            }
            for (Claimed& claimed : batch)
                settle(claimed);
        }
        candidates = std::move(again);
    }
    return unclaimed;
}

} // namespace tolvane
