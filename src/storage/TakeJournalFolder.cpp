#include "storage/TakeJournalFolder.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/AesGcm.h"
#include "storage/TakeJournalError.h"
#include "storage/TakeJournalFormat.h"
#include "storage/TakeJournalReader.h"
#include "storage/TakeJournalUnlink.h"

namespace tolvane {

using namespace takejournal;

std::filesystem::path TakeJournalFolder::pathIn(const std::filesystem::path& dataFolder) {
    return dataFolder / folderName;
}

std::filesystem::path TakeJournalFolder::fileFor(const std::filesystem::path& folder, const Uuid& sessionID) {
    return folder / (sessionID.toString() + std::string(fileSuffix));
}

std::optional<TakeJournalFolder> TakeJournalFolder::open(const std::filesystem::path& path, int& error) {
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    if (fd < 0)
        return std::nullopt;
    return TakeJournalFolder(path, fd);
}

TakeJournalFolder TakeJournalFolder::open(const std::filesystem::path& path) {
    int error = 0;
    std::optional<TakeJournalFolder> folder = open(path, error);
    if (!folder)
        throw TakeJournalError("The folder could not be opened: " + errnoText(error));
    return std::move(*folder);
}

std::optional<TakeJournalFolder> TakeJournalFolder::inside(std::string_view name, bool create,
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
    return TakeJournalFolder(path_ / named, fd);
}

TakeJournalFolder::~TakeJournalFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

TakeJournalFolder::TakeJournalFolder(TakeJournalFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

TakeJournalFolder& TakeJournalFolder::operator=(TakeJournalFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::vector<std::string> TakeJournalFolder::names(std::error_code& error) const {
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

bool TakeJournalFolder::isJournalName(std::string_view name) {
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
class FileSource final : public TakeJournalReader::Source {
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

TakeJournalFolder::Claimed::Claimed(const TakeJournalFolder& folder, std::string name, Uuid sessionID, int fd)
    : folder_(&folder), name_(std::move(name)), sessionID_(sessionID), fd_(fd) {}

TakeJournalFolder::Claimed::~Claimed() {
    if (fd_ >= 0)
        ::close(fd_);
}

TakeJournalFolder::Claimed::Claimed(Claimed&& other) noexcept
    : folder_(other.folder_), name_(std::move(other.name_)), sessionID_(other.sessionID_),
      fd_(std::exchange(other.fd_, -1)) {}

std::uint64_t TakeJournalFolder::Claimed::size() const {
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

bool TakeJournalFolder::Claimed::fitsAJournal() const {
    struct stat status {};
    return fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_size >= 0 &&
           static_cast<std::uint64_t>(status.st_size) <= TakeJournalReader::largestJournal;
}

TakeJournalFolder::Claimed::Reading TakeJournalFolder::Claimed::read(const CryptoVault& vault) const {
    if (!fitsAJournal())
        throw TakeJournalError("The file is larger than any take journal.");
    // The reader reads past a header with a changed byte as the take the file's name gives
    // (its chunks open only for that take), and throws for a copy of another take's journal.
    TakeJournalContents contents = TakeJournalReader::read(FileSource(fd_, size()), sessionID_, vault);
    const bool mended = contents.headerDamaged;
    return {std::move(contents), mended};
}

bool TakeJournalFolder::Claimed::remove() {
    // Another file put under its name since the claim is not this one, and stays: this one is
    // no longer there either way.
    if (fd_ < 0 || unlinkChecked(folder_->fd(), name_, fd_) == Unlinked::refused)
        return false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    return true;
}

bool TakeJournalFolder::Claimed::setAside(const TakeJournalFolder& folder) {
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

bool TakeJournalFolder::removeJournal(const Uuid& sessionID) const {
    const std::string name = sessionID.toString() + std::string(fileSuffix);
    const int fd = openRegular(fd_, name);
    if (fd < 0)
        return errno == ENOENT;
    const bool ours = beginsAsJournal(fd);
    const Unlinked unlinked = ours ? unlinkChecked(fd_, name, fd) : Unlinked::refused;
    ::close(fd);
    return unlinked == Unlinked::removed || unlinked == Unlinked::gone;
}

std::optional<std::string> TakeJournalFolder::removeAllOurs() const {
    std::optional<std::string> problem;
    // Removed only while the name is still the file that was checked, whose descriptor is open.
    const auto removed = [&](const TakeJournalFolder& in, const std::string& name, int fd) {
        const Unlinked unlinked = unlinkChecked(in.fd(), name, fd);
        if (unlinked == Unlinked::refused && !problem)
            problem = "\"" + name + "\" could not be removed: " + errnoText(errno);
        else if (unlinked == Unlinked::replaced && !problem)
            problem = "\"" + name + "\" was not removed: another file took its name as it was checked";
    };
    std::error_code error;
    for (const std::string& name : names(error)) {
        const bool unfinished = name.ends_with(std::string(fileSuffix) + std::string(unfinishedSuffix));
        if (!unfinished && !isJournalName(name))
            continue;
        const int fd = openRegular(fd_, name);
        if (fd < 0)
            continue;
        if (beginsAsJournal(fd))
            removed(*this, name, fd);
        ::close(fd);
    }
    if (error && !problem)
        problem = "the take folder could not be read: " + error.message();
    bool linked = false;
    std::optional<TakeJournalFolder> setAside;
    try {
        setAside = inside(setAsideFolderName, false, linked);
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
        ::unlinkat(fd_, std::string(setAsideFolderName).c_str(), AT_REMOVEDIR);
    }
    return problem;
}

bool TakeJournalFolder::mayHoldAudio(std::span<const std::uint8_t> bytes) {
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

TakeJournalFolder::Pruned TakeJournalFolder::pruneSetAside() const {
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
    for (const std::string& name : names(error)) {
        if (!isJournalName(name)) {
            pruned.notOurs.push_back(name);
            continue;
        }
        const int fd = openRegular(fd_, name);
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
        pruned.removed += unlinkChecked(fd_, noAudio[i].name, noAudio[i].checked) == Unlinked::removed ? 1 : 0;
    return pruned;
}

std::size_t TakeJournalFolder::openLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 64;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 8), 1, 64);
}

std::vector<TakeJournalFolder::Unclaimed>
TakeJournalFolder::claimAbandoned(const std::filesystem::path& path, const Settle& settle,
                                  const BeforeLock& beforeLock) {
    int error = 0;
    const std::optional<TakeJournalFolder> opened = open(path, error);
    if (!opened) {
        if (error == ENOENT)
            return {};
        return {{path.filename().string(), "the folder could not be read: " + errnoText(error)}};
    }
    return opened->claimAbandoned(settle, beforeLock);
}

std::vector<TakeJournalFolder::Unclaimed> TakeJournalFolder::claimAbandoned(const Settle& settle,
                                                                          const BeforeLock& beforeLock) const {
    std::vector<Unclaimed> unclaimed;
    struct Candidate {
        std::string name;
        Uuid id;
        bool unfinished = false;
    };
    // Named first, opened later a few at a time: listing holds one descriptor, the folder's.
    std::vector<Candidate> candidates;
    std::error_code error;
    for (std::string& name : names(error)) {
        const bool unfinished = name.ends_with(std::string(fileSuffix) + std::string(unfinishedSuffix));
        if (!unfinished && !name.ends_with(fileSuffix))
            continue;
        const std::optional<Uuid> id = Uuid::parse(std::string_view(name).substr(0, name.find('.')));
        if (!id)
            continue;
        candidates.push_back({std::move(name), *id, unfinished});
    }
    if (error)
        unclaimed.push_back({path_.filename().string(), "the folder could not be read: " + error.message()});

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
                    fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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
                    beforeLock(path_ / name);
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
                        unlinkChecked(fd_, name, status);
                    ::close(fd);
                    continue;
                }
                batch.emplace_back(*this, std::move(candidate.name), candidate.id, fd);
            }
            for (Claimed& claimed : batch)
                settle(claimed);
        }
        candidates = std::move(again);
    }
    return unclaimed;
}

} // namespace tolvane
