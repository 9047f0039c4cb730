#include "storage/TakeJournal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/Enum.h"
#include "base/Text.h"
#include "storage/AesGcm.h"
#include "storage/CryptoError.h"

namespace tolvane {

namespace {

using Purpose = CryptoVault::KeyPurpose;

constexpr std::string_view magic = "TOLVANE TAKE JOURNAL ";
constexpr std::string_view associatedPrefix = "tolvane-take-journal/1 ";
constexpr std::string_view unfinishedSuffix = ".new";
// A chunk is a second of audio or one text: anything past this is not one of ours.
constexpr std::uint32_t largestChunk = 16u << 20;
// Room is taken ahead in steps, and a text's worth is always kept past the audio.
constexpr std::uint64_t allocationStep = 512u << 10;
constexpr std::uint64_t textReserve = 64u << 10;

std::string errnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string headerFor(const Uuid& id) {
    return std::string(magic) + std::to_string(TakeJournal::formatVersion) + " " + id.toString() + "\n";
}

// The take's id, the chunk's place and its key's kind: a chunk opens only where it was written.
Bytes associatedData(const Uuid& id, std::uint32_t index, bool audio) {
    Bytes data = toBytes(std::string(associatedPrefix) + id.toString());
    for (int shift = 0; shift < 32; shift += 8)
        data.push_back(static_cast<std::uint8_t>(index >> shift));
    data.push_back(audio ? 'a' : 't');
    return data;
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

// Texts reach us repaired, but a broken byte must never cost the take its journal.
std::string dumped(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t millisecondsOf(Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

template <class T> std::optional<T> enumField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return enumFromRaw<T>(it->get<std::string>());
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    std::string value = it->get<std::string>();
    return text::isValidUtf8(value) ? std::optional(std::move(value)) : std::nullopt;
}

} // namespace

std::filesystem::path TakeJournal::folderIn(const std::filesystem::path& dataFolder) {
    return dataFolder / folderName;
}

std::filesystem::path TakeJournal::fileFor(const std::filesystem::path& folder, const Uuid& sessionID) {
    return folder / (sessionID.toString() + std::string(fileSuffix));
}

TakeJournal::TakeJournal(std::filesystem::path path, Uuid sessionID, int fd, CryptoVault vault)
    : path_(std::move(path)), sessionID_(sessionID), fd_(fd), vault_(std::move(vault)) {}

TakeJournal::~TakeJournal() {
    // The file stays: whoever starts next settles it once this lock is gone.
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<TakeJournal> TakeJournal::begin(const std::filesystem::path& folder, const Uuid& sessionID,
                                                const CryptoVault& vault, const Take& take) {
    // The keyring may be locked, or still being asked at start: the take waits for no prompt.
    if (!vault.holdsKey(Purpose::transcript) || !vault.holdsKey(Purpose::recoveryAudio))
        throw TakeJournalError(
            "The keys are not in memory yet: the keyring is locked or is still being asked.");
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        throw TakeJournalError("The take folder could not be made: " + made.message());
    ::chmod(folder.c_str(), 0700);

    // Made under another name and locked before it takes its own: a start that settles
    // journals never meets one of ours without its lock.
    const std::filesystem::path path = fileFor(folder, sessionID);
    const std::filesystem::path unfinished = path.string() + std::string(unfinishedSuffix);
    const int fd = ::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw TakeJournalError("The take journal could not be made: " + errnoText(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::unlink(unfinished.c_str());
        ::close(fd);
        throw TakeJournalError("The take journal could not be locked: " + errnoText(error));
    }
    std::unique_ptr<TakeJournal> journal(new TakeJournal(path, sessionID, fd, vault));
    const std::string header = headerFor(sessionID);
    int error = 0;
    const bool named =
        writeAll(fd, reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), error) &&
        ::link(unfinished.c_str(), path.c_str()) == 0;
    if (!named)
        error = error ? error : errno;
    ::unlink(unfinished.c_str());
    if (!named)
        throw TakeJournalError("The take journal could not be written: " + errnoText(error));
    journal->offset_ = header.size();
    journal->keepRoomFor(journal->offset_ + allocationStep);
    nlohmann::json meta = {{"startedAt", millisecondsOf(take.startedAt)},
                           {"speechModelID", take.speechModelID},
                           {"inputRoute", take.inputRoute}};
    if (!journal->recordSealed(Kind::take, dumped(meta))) {
        const std::string why = *journal->failure_;
        journal->discard();
        throw TakeJournalError(why);
    }
    return journal;
}

void TakeJournal::fail(std::string why) {
    if (!failure_)
        failure_ = std::move(why);
}

bool TakeJournal::keepRoomFor(std::uint64_t end) {
    if (end <= allocated_)
        return true;
    const std::uint64_t wanted = std::max(end, allocated_ + allocationStep);
    const int result = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(wanted));
    if (result == 0 || errno == EOPNOTSUPP) {
        // A file system that cannot take room ahead writes as it goes.
        allocated_ = wanted;
        return true;
    }
    return false;
}

bool TakeJournal::writeChunk(std::span<const std::uint8_t> plaintext, bool audio, std::size_t reserveAfter) {
    if (!isWriting())
        return false;
    Bytes blob;
    try {
        blob = vault_.seal(plaintext, audio ? Purpose::recoveryAudio : Purpose::transcript,
                           associatedData(sessionID_, nextIndex_, audio));
    } catch (const std::exception& error) {
        fail(std::string("A chunk could not be sealed: ") + error.what());
        return false;
    }
    Bytes framed(4);
    const auto length = static_cast<std::uint32_t>(blob.size());
    for (int i = 0; i < 4; ++i)
        framed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    framed.insert(framed.end(), blob.begin(), blob.end());
    if (!keepRoomFor(offset_ + framed.size() + reserveAfter) && audio) {
        // The disk is full: the room kept for the text stays the text's.
        audioStopped_ = true;
        return false;
    }
    int error = 0;
    if (!writeAll(fd_, framed.data(), framed.size(), error)) {
        fail("A chunk could not be written: " + errnoText(error));
        return false;
    }
    offset_ += framed.size();
    ++nextIndex_;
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
    if (!isWriting() || audioStopped_)
        return;
    gathered_.insert(gathered_.end(), pcm.begin(), pcm.end());
    if (gathered_.size() >= audioChunkBytes)
        flushAudio();
}

void TakeJournal::flushAudio() {
    if (gathered_.empty() || audioStopped_)
        return;
    writeChunk(gathered_, true, textReserve);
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

void TakeJournal::discard() {
    gathered_.clear();
    if (fd_ < 0)
        return;
    // Unlinked before the lock goes, so nobody settles a take whose fate is decided.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

TakeJournal::Contents TakeJournal::read(std::span<const std::uint8_t> bytes, const Uuid& expected,
                                        const CryptoVault& vault) {
    const std::string_view text = asText(bytes.first(std::min<std::size_t>(bytes.size(), 128)));
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos || text.substr(0, magic.size()) != magic)
        throw TakeJournalError("The file is not a take journal.");
    const std::string_view rest = text.substr(magic.size(), lineEnd - magic.size());
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos || rest.substr(0, space) != std::to_string(formatVersion))
        throw TakeJournalError("The take journal is of a version this build does not read.");
    const std::optional<Uuid> id = Uuid::parse(rest.substr(space + 1));
    if (!id || *id != expected)
        throw TakeJournalError("The take journal names another take than its file does.");

    Contents contents;
    contents.sessionID = *id;
    std::size_t position = lineEnd + 1;
    for (std::uint32_t index = 0; position < bytes.size(); ++index) {
        if (bytes.size() - position < 4) {
            contents.damage = "chunk " + std::to_string(index) + " is cut short";
            break;
        }
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(bytes[position + static_cast<std::size_t>(i)]) << (8 * i);
        if (length < aesgcm::overhead || length > largestChunk) {
            contents.damage = "chunk " + std::to_string(index) + " has an impossible length";
            break;
        }
        if (bytes.size() - position - 4 < length) {
            contents.damage = "chunk " + std::to_string(index) + " is cut short";
            break;
        }
        const auto blob = bytes.subspan(position + 4, length);
        position += 4 + length;
        const auto opened = [&](bool audio) -> std::optional<Bytes> {
            try {
                return vault.open(blob, audio ? Purpose::recoveryAudio : Purpose::transcript,
                                  associatedData(*id, index, audio));
            } catch (const CryptoError&) {
                return std::nullopt;
            }
        };
        if (index > 0) {
            if (std::optional<Bytes> audio = opened(true)) {
                contents.audio.insert(contents.audio.end(), audio->begin(), audio->end());
                continue;
            }
        }
        std::optional<Bytes> sealed = opened(false);
        if (!sealed || sealed->empty()) {
            contents.damage = "chunk " + std::to_string(index) +
                              " does not open in its place: damaged, moved or from another take";
            break;
        }
        const auto kind = static_cast<Kind>(sealed->front());
        const nlohmann::json json = nlohmann::json::parse(sealed->begin() + 1, sealed->end(), nullptr, false);
        std::fill(sealed->begin(), sealed->end(), std::uint8_t{0});
        const bool first = index == 0;
        if (json.is_discarded() || !json.is_object() || (kind == Kind::take) != first) {
            contents.damage = "chunk " + std::to_string(index) + " is not what its place holds";
            break;
        }
        if (kind == Kind::take) {
            Take take;
            const auto started = json.find("startedAt");
            if (started != json.end() && started->is_number_integer())
                take.startedAt = Date(std::chrono::duration_cast<Date::duration>(
                    std::chrono::milliseconds(started->get<std::int64_t>())));
            take.speechModelID = stringField(json, "speechModelID").value_or("");
            take.inputRoute = stringField(json, "inputRoute").value_or("");
            contents.take = std::move(take);
        } else if (kind == Kind::text) {
            Text written;
            std::optional<std::string> finalText = stringField(json, "finalText");
            std::optional<Road> road = enumField<Road>(json, "road");
            if (!finalText || !road) {
                contents.damage = "chunk " + std::to_string(index) + " holds no text";
                break;
            }
            written.finalText = std::move(*finalText);
            written.rawText = stringField(json, "rawText").value_or(written.finalText);
            written.road = *road;
            written.targetBundleIdentifier = stringField(json, "targetBundleIdentifier");
            contents.text = std::move(written);
            contents.landing.reset();
        } else if (kind == Kind::landing) {
            std::optional<InsertionOutcome> outcome = enumField<InsertionOutcome>(json, "outcome");
            if (!outcome || !contents.text) {
                contents.damage = "chunk " + std::to_string(index) + " tells a landing of no text";
                break;
            }
            contents.landing = outcome;
        } else {
            contents.damage = "chunk " + std::to_string(index) + " is of a kind this build does not know";
            break;
        }
    }
    return contents;
}

TakeJournal::Claimed::Claimed(std::filesystem::path path, Uuid sessionID, int fd)
    : path_(std::move(path)), sessionID_(sessionID), fd_(fd) {}

TakeJournal::Claimed::~Claimed() {
    if (fd_ >= 0)
        ::close(fd_);
}

TakeJournal::Claimed::Claimed(Claimed&& other) noexcept
    : path_(std::move(other.path_)), sessionID_(other.sessionID_), fd_(std::exchange(other.fd_, -1)) {}

Bytes TakeJournal::Claimed::bytes() const {
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0)
        throw TakeJournalError("The take journal could not be read: " + errnoText(errno));
    Bytes data(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = ::pread(fd_, data.data() + done, data.size() - done, static_cast<off_t>(done));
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

std::uint64_t TakeJournal::Claimed::size() const {
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

TakeJournal::Claimed::Reading TakeJournal::Claimed::read(const CryptoVault& vault) const {
    const Bytes data = bytes();
    try {
        return {TakeJournal::read(data, sessionID_, vault), false};
    } catch (const TakeJournalError& unread) {
        // The header is plain text and holds nothing the chunks do not bind again: with the
        // file's own name put back in its place, a chunk that opens proves whose take it is.
        const std::string header = headerFor(sessionID_);
        if (data.size() <= header.size())
            throw;
        Bytes mended = data;
        std::copy(header.begin(), header.end(), mended.begin());
        std::optional<Contents> contents;
        try {
            contents = TakeJournal::read(mended, sessionID_, vault);
        } catch (const TakeJournalError&) {
        }
        std::fill(mended.begin(), mended.end(), std::uint8_t{0});
        if (!contents || !contents->take)
            throw;
        return {std::move(*contents), true};
    }
}

bool TakeJournal::Claimed::remove() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        return false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    return true;
}

bool TakeJournal::Claimed::setAside(const std::filesystem::path& folder) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        return false;
    ::chmod(folder.c_str(), 0700);
    const std::string name = path_.filename().string();
    const std::string stem = name.substr(0, name.size() - fileSuffix.size());
    // Linked under a free name first: a file set aside earlier under the same name stays.
    for (int copy = 1; copy < 1000; ++copy) {
        const std::filesystem::path target =
            folder / (copy == 1 ? name : stem + " (" + std::to_string(copy) + ")" + std::string(fileSuffix));
        if (::link(path_.c_str(), target.c_str()) == 0)
            return remove();
        if (errno != EEXIST)
            return false;
    }
    return false;
}

std::size_t TakeJournal::openLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 64;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 8), 1, 64);
}

std::vector<TakeJournal::Unclaimed> TakeJournal::claimAbandoned(const std::filesystem::path& folder,
                                                                const std::function<void(Claimed&)>& settle) {
    std::vector<Unclaimed> unclaimed;
    struct Candidate {
        std::filesystem::path path;
        Uuid id;
        bool unfinished = false;
    };
    // Named first, opened later a few at a time: listing holds one descriptor, the folder's.
    std::vector<Candidate> candidates;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const bool unfinished = name.ends_with(std::string(fileSuffix) + std::string(unfinishedSuffix));
        if (!unfinished && !name.ends_with(fileSuffix))
            continue;
        const std::optional<Uuid> id = Uuid::parse(name.substr(0, name.find('.')));
        if (!id)
            continue;
        candidates.push_back({entries->path(), *id, unfinished});
    }
    if (error && error != std::errc::no_such_file_or_directory)
        unclaimed.push_back({folder.filename().string(), "the folder could not be read: " + error.message()});

    const std::size_t limit = openLimit();
    for (int round = 0; round < 2 && !candidates.empty(); ++round) {
        std::vector<Candidate> again;
        for (std::size_t from = 0; from < candidates.size(); from += limit) {
            std::vector<Claimed> batch;
            for (std::size_t i = from; i < std::min(candidates.size(), from + limit); ++i) {
                Candidate& candidate = candidates[i];
                const std::string name = candidate.path.filename().string();
                int fd = -1;
                do
                    fd = ::open(candidate.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                while (fd < 0 && errno == EINTR);
                if (fd < 0) {
                    const int failure = errno;
                    if (failure == ENOENT)
                        continue; // settled by another copy meanwhile
                    if ((failure == EMFILE || failure == ENFILE) && round == 0)
                        again.push_back(std::move(candidate));
                    else
                        unclaimed.push_back({name, "it could not be opened: " + errnoText(failure)});
                    continue;
                }
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    const int failure = errno;
                    ::close(fd);
                    if (failure != EWOULDBLOCK) // otherwise its writer still lives
                        unclaimed.push_back({name, "it could not be locked: " + errnoText(failure)});
                    continue;
                }
                if (candidate.unfinished) {
                    // Died before it was named: it holds no more than its header.
                    ::unlink(candidate.path.c_str());
                    ::close(fd);
                    continue;
                }
                batch.emplace_back(std::move(candidate.path), candidate.id, fd);
            }
            for (Claimed& claimed : batch)
                settle(claimed);
        }
        candidates = std::move(again);
    }
    return unclaimed;
}

} // namespace tolvane
