/*
 * Checks that Uuid generates version 4 values, writes them in upper case and parses only the
 * hyphenated 36-character form, in either case.
 */
#include "base/Uuid.h"

#include <gtest/gtest.h>

using tolvane::Uuid;

TEST(Uuid, RandomIsVersion4AndWrittenUpperCase) {
    Uuid u = Uuid::random();
    std::string text = u.toString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    // Offset 19 starts the fourth group, whose top two bits are 10, leaving 8, 9, A or B.
    EXPECT_TRUE(std::string("89AB").find(text[19]) != std::string::npos);
    for (char c : text)
        EXPECT_FALSE(c >= 'a' && c <= 'z');
    EXPECT_NE(u, Uuid::random());
}

TEST(Uuid, ParsesEitherCaseAndRefusesMalformedText) {
    auto lower = Uuid::parse("b921c3cb-3835-4e4b-9ba8-4bd8efd31313");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->toString(), "B921C3CB-3835-4E4B-9BA8-4BD8EFD31313");
    for (const char* bad : {"", "B921C3CB38354E4B9BA84BD8EFD31313", "B921C3CB-3835-4E4B-9BA8-4BD8EFD3131G",
                            "B921C3CB-3835-4E4B-9BA8-4BD8EFD313130", "B921C3CB_3835-4E4B-9BA8-4BD8EFD31313"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}
