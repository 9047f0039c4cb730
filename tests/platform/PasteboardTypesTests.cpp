// Which copies hold what their types say, as both clipboards judge a copy before taking it.
#include <gtest/gtest.h>

#include <string>

#include "platform/PasteboardPort.h"

using namespace tolvane;

namespace {

struct TypesCase {
    const char* name;
    std::string type;
    std::string bytes;
    std::string dataType; // the type the bytes came as, where it differs
    bool holds;
};

const std::string kPng("\x89PNG\r\n\x1a\n\0\x01", 10);

const TypesCase kCases[] = {
    {"utf8_text", "UTF8_STRING", "caf\xC3\xA9", "", true},
    {"latin1_string", "STRING", "caf\xE9", "", true},
    {"png_image", "image/png", kPng, "", true},
    {"plain_text_without_charset_in_latin1", "text/plain", "caf\xE9", "", true},
    {"invalid_utf8_under_utf8_string", "UTF8_STRING", "caf\xE9", "", false},
    {"invalid_utf8_under_charset_utf8", "text/plain;charset=utf-8", "\xFF\xFE", "", false},
    {"png_under_plain_text", "text/plain", kPng, "", false},
    {"png_under_latin1_string", "STRING", kPng, "", false},
    {"text_answered_as_utf8_with_invalid_bytes", "TEXT", "caf\xE9", "UTF8_STRING", false},
};

class PasteboardTypes : public ::testing::TestWithParam<TypesCase> {};

TEST_P(PasteboardTypes, tellWhetherACopyCanComeBackAsMade) {
    const auto& row = GetParam();
    PasteboardItemSnapshot item;
    item.values[row.type] = std::vector<std::uint8_t>(row.bytes.begin(), row.bytes.end());
    if (!row.dataType.empty())
        item.dataTypes[row.type] = row.dataType;
    EXPECT_EQ(holdsWhatItsTypesSay(PasteboardSnapshot{{item}}), row.holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteboardTypes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
