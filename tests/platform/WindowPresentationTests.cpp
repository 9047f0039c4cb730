#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/x11/X11WindowPresentation.h"

using namespace tolvane;

// The identifier arrives from another process: only a plain token goes into the message, and
// the characters the protocol quotes are escaped.
TEST(WindowPresentation, RemoveMessageQuotesTheIdentifierAndRefusesMalformedOnes) {
    struct Case {
        std::string id;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"openbox-1234-host-tolvane-0_TIME5678", R"(remove: ID="openbox-1234-host-tolvane-0_TIME5678")"},
        {R"(a"b\c)", R"(remove: ID="a\"b\\c")"},
        {"", std::nullopt},
        {"two words", std::nullopt},
        {"line\nbreak", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
        {std::string(257, 'x'), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X11WindowPresentation::removeMessage(c.id), c.message) << c.id;
}
