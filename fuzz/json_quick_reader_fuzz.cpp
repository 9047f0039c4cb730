// Arbitrary bytes read by decodeFromString, whose quick reader decodes plain documents
// straight from the text, and by parse() and decode(), the generic path. The two must agree
// on every input: the same value, or the same error with the same message. The quick reader
// itself must never accept what the generic path refuses, nor read it to another value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "base/Json.h"
#include "model/ProviderTrace.h"
#include "model/StageTimings.h"

namespace tolvane::fuzzing {

enum class Tone { plain, bold };
BOOST_DESCRIBE_ENUM(Tone, plain, bold)

struct Leaf {
    std::int32_t count = 0;
    std::uint8_t small = 0;
    bool operator==(const Leaf&) const = default;
};
BOOST_DESCRIBE_STRUCT(Leaf, (), (count, small))

struct Quick {
    Uuid id;
    Date at;
    std::optional<Date> until;
    Decimal cost;
    double ratio = 0;
    bool on = false;
    std::string text;
    Tone tone = Tone::plain;
    std::optional<Leaf> leaf;
    std::vector<Date> dates;
    std::optional<std::vector<Quick>> children;
    int kept = 7; // defaulted: a missing key keeps 7
    bool operator==(const Quick&) const = default;
};
BOOST_DESCRIBE_STRUCT(Quick, (), (id, at, until, cost, ratio, on, text, tone, leaf, dates, children, kept))

} // namespace tolvane::fuzzing

namespace tolvane::json {
template <> struct RecordTraits<fuzzing::Quick> {
    static constexpr std::array<std::string_view, 1> defaultedFields{"kept"};
};
template <> struct RecordTraits<fuzzing::Leaf> {
    static constexpr bool snakeCaseKeys = true;
};
} // namespace tolvane::json

using namespace tolvane;

namespace {

template <class T> void compare(std::string_view input, const json::Options& options) {
    std::optional<T> generic;
    std::string genericError;
    try {
        generic = json::decode<T>(json::parse(input), options);
    } catch (const json::JsonError& error) {
        genericError = error.what();
    }
    T quick{};
    if (json::detail::readQuick(input, options, quick) && (!generic || !(quick == *generic)))
        std::abort();
    try {
        auto both = json::decodeFromString<T>(input, options);
        if (!generic || !(both == *generic))
            std::abort();
    } catch (const json::JsonError& error) {
        if (generic || genericError != error.what())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const auto& options : {json::storeOptions, json::brokerRequestOptions, json::brokerReplyOptions})
        compare<fuzzing::Quick>(input, options);
    compare<StageTimings>(input, json::storeOptions);
    compare<std::vector<ProviderTrace>>(input, json::storeOptions);
    return 0;
}
