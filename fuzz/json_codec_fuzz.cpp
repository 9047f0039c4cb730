// Arbitrary bytes as a JSON document from outside (a broker reply, a stored document), read by
// the codec under every date encoding into records that use every kind of field, and into the
// replies the broker really sends. Refusing a document is fine, but only with a DecodingError.
// Whatever is accepted must be written and read back to the same value, and whatever the
// parser accepts must dump to text that parses to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "base/Json.h"
#include "model/LibrarySync.h"
#include "model/TemporaryProviderCredential.h"

namespace tolvane::fuzzing {

enum class Shade { light, dark, highContrast };
BOOST_DESCRIBE_ENUM(Shade, light, dark, highContrast)

struct Widths {
    std::int8_t i8 = 0;
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    bool operator==(const Widths&) const = default;
};
BOOST_DESCRIBE_STRUCT(Widths, (), (i8, u8, i16, u16, i32, u32, i64, u64))

struct Everything {
    Uuid id;
    Date at;
    std::optional<Date> until;
    Decimal cost;
    double ratio = 0;
    bool on = false;
    std::string text;
    Shade shade = Shade::light;
    std::optional<Widths> widths;
    std::vector<Date> dates;
    std::set<std::string> tags;
    std::map<std::string, std::int64_t> counts;
    std::optional<std::vector<Everything>> children;
    bool operator==(const Everything&) const = default;
};
BOOST_DESCRIBE_STRUCT(Everything, (),
                      (id, at, until, cost, ratio, on, text, shade, widths, dates, tags, counts, children))

} // namespace tolvane::fuzzing

using namespace tolvane;

namespace {

template <class T> void decodeAndRoundTrip(const json::Value& document, const json::Options& options) {
    T decoded;
    try {
        decoded = json::decode<T>(document, options);
    } catch (const DecodingError&) {
        return;
    }
    const std::string written = json::encodeToString(decoded, options);
    if (json::decodeFromString<T>(written, options) != decoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    json::Value document;
    try {
        document = json::parse(input);
    } catch (const json::JsonError&) {
        return 0;
    }
    const std::string dumped = json::dump(document);
    if (json::dump(json::parse(dumped)) != dumped)
        std::abort();

    for (const auto& options : {json::storeOptions, json::brokerRequestOptions, json::brokerReplyOptions}) {
        decodeAndRoundTrip<fuzzing::Everything>(document, options);
        decodeAndRoundTrip<fuzzing::Widths>(document, options);
    }
    decodeAndRoundTrip<TemporaryProviderCredential>(document, json::brokerReplyOptions);
    decodeAndRoundTrip<LibrarySyncSnapshot>(document, json::brokerReplyOptions);
    decodeAndRoundTrip<LibrarySyncConflict>(document, json::brokerReplyOptions);
    return 0;
}
