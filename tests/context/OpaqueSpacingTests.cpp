// Spacing into a field that cannot be read: what the user's last keys there did to the line, told
// by their kinds alone, decides whether our next text starts with a space.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "context/InputInterruptionEpochStore.h"
#include "context/OpaqueSpacing.h"
#include "context/TextArithmetic.h"

namespace tolvane {
namespace {

using keymonitor::KeyEffect;

// Our last text there was "He said.", then the keys (`none`: no key), then a take "Send it".
TEST(OpaqueSpacing, EachKindOfTheLastTwoKeysSpacesTheNextTakeAsTheLineNowEnds) {
    struct Case {
        const char* name;
        KeyEffect beforeLast;
        KeyEffect last;
        const char* next;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing typed since (a click back, a window switch)", KeyEffect::none, KeyEffect::none, "Send it",
         " Send it"},
        {"Ctrl+End after a click back", KeyEffect::none, KeyEffect::caretToEnd, "Send it", " Send it"},
        {"a letter", KeyEffect::none, KeyEffect::printable, "Send it", " Send it"},
        {"a closing mark", KeyEffect::printable, KeyEffect::closingMark, "Send it", " Send it"},
        {"a closing mark, then a take that starts with a comma", KeyEffect::printable, KeyEffect::closingMark,
         ", then", ", then"},
        {"a space", KeyEffect::printable, KeyEffect::space, "Send it", "Send it"},
        {"an opening mark", KeyEffect::space, KeyEffect::openingMark, "page 4", "page 4"},
        {"a straight quote after a space opens", KeyEffect::space, KeyEffect::straightQuote, "Fix it", "Fix it"},
        {"a straight quote at the line's start opens", KeyEffect::erasesLine, KeyEffect::straightQuote, "Fix it",
         "Fix it"},
        {"a straight quote after a word closes", KeyEffect::printable, KeyEffect::straightQuote, "Send it",
         " Send it"},
        {"a straight quote right after our text closes it", KeyEffect::none, KeyEffect::straightQuote, "Send it",
         " Send it"},
        {"a straight quote where the caret moved opens", KeyEffect::otherKey, KeyEffect::straightQuote, "Fix it",
         "Fix it"},
        {"End after a space", KeyEffect::space, KeyEffect::caretToEnd, "Send it", "Send it"},
        {"End after a key that moved the caret", KeyEffect::otherKey, KeyEffect::caretToEnd, "Send it", " Send it"},
        {"Enter, Backspace or Ctrl+U", KeyEffect::printable, KeyEffect::erasesLine, "Send it", "Send it"},
        {"the user's own paste", KeyEffect::none, KeyEffect::paste, "Send it", "Send it"},
        {"Home, an arrow or another chord", KeyEffect::printable, KeyEffect::otherKey, "Send it", "Send it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = textBeforeCaretAfterKeys(c.last, c.beforeLast, "He said.");
        const std::string spaced =
            before ? fieldtext::applyBoundarySpacing(c.next, *before, std::nullopt) : std::string(c.next);
        EXPECT_EQ(spaced, c.expected);
    }
    // Our text itself decides when nothing was typed since: no space after an opening bracket.
    EXPECT_EQ(*textBeforeCaretAfterKeys(KeyEffect::none, KeyEffect::none, "see ("), "see (");
}

// A quote typed where the text cannot be read spaces the next take as the same quote read in a
// field's text does: `Note "` and a take give `Note "My` on either road.
TEST(OpaqueSpacing, AQuoteTypedReadsAsTheSameQuoteReadInTheField) {
    struct Case {
        const char* name;
        KeyEffect beforeLast;
        const char* ourText;
        const char* readText;
    };
    const Case cases[] = {
        {"after a space", KeyEffect::space, "Note", "Note \""},
        {"after a word", KeyEffect::printable, "Note", "Notes\""},
        {"right after our text", KeyEffect::none, "Note", "Note\""},
        {"after our text ending in a space", KeyEffect::none, "Note ", "Note \""},
        {"at the line's start", KeyEffect::erasesLine, "Note", "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto typed = textBeforeCaretAfterKeys(KeyEffect::straightQuote, c.beforeLast, c.ourText);
        ASSERT_TRUE(typed);
        EXPECT_EQ(fieldtext::applyBoundarySpacing("My neighbor", *typed, std::nullopt),
                  fieldtext::applyBoundarySpacing("My neighbor", std::string(c.readText), std::nullopt));
    }
}

// Per program, the store keeps the kinds of the last two keys and nothing more: no character can
// be handed to it, and a third key pushes the first out.
TEST(InputInterruptionEpochs, KeepPerProgramOnlyTheKindsOfTheLastTwoKeys) {
    static_assert(!std::is_invocable_v<decltype(&InputInterruptionEpochStore::recordInput),
                                       InputInterruptionEpochStore&, std::int32_t, char32_t>,
                  "a key is recorded by its kind, never by the character it typed");
    static_assert(sizeof(KeyEffect) == 1);
    InputInterruptionEpochStore store;
    using Keys = InputInterruptionEpochStore::LastKeys;
    EXPECT_EQ(store.lastKeys(7), Keys{});
    store.recordInput(7, KeyEffect::printable);
    EXPECT_EQ(store.lastKeys(7), (Keys{KeyEffect::printable, KeyEffect::none}));
    store.recordInput(7, KeyEffect::space);
    store.recordInput(7, KeyEffect::openingMark);
    store.recordInput(8, KeyEffect::erasesLine);
    // A click is no key: it leaves the two in place.
    store.recordInput(7);
    EXPECT_EQ(store.lastKeys(7), (Keys{KeyEffect::openingMark, KeyEffect::space}));
    EXPECT_EQ(store.lastKeys(8), (Keys{KeyEffect::erasesLine, KeyEffect::none}));
    EXPECT_EQ(store.typingEpoch(7), 3u);
    EXPECT_EQ(store.epoch(7), 4u);
}

} // namespace
} // namespace tolvane
