#include "base/Text.h"

#include "base/Error.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

namespace tolvane::text {

namespace {

void check(UErrorCode status, const char* operation) {
    if (U_FAILURE(status))
        throw Error(std::string("Text processing failed: ") + operation + " (" + u_errorName(status) + ")");
}

icu::StringPiece piece(std::string_view utf8) {
    // ICU measures strings in int32_t; nothing we handle comes near that.
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX))
        throw Error("Text processing failed: the text is too long");
    return icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()));
}

bool isAscii(char byte) {
    return static_cast<unsigned char>(byte) < 0x80;
}
bool isContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Skips plain ASCII a word at a time: most dictated text is nothing else.
std::size_t asciiRunEnd(std::string_view bytes, std::size_t at) {
    std::uint64_t word;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::memcpy(&word, bytes.data() + at, 8);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (at < bytes.size() && isAscii(bytes[at]))
        ++at;
    return at;
}

bool isAllAscii(std::string_view bytes) {
    return asciiRunEnd(bytes, 0) == bytes.size();
}

// One UTF-8 sequence starting at `at`. An ill-formed one reports the length of its maximal
// subpart (at least one byte), which is exactly what one U+FFFD replaces, as ICU does.
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence sequenceAt(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return {1, true};
    std::size_t trailing = 0;
    unsigned char low = 0x80, high = 0xBF; // bounds of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k <= trailing; ++k) {
        if (at + k >= bytes.size())
            return {k, false};
        const auto byte = static_cast<unsigned char>(bytes[at + k]);
        if (byte < low || byte > high)
            return {k, false};
        low = 0x80;
        high = 0xBF;
    }
    return {trailing + 1, true};
}

std::size_t sequenceLength(char leadByte) {
    const auto lead = static_cast<unsigned char>(leadByte);
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

std::size_t utf16Units(char leadByte) {
    return static_cast<unsigned char>(leadByte) >= 0xF0 ? 2 : 1;
}

// Decodes the code point at `at` of well-formed UTF-8.
char32_t decodeAt(std::string_view utf8, std::size_t at, std::size_t& length) {
    length = sequenceLength(utf8[at]);
    char32_t c = static_cast<unsigned char>(utf8[at]) & (length == 1 ? 0x7F : 0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3F);
    return c;
}

// Text every helper below can trust: the input itself when well formed, otherwise its repair
// kept in `storage`, so outside data can never make ICU or our decoding misbehave.
std::string_view wellFormed(std::string_view input, std::string& storage) {
    if (isValidUtf8(input))
        return input;
    storage = repairedUtf8(input);
    return storage;
}

// ICU segments UTF-16 markedly faster than UTF-8 text, so each stretch is converted first and
// boundaries are mapped back to byte offsets. Break iterators are costly to build and not
// thread-safe: each thread keeps one, and a helper called from a forEachGrapheme visitor on the
// same thread gets a copy so the outer walk is not disturbed.
class ClusterIterator {
public:
    ClusterIterator() {
        struct Cached {
            std::unique_ptr<icu::BreakIterator> iterator;
            std::u16string buffer;
            bool busy = false;
        };
        thread_local Cached cached;
        if (!cached.iterator) {
            UErrorCode status = U_ZERO_ERROR;
            cached.iterator.reset(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            check(status, "creating the character break iterator");
        }
        if (cached.busy) {
            owned_.reset(cached.iterator->clone());
            if (!owned_)
                check(U_MEMORY_ALLOCATION_ERROR, "copying the character break iterator");
            iterator_ = owned_.get();
            buffer_ = &ownedBuffer_;
        } else {
            busy_ = &cached.busy;
            cached.busy = true;
            iterator_ = cached.iterator.get();
            buffer_ = &cached.buffer;
        }
    }
    ~ClusterIterator() {
        // One huge text must not keep its copy alive for the rest of the thread.
        if (buffer_->capacity() > 65536)
            std::u16string().swap(*buffer_);
        if (busy_)
            *busy_ = false;
    }
    ClusterIterator(const ClusterIterator&) = delete;
    ClusterIterator& operator=(const ClusterIterator&) = delete;

    // `utf8` is well formed and must outlive the iteration; offsets are its byte offsets.
    void setText(std::string_view utf8) {
        utf8_ = utf8;
        buffer_->resize(utf8.size());
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(buffer_->data(), piece(utf8).length(), &length, utf8.data(), piece(utf8).length(),
                      &status);
        check(status, "converting text");
        UText text = UTEXT_INITIALIZER;
        utext_openUChars(&text, buffer_->data(), length, &status);
        // The iterator keeps a shallow copy of the UText, which refers to our buffer.
        iterator_->setText(&text, status);
        utext_close(&text);
        check(status, "setting break iterator text");
        iterator_->first();
        rewind();
    }
    std::size_t next() {
        const int32_t boundary = iterator_->next();
        return boundary == icu::BreakIterator::DONE ? std::string_view::npos : byteOffset(boundary);
    }
    // The last cluster boundary at or before `offset`, which must be a code point boundary.
    std::size_t boundaryAtOrBefore(std::size_t offset) {
        int32_t units = 0;
        for (std::size_t at = 0; at < offset; at += sequenceLength(utf8_[at]))
            units += static_cast<int32_t>(utf16Units(utf8_[at]));
        rewind();
        if (iterator_->isBoundary(units))
            return offset;
        const int32_t boundary = iterator_->preceding(units);
        return boundary == icu::BreakIterator::DONE ? 0 : byteOffset(boundary);
    }

private:
    void rewind() {
        byte_ = 0;
        unit_ = 0;
    }
    // Boundaries are asked for in increasing order between rewinds, so one forward cursor does.
    std::size_t byteOffset(int32_t unit) {
        while (unit_ < unit) {
            unit_ += static_cast<int32_t>(utf16Units(utf8_[byte_]));
            byte_ += sequenceLength(utf8_[byte_]);
        }
        return byte_;
    }

    std::unique_ptr<icu::BreakIterator> owned_;
    std::u16string ownedBuffer_;
    icu::BreakIterator* iterator_ = nullptr;
    std::u16string* buffer_ = nullptr;
    bool* busy_ = nullptr;
    std::string_view utf8_;
    std::size_t byte_ = 0;
    int32_t unit_ = 0;
};

bool isAsciiBreak(std::string_view utf8, std::size_t at) {
    // No grapheme rule joins two ASCII characters except CR LF, and none looks past an ASCII
    // character, so such a boundary splits the text into stretches ICU can segment alone.
    return isAscii(utf8[at - 1]) && isAscii(utf8[at]) && !(utf8[at - 1] == '\r' && utf8[at] == '\n');
}

std::size_t nextAsciiBreak(std::string_view utf8, std::size_t after) {
    std::size_t at = after + 1;
    while (at < utf8.size() && !isAsciiBreak(utf8, at))
        ++at;
    return std::min(at, utf8.size());
}

// Handing ICU a new text costs about as much as segmenting a dozen characters, so stretches
// this close together are segmented in one go.
constexpr std::size_t joinDistance = 32;

// Calls visit(begin, end) for each cluster of well-formed text until it returns false. Plain
// ASCII, the bulk of dictated text, is cut without ICU.
template <typename Visit> void walkClusters(std::string_view utf8, Visit&& visit) {
    std::optional<ClusterIterator> icu;
    const std::size_t size = utf8.size();
    std::size_t at = 0;
    while (at < size) {
        if (isAscii(utf8[at]) && (at + 1 == size || isAscii(utf8[at + 1]))) {
            const std::size_t length = (at + 1 < size && utf8[at] == '\r' && utf8[at + 1] == '\n') ? 2 : 1;
            if (!visit(at, at + length))
                return;
            at += length;
            continue;
        }
        std::size_t end = nextAsciiBreak(utf8, at);
        for (;;) {
            const std::size_t reach = std::min(size, end + joinDistance);
            std::size_t probe = end;
            while (probe < reach && isAscii(utf8[probe]))
                ++probe;
            if (probe == reach)
                break;
            end = nextAsciiBreak(utf8, probe);
        }
        if (!icu)
            icu.emplace();
        icu->setText(utf8.substr(at, end - at));
        std::size_t begin = 0;
        for (std::size_t boundary = icu->next(); boundary != std::string_view::npos; boundary = icu->next()) {
            if (!visit(at + begin, at + boundary))
                return;
            begin = boundary;
        }
        at = end;
    }
}

// The longest prefix of whole clusters ending at or before `offset`, a code point boundary.
std::string prefixOfWholeClusters(std::string_view utf8, std::size_t offset) {
    if (offset == 0)
        return {};
    if (offset >= utf8.size())
        return std::string(utf8);
    if (isAsciiBreak(utf8, offset))
        return std::string(utf8.substr(0, offset));
    // Only the stretch between the ASCII breaks around the cut matters.
    std::size_t begin = offset - 1;
    while (begin > 0 && !isAsciiBreak(utf8, begin))
        --begin;
    const std::size_t end = nextAsciiBreak(utf8, offset);
    ClusterIterator iterator;
    iterator.setText(utf8.substr(begin, end - begin));
    return std::string(utf8.substr(0, begin + iterator.boundaryAtOrBefore(offset - begin)));
}

std::string normalized(std::string_view utf8, bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form =
        composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    check(status, "loading normalization data");
    std::string result;
    result.reserve(utf8.size());
    icu::StringByteSink<std::string> sink(&result);
    form->normalizeUTF8(0, piece(utf8), sink, nullptr, status);
    check(status, "normalizing text");
    return result;
}

enum class CaseMapping { lower, upper, fold };

std::string mappedCase(std::string_view input, CaseMapping mapping) {
    std::string storage;
    const std::string_view utf8 = wellFormed(input, storage);
    if (isAllAscii(utf8)) {
        std::string result(utf8);
        for (char& c : result) {
            if (mapping == CaseMapping::upper && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (mapping != CaseMapping::upper && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return result;
    }
    std::string result;
    result.reserve(utf8.size());
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    // "" names the root locale; the process default might be Turkish.
    switch (mapping) {
    case CaseMapping::lower:
        icu::CaseMap::utf8ToLower("", 0, piece(utf8), sink, nullptr, status);
        break;
    case CaseMapping::upper:
        icu::CaseMap::utf8ToUpper("", 0, piece(utf8), sink, nullptr, status);
        break;
    case CaseMapping::fold:
        icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece(utf8), sink, nullptr, status);
        break;
    }
    check(status, "mapping case");
    return result;
}

} // namespace

icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(piece(utf8));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t at = asciiRunEnd(bytes, 0); at < bytes.size(); at = asciiRunEnd(bytes, at)) {
        const Sequence sequence = sequenceAt(bytes, at);
        if (!sequence.valid)
            return false;
        at += sequence.length;
    }
    return true;
}

std::string repairedUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string result;
    result.reserve(bytes.size() + 8);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Sequence sequence = sequenceAt(bytes, at);
        if (sequence.valid)
            result.append(bytes.substr(at, sequence.length));
        else
            result.append("\xEF\xBF\xBD");
        at += sequence.length;
    }
    return result;
}

std::size_t graphemeCount(std::string_view utf8) {
    // In ASCII every character is a cluster of its own except a line feed after a carriage
    // return, which joins it; the break iterator is many times slower than counting.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::size_t joined = 0;
        for (std::size_t at = 1; at < utf8.size(); ++at)
            if (utf8[at] == '\n' && utf8[at - 1] == '\r')
                ++joined;
        return utf8.size() - joined;
    }
    std::string storage;
    std::size_t count = 0;
    walkClusters(wellFormed(utf8, storage), [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::vector<std::string> graphemes(std::string_view utf8) {
    std::vector<std::string> result;
    forEachGrapheme(utf8, [&](std::string_view cluster) {
        result.emplace_back(cluster);
        return true;
    });
    return result;
}

void forEachGrapheme(std::string_view utf8, const std::function<bool(std::string_view)>& visit) {
    std::string storage;
    const std::string_view view = wellFormed(utf8, storage);
    walkClusters(view,
                 [&](std::size_t begin, std::size_t end) { return visit(view.substr(begin, end - begin)); });
}

std::size_t utf16Count(std::string_view utf8) {
    std::string storage;
    std::size_t count = 0;
    for (char byte : wellFormed(utf8, storage))
        if (!isContinuation(byte))
            count += utf16Units(byte);
    return count;
}

std::string truncatedToUTF16Count(std::string_view utf8, std::size_t limit) {
    std::string storage;
    const std::string_view view = wellFormed(utf8, storage);
    std::size_t units = 0;
    std::size_t at = 0;
    for (; at < view.size(); ++at) {
        if (isContinuation(view[at]))
            continue;
        units += utf16Units(view[at]);
        if (units > limit)
            break;
    }
    return prefixOfWholeClusters(view, at);
}

std::string truncatedToUTF8Count(std::string_view utf8, std::size_t limit) {
    std::string storage;
    const std::string_view view = wellFormed(utf8, storage);
    if (limit >= view.size())
        return std::string(view);
    std::size_t at = limit;
    while (at > 0 && isContinuation(view[at]))
        --at;
    return prefixOfWholeClusters(view, at);
}

std::string truncatedToGraphemeCount(std::string_view utf8, std::size_t limit) {
    std::string storage;
    const std::string_view view = wellFormed(utf8, storage);
    std::size_t count = 0;
    std::size_t cut = 0;
    if (limit > 0) {
        walkClusters(view, [&](std::size_t, std::size_t end) {
            cut = end;
            return ++count < limit;
        });
    }
    return std::string(view.substr(0, cut));
}

std::string nfc(std::string_view utf8) {
    std::string storage;
    const std::string_view view = wellFormed(utf8, storage);
    return isAllAscii(view) ? std::string(view) : normalized(view, true);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    return a == b || nfc(a) == nfc(b);
}

std::size_t canonicalHash(std::string_view utf8) {
    return std::hash<std::string>{}(nfc(utf8));
}

std::string trimmed(std::string_view utf8) {
    std::string storage;
    const std::string_view view = wellFormed(utf8, storage);
    std::size_t begin = 0;
    while (begin < view.size()) {
        std::size_t length = 0;
        if (!isWhitespace(decodeAt(view, begin, length)))
            break;
        begin += length;
    }
    std::size_t end = view.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && isContinuation(view[start]))
            --start;
        std::size_t length = 0;
        if (!isWhitespace(decodeAt(view, start, length)))
            break;
        end = start;
    }
    return std::string(view.substr(begin, end - begin));
}

std::vector<std::string> splitOnWhitespace(std::string_view utf8) {
    std::string storage;
    const std::string_view view = wellFormed(utf8, storage);
    std::vector<std::string> pieces;
    std::size_t pieceStart = std::string_view::npos;
    std::size_t at = 0;
    while (at < view.size()) {
        std::size_t length = 0;
        const bool space = isWhitespace(decodeAt(view, at, length));
        if (space && pieceStart != std::string_view::npos) {
            pieces.emplace_back(view.substr(pieceStart, at - pieceStart));
            pieceStart = std::string_view::npos;
        } else if (!space && pieceStart == std::string_view::npos) {
            pieceStart = at;
        }
        at += length;
    }
    if (pieceStart != std::string_view::npos)
        pieces.emplace_back(view.substr(pieceStart));
    return pieces;
}

bool isWhitespace(char32_t c) {
    if (c < 0x80)
        return c == ' ' || (c >= '\t' && c <= '\r');
    return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string lowercased(std::string_view utf8) {
    return mappedCase(utf8, CaseMapping::lower);
}

std::string uppercased(std::string_view utf8) {
    return mappedCase(utf8, CaseMapping::upper);
}

std::string caseFolded(std::string_view utf8) {
    return mappedCase(utf8, CaseMapping::fold);
}

std::string diacriticFolded(std::string_view utf8) {
    std::string storage;
    const std::string_view view = wellFormed(utf8, storage);
    if (isAllAscii(view))
        return std::string(view);
    const std::string decomposed = normalized(view, false);
    std::string kept;
    kept.reserve(decomposed.size());
    for (std::size_t at = 0; at < decomposed.size();) {
        // ASCII holds no marks, and most of a text is ASCII: its runs are kept whole.
        if (const std::size_t runEnd = asciiRunEnd(decomposed, at); runEnd > at) {
            kept.append(decomposed, at, runEnd - at);
            at = runEnd;
            continue;
        }
        std::size_t length = 0;
        const char32_t c = decodeAt(decomposed, at, length);
        if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK)
            kept.append(decomposed, at, length);
        at += length;
    }
    return normalized(kept, true);
}

} // namespace tolvane::text
