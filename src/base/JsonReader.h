#pragma once

// The codec's quick reader: decodes a described record straight from its text, without
// building a document tree, for the plain documents the program writes itself (ASCII
// strings without escapes, numbers a double carries exactly). Whatever it does not take in
// stride (an escape, a non-ASCII byte, an exact decimal, a malformed or mistyped value, a
// type with its own Codec) makes it give up, and decodeFromString reads the text again
// through parse() and decode(); so every result and every error is the generic path's.
// Leaves are decoded by that same path from a one-value node, so their rules are shared.

#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/Json.h"

namespace tolvane::json::detail {

class QuickReader {
public:
    explicit QuickReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    void skipSpace() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            ++at_;
    }
    bool atEnd() {
        skipSpace();
        return at_ == end_;
    }
    // Consumes `c` (after white space) when it is next.
    bool take(char c) {
        skipSpace();
        if (at_ != end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool peekIs(char c) {
        skipSpace();
        return at_ != end_ && *at_ == c;
    }
    bool literal(std::string_view word) {
        skipSpace();
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    // A string of printable ASCII without escapes; anything else is left to the generic path.
    bool string(std::string_view& out) {
        if (!take('"'))
            return false;
        const char* start = at_;
        while (at_ != end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(at_ - start));
                ++at_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
            ++at_;
        }
        return false;
    }

    // A number in JSON's grammar, as the one-value node nlohmann's parser would make of it.
    bool number(Value& out) {
        skipSpace();
        const char* start = at_;
        if (at_ != end_ && *at_ == '-')
            ++at_;
        if (at_ == end_ || *at_ < '0' || *at_ > '9')
            return false;
        if (*at_ == '0')
            ++at_;
        else
            skipDigits();
        bool whole = true;
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            if (!skipDigits())
                return false;
            whole = false;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E'))
            return false; // rare in documents written here; the generic path weighs the exponent
        const std::string_view text(start, static_cast<std::size_t>(at_ - start));
        if (whole) {
            if (text.front() == '-') {
                std::int64_t v = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (ec != std::errc() || end != text.data() + text.size())
                    return false;
                out = Value(v);
            } else {
                std::uint64_t v = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (ec != std::errc() || end != text.data() + text.size())
                    return false;
                out = Value(v);
            }
            return true;
        }
        if (!roundTripsThroughDouble(text))
            return false;
        double v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size())
            return false;
        out = Value(v);
        return true;
    }

    // Any value, checked and dropped: an unknown key's.
    bool skipValue(int depth = 0) {
        if (depth > 64)
            return false;
        skipSpace();
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '"': {
            std::string_view ignored;
            return string(ignored);
        }
        case '{': {
            ++at_;
            if (take('}'))
                return true;
            do {
                std::string_view ignored;
                if (!string(ignored) || !take(':') || !skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take('}');
        }
        case '[': {
            ++at_;
            if (take(']'))
                return true;
            do {
                if (!skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            Value ignored;
            return number(ignored);
        }
        }
    }

    // Nesting taken on by records and arrays; a document deeper than any written here is
    // left to the generic path rather than recursed into.
    bool enter() { return ++depth_ <= 64; }
    void leave() { --depth_; }

private:
    bool skipDigits() {
        const char* start = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9')
            ++at_;
        return at_ != start;
    }

    const char* at_;
    const char* end_;
    int depth_ = 0;
};

class NestingScope {
public:
    explicit NestingScope(QuickReader& reader) : reader_(reader), allowed_(reader.enter()) {}
    ~NestingScope() { reader_.leave(); }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
    bool allowed() const { return allowed_; }

private:
    QuickReader& reader_;
    bool allowed_;
};

template <class T> bool readQuick(QuickReader& reader, const Options& options, T& out);

inline const std::string& emptyPathText() {
    static const std::string empty;
    return empty;
}

// A leaf through the generic decoder, from the node parse() would have made.
template <class T> bool decodeLeaf(const Value& node, const Options& options, T& out) {
    try {
        out = decodeAt<T>(node, options, Path(emptyPathText()));
        return true;
    } catch (const JsonError&) {
        return false;
    }
}

template <class T> bool readRecord(QuickReader& reader, const Options& options, T& out) {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    constexpr std::size_t count = boost::mp11::mp_size<Members>::value;
    using Reader = bool (*)(QuickReader&, const Options&, T&);
    struct Field {
        std::string key;
        Reader read;
        bool optional;
        bool defaulted;
    };
    static const std::array<Field, count> fields = [] {
        std::array<Field, count> made{};
        std::size_t i = 0;
        boost::mp11::mp_for_each<Members>([&](auto member) {
            using Member = decltype(member);
            using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*Member::pointer)>;
            made[i++] = Field{keyFor<T>(Member::name),
                              [](QuickReader& r, const Options& o, T& record) {
                                  return readQuick(r, o, record.*Member::pointer);
                              },
                              IsOptional<FieldType>::value, fieldIsDefaulted<T>(Member::name)};
        });
        return made;
    }();

    NestingScope nesting(reader);
    if (!nesting.allowed() || !reader.take('{'))
        return false;
    out = T{};
    std::bitset<count> seen;
    std::size_t cursor = 0;
    if (!reader.take('}')) {
        do {
            std::string_view key;
            if (!reader.string(key) || !reader.take(':'))
                return false;
            std::size_t index = count;
            if (cursor < count && fields[cursor].key == key) {
                index = cursor;
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    if (fields[i].key == key) {
                        index = i;
                        break;
                    }
            }
            if (index == count) {
                if (!reader.skipValue())
                    return false;
                continue;
            }
            // A null stands for a missing key, which only the generic path settles for a
            // required field.
            if (!fields[index].optional && reader.peekIs('n'))
                return false;
            if (!fields[index].read(reader, options, out))
                return false;
            seen.set(index);
            cursor = index + 1;
        } while (reader.take(','));
        if (!reader.take('}'))
            return false;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!seen.test(i) && !fields[i].optional && !fields[i].defaulted)
            return false;
    return true;
}

template <class T> bool readQuick(QuickReader& reader, const Options& options, T& out) {
    if constexpr (HasCodec<T>) {
        return false;
    } else if constexpr (IsOptional<T>::value) {
        if (reader.literal("null")) {
            out = std::nullopt;
            return true;
        }
        typename T::value_type value{};
        if (!readQuick(reader, options, value))
            return false;
        out = std::move(value);
        return true;
    } else if constexpr (IsVector<T>::value) {
        NestingScope nesting(reader);
        if (!nesting.allowed() || !reader.take('['))
            return false;
        out.clear();
        if (reader.take(']'))
            return true;
        do {
            typename T::value_type element{};
            if (!readQuick(reader, options, element))
                return false;
            out.push_back(std::move(element));
        } while (reader.take(','));
        return reader.take(']');
    } else if constexpr (DescribedRecord<T>) {
        return readRecord(reader, options, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        std::string_view text;
        if (!reader.string(text))
            return false;
        out.assign(text);
        return true;
    } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, Date> ||
                         std::is_same_v<T, Decimal>) {
        if (reader.literal("true"))
            return decodeLeaf(Value(true), options, out);
        if (reader.literal("false"))
            return decodeLeaf(Value(false), options, out);
        Value node;
        return reader.number(node) && decodeLeaf(node, options, out);
    } else if constexpr (std::is_same_v<T, Uuid> || DescribedEnum<T>) {
        std::string_view text;
        return reader.string(text) && decodeLeaf(Value(std::string(text)), options, out);
    } else {
        return false; // sets, maps: the generic path
    }
}

// Decodes `text` into `out`, or returns false having decided nothing (out is then unspecified).
template <class T> bool readQuick(std::string_view text, const Options& options, T& out) {
    QuickReader reader(text);
    return readQuick(reader, options, out) && reader.atEnd();
}

} // namespace tolvane::json::detail
