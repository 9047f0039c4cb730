// Reading a take journal: outside input, any bytes at all, from a process that may have died
// at any byte of it.
#include "storage/TakeJournalReader.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "storage/AesGcm.h"
#include "storage/CryptoError.h"
#include "storage/TakeJournalFormat.h"

namespace tolvane {

using namespace takejournal;

namespace {

enum class Header { good, otherTake, otherVersion, damaged };

// Every version's first line has one length: its version is one digit.
const std::size_t headerSize = headerFor(Uuid{}).size();

Header parseHeader(std::string_view text, const Uuid& expected) {
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd + 1 != headerSize || text.substr(0, magic.size()) != magic)
        return Header::damaged;
    const std::string_view rest = text.substr(magic.size(), lineEnd - magic.size());
    const std::size_t space = rest.find(' ');
    if (space != 1 || rest[0] < '0' || rest[0] > '9')
        return Header::damaged;
    const std::optional<Uuid> id = Uuid::parse(rest.substr(space + 1));
    if (!id)
        return Header::damaged;
    if (rest[0] != '1' && rest[0] != '2')
        return Header::otherVersion;
    return *id == expected ? Header::good : Header::otherTake;
}

std::optional<std::uint64_t> countField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint64_t>();
}

} // namespace


namespace {

// The bytes of a journal already in memory (tests, the fuzzer).
class SpanSource final : public TakeJournalReader::Source {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Bytes readAt(std::uint64_t offset, std::size_t count) const override {
        if (offset >= bytes_.size())
            return {};
        const auto piece = bytes_.subspan(static_cast<std::size_t>(offset),
                                          std::min<std::size_t>(count, bytes_.size() - static_cast<std::size_t>(offset)));
        return Bytes(piece.begin(), piece.end());
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// What the reader holds of a journal: the bytes from the earliest it may still ask for to the
// furthest it asked for, read forward and once. The reader only moves on: it says how far back
// it may still look (`forget`), and a piece it asks for past what is held is read after it,
// never from the piece's own start again. Asking for bytes already forgotten reads them
// again, which the reader never does; that keeps every byte of a file read once, whatever
// its damage, where reloading a chunk's limit at each place a chunk was tried read a damaged
// file hundreds of times over.
class Window {
public:
    explicit Window(const TakeJournalReader::Source& source) : source_(source), size_(source.size()) {}
    std::uint64_t size() const { return size_; }
    // Nothing before `offset` is asked for from now on.
    void forget(std::uint64_t offset) { floor_ = std::max(floor_, offset); }
    // `count` bytes from `offset`, fewer only at the file's end (or where it ends sooner than its
    // size said); `count` is at most a chunk's limit.
    std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t count) {
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, offset < size_ ? size_ - offset : 0));
        if (offset < start_) {
            held_.clear();
            start_ = offset;
        }
        const std::uint64_t wanted = offset + count;
        if (wanted > start_ + held_.size() && !ended_) {
            // What is forgotten goes first; what stays is never more than the piece the reader
            // still looks at, so moving it costs no more than the reading after it.
            const std::uint64_t keepFrom = std::max(start_, std::min(floor_, offset));
            if (keepFrom >= start_ + held_.size()) {
                held_.clear();
                start_ = keepFrom;
            } else {
                held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keepFrom - start_));
                start_ = keepFrom;
            }
            // Read on a step at a time, so a scan does not move what it holds at each place tried.
            const std::uint64_t until = std::min(size_, std::max(wanted, start_ + held_.size() + readStep));
            while (start_ + held_.size() < until) {
                const std::uint64_t from = start_ + held_.size();
                const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(until - from, TakeJournalReader::chunkLimit));
                const Bytes more = source_.readAt(from, piece);
                held_.insert(held_.end(), more.begin(), more.end());
                if (more.size() < piece) {
                    // The file is shorter than its size said: it ends here.
                    ended_ = true;
                    break;
                }
            }
        }
        if (offset >= start_ + held_.size())
            return {};
        const auto from = static_cast<std::size_t>(offset - start_);
        return std::span<const std::uint8_t>(held_).subspan(from, std::min(count, held_.size() - from));
    }

private:
    static constexpr std::uint64_t readStep = 1u << 20;
    const TakeJournalReader::Source& source_;
    std::uint64_t size_;
    std::uint64_t start_ = 0;
    std::uint64_t floor_ = 0;
    bool ended_ = false;
    Bytes held_;
};

// A piece shorter than a length (a file that ended sooner than its size said) reads as none.
std::uint32_t lengthAt(std::span<const std::uint8_t> bytes) {
    std::uint32_t length = 0;
    if (bytes.size() < 4)
        return 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(bytes[static_cast<std::size_t>(i)]) << (8 * i);
    return length;
}

// A full chunk of audio as it is sealed and framed.
constexpr std::uint64_t audioBlobSize = TakeJournal::audioChunkBytes + aesgcm::overhead;
constexpr double audioChunkSeconds = static_cast<double>(TakeJournal::audioChunkBytes) /
                                     TakeJournal::audioBytesPerSecond;
// Past damage, a length is tried only where a chunk of ours could have it: a whole chunk of
// audio, or anything up to this (a shorter last piece of audio, the take, its text, its end).
// Trying every length a chunk may have would open megabytes at each offset of a damaged file.
constexpr std::uint32_t smallChunkLimit = 64u << 10;
// How much of a damaged file is scanned at once for a place a chunk could start.
constexpr std::size_t scanStep = 64u << 10;

} // namespace

TakeJournalContents TakeJournalReader::read(std::span<const std::uint8_t> bytes, const Uuid& expected,
                                            const CryptoVault& vault) {
    return read(SpanSource(bytes), expected, vault);
}

TakeJournalContents TakeJournalReader::read(const Source& source, const Uuid& expected, const CryptoVault& vault) {
    Window window(source);
    const std::uint64_t size = window.size();
    const Header header = parseHeader(asText(window.at(0, 128)), expected);
    // A future version with a whole first line is left for the build that wrote it.
    if (header == Header::otherVersion)
        throw TakeJournalError("The take journal is of a version this build does not read.");

    TakeJournalContents contents;
    using Kept = TakeJournalContents::Kept;
    using Gap = TakeJournalContents::Gap;
    using Take = TakeJournal::Take;
    using Text = TakeJournal::Text;
    using Road = TakeJournal::Road;
    contents.sessionID = expected;
    std::uint64_t recordedBytes = 0;
    bool recordedKnown = false;
    bool anyOpened = false;

    struct Opened {
        Bytes plaintext;
        bool audio = false;
        std::uint32_t length = 0;
    };
    // The chunk at `at` as the take's chunk `index`, when it is one.
    const auto openAt = [&](std::uint64_t at, std::uint32_t length, std::uint32_t index,
                            bool audioOnly) -> std::optional<Opened> {
        const auto blob = window.at(at + 4, length);
        if (blob.size() < length)
            return std::nullopt;
        for (const bool audio : {true, false}) {
            if ((audio && index == 0) || (!audio && audioOnly))
                continue;
            try {
                return Opened{vault.open(blob, audio ? Purpose::recoveryAudio : Purpose::transcript,
                                         associatedData(expected, index, audio)),
                              audio, length};
            } catch (const CryptoError&) {
            }
        }
        return std::nullopt;
    };
    // Past damage at `from` (where chunk `index` was expected): the first offset at or after
    // `from` where a chunk of this take opens in a place at or after `index`, and which. The
    // places tried at each offset are the next ones and those a run of whole audio chunks
    // would put there.
    struct Found {
        std::uint64_t at = 0;
        std::uint32_t index = 0;
        Opened chunk;
    };
    // What the searches past damage may open in all, linear in the file's size: far more than
    // any damage from a disk or a cut asks for (about ten times the bytes searched), yet a file
    // made of what looks like our framing at every offset (raw audio, say) is not searched
    // for hours.
    const std::uint64_t searchLimit = 32 * size + (4u << 20);
    std::uint64_t searched = 0;
    const auto resync = [&](std::uint64_t from, std::uint32_t index) -> std::optional<Found> {
        // Whether a chunk of this take opens at `at` with `length` in a place it may have.
        const auto tryAt = [&](std::uint64_t at, std::uint32_t length) -> std::optional<Found> {
            const bool wholeAudio = length == audioBlobSize;
            const auto guess = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(index + (at - from) / (4 + audioBlobSize), UINT32_MAX - 2));
            const std::uint32_t tried[5] = {index, index + 1, guess > 0 ? guess - 1 : 0, guess, guess + 1};
            for (std::size_t i = 0; i < std::size(tried); ++i) {
                const std::uint32_t place = tried[i];
                if (place < index || std::find(tried, tried + i, place) != tried + i)
                    continue;
                // A chunk that failed at `from` in its place is not tried there again.
                if (at == from && place == index)
                    continue;
                // Both keys' worth is counted, whichever is tried.
                searched += 2 * std::uint64_t{length};
                if (searched > searchLimit) {
                    contents.searchStopped = true;
                    return std::nullopt;
                }
                if (std::optional<Opened> chunk = openAt(at, length, place, wholeAudio))
                    return Found{at, place, std::move(*chunk)};
            }
            return std::nullopt;
        };
        std::uint64_t at = from;
        while (at + 4 + aesgcm::overhead <= size) {
            // Scanned a piece at a time; a try may move what the window holds, and the scan then
            // goes on from the next offset.
            window.forget(at);
            const auto view = window.at(at, scanStep);
            if (view.size() < 4)
                break;
            std::size_t i = 0;
            const std::uint8_t* const bytes = view.data();
            for (; i + 4 <= view.size(); ++i) {
                // The common case first, cheaply: no length of ours has its top bytes set.
                if (bytes[i + 3] != 0 || bytes[i + 2] > (smallChunkLimit >> 16))
                    continue;
                const std::uint32_t length = static_cast<std::uint32_t>(bytes[i]) |
                                             static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                             static_cast<std::uint32_t>(bytes[i + 2]) << 16;
                if (length < aesgcm::overhead || (length != audioBlobSize && length > smallChunkLimit) ||
                    at + i + 4 + length > size)
                    continue;
                if (std::optional<Found> found = tryAt(at + i, length))
                    return found;
                if (contents.searchStopped)
                    return std::nullopt;
                ++i;
                break;
            }
            at += i;
        }
        return std::nullopt;
    };

    // A first line that is damaged, or names another take, is passed over: the chunks open only
    // as the take the file is named for, so what opens is that take's (a changed letter of its
    // id), and a copy of another take's journal opens nothing.
    std::uint64_t position = headerSize;
    std::uint32_t index = 0;
    while (position < size) {
        window.forget(position);
        const std::string at = "chunk " + std::to_string(index);
        if (contents.endMarked) {
            contents.damage = contents.damage.value_or(at + " follows the sealed end");
            contents.bytesPastDamage = size - position;
            break;
        }
        // What this chunk is, or why it is not one.
        std::optional<Opened> chunk;
        std::optional<std::string> broken;
        // Where what it lost ends, when nothing opens after it: the file's end for a chunk cut short.
        std::uint64_t pastIt = size;
        // The file ends inside this chunk.
        bool cutHere = false;
        if (size - position < 4) {
            broken = at + " is cut short";
            cutHere = true;
        } else {
            const std::uint32_t length = lengthAt(window.at(position, 4));
            if (length < aesgcm::overhead || length > largestChunk) {
                broken = at + " has an impossible length";
                pastIt = position + 4;
            } else if (size - position - 4 < length) {
                broken = at + " is cut short";
                cutHere = true;
            } else if (!(chunk = openAt(position, length, index, false))) {
                broken = at + " does not open in its place: damaged, moved or from another take";
                pastIt = position + 4 + length;
            }
        }
        if (broken) {
            if (!contents.damage)
                contents.damage = broken;
            std::optional<Found> found = resync(position, index);
            if (!found) {
                // Nothing of this take opens past it: what is lost with it is counted from
                // the end of the damaged chunk (nothing when the file was cut there).
                contents.bytesPastDamage = size - std::min(size, pastIt);
                contents.endCut = cutHere;
                break;
            }
            // Bytes put before a chunk that opens whole in its place lose nothing.
            if (found->index > index) {
                Gap gap;
                gap.afterSeconds = contents.keptSeconds();
                gap.chunksLost = found->index - index;
                // Told by the places the lost chunks had, each 150 ms of audio but the take's own
                // first chunk, which holds none: the room they took says nothing of a chunk
                // removed whole, or of bytes put in their place.
                gap.lostSeconds = static_cast<double>(gap.chunksLost - (index == 0 ? 1 : 0)) * audioChunkSeconds;
                contents.gaps.push_back(gap);
            }
            position = found->at;
            index = found->index;
            chunk = std::move(found->chunk);
        }
        position += 4 + chunk->length;
        const std::string here = "chunk " + std::to_string(index);
        ++index;
        anyOpened = true;
        if (chunk->audio) {
            contents.audio.insert(contents.audio.end(), chunk->plaintext.begin(), chunk->plaintext.end());
            ++contents.chunksKept;
            continue;
        }
        Bytes& sealed = chunk->plaintext;
        if (sealed.empty()) {
            contents.damage = contents.damage.value_or(here + " is empty");
            contents.bytesPastDamage = size - position;
            break;
        }
        const auto kind = static_cast<Kind>(sealed.front());
        const nlohmann::json json = nlohmann::json::parse(sealed.begin() + 1, sealed.end(), nullptr, false);
        std::fill(sealed.begin(), sealed.end(), std::uint8_t{0});
        const bool first = index == 1;
        // Sealed by our own key in its own place, yet not what a writer of ours puts there:
        // nothing after it is believed.
        std::optional<std::string> wrong;
        if (json.is_discarded() || !json.is_object() || (kind == Kind::take) != first) {
            wrong = here + " is not what its place holds";
        } else if (kind == Kind::take) {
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
                wrong = here + " holds no text";
            } else {
                written.finalText = std::move(*finalText);
                written.rawText = stringField(json, "rawText").value_or(written.finalText);
                written.road = *road;
                written.targetBundleIdentifier = stringField(json, "targetBundleIdentifier");
                contents.text = std::move(written);
                contents.landing.reset();
            }
        } else if (kind == Kind::landing) {
            std::optional<InsertionOutcome> outcome = enumField<InsertionOutcome>(json, "outcome");
            if (!outcome || !contents.text)
                wrong = here + " tells a landing of no text";
            else
                contents.landing = outcome;
        } else if (kind == Kind::stopped || kind == Kind::end) {
            const std::optional<std::uint64_t> given = countField(json, "audioBytes");
            if (!given) {
                wrong = here + " tells the recording's length wrongly";
            } else {
                recordedKnown = true;
                recordedBytes = std::max(recordedBytes, *given);
                if (kind == Kind::stopped)
                    contents.stoppedShort = stringField(json, "why").value_or("its writer stopped");
                else
                    contents.endMarked = true;
            }
        } else {
            wrong = here + " is of a kind this build does not know";
        }
        if (wrong) {
            contents.damage = contents.damage.value_or(*wrong);
            contents.bytesPastDamage = size - position;
            break;
        }
        ++contents.chunksKept;
    }
    if (recordedKnown)
        contents.recordedSeconds = static_cast<double>(recordedBytes) / TakeJournal::audioBytesPerSecond;
    if (!anyOpened) {
        // Not one chunk opened as this take: a first line that was no journal's either is not one.
        if (header == Header::otherTake)
            throw TakeJournalError("The take journal names another take than its file does.");
        if (header != Header::good)
            throw TakeJournalError("The file is not a take journal.");
        contents.kept = Kept::nothing;
        contents.damage = contents.damage.value_or("it holds no chunk: its process ended as it began");
    } else if (contents.damage) {
        contents.kept = Kept::damaged;
    } else if (!contents.endMarked || recordedBytes > contents.audio.size()) {
        contents.kept = Kept::cutShort;
    } else {
        contents.kept = Kept::whole;
    }
    contents.headerDamaged = header != Header::good;
    return contents;
}

} // namespace tolvane
