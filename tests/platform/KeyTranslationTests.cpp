#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/KeyTranslation.h"

namespace tolvane::keymonitor {
namespace {

// One input_event and what the translator makes of it, as text: "kind key flags" or "-".
struct Step {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    std::string expected;
};

std::string describe(const std::optional<Event>& event) {
    if (!event)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%u %u %#llx", static_cast<unsigned>(event->kind), event->keyCode,
                  static_cast<unsigned long long>(event->flags));
    return text;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

class EvdevTranslation : public ::testing::TestWithParam<Case> {};

TEST_P(EvdevTranslation, EachInputEventGivesTheMonitorsEvent) {
    FlagTracker tracker;
    EvdevTranslator translator(tracker, 1);
    for (const Step& step : GetParam().steps) {
        input_event input{};
        input.type = step.type;
        input.code = step.code;
        input.value = step.value;
        EXPECT_EQ(describe(translator.translate(input)), step.expected)
            << "type " << step.type << " code " << step.code << " value " << step.value;
    }
}

// Kinds: 1 left, 3 right, 10 key down, 12 flags changed, 22 scroll, 25 other button.
INSTANTIATE_TEST_SUITE_P(
    Table, EvdevTranslation,
    ::testing::Values(
        Case{"ModifiersChangeTheFlagWord",
             {{EV_KEY, KEY_LEFTCTRL, 1, "12 59 0x40000"},
              {EV_KEY, KEY_LEFTCTRL, 2, "-"},
              {EV_KEY, KEY_RIGHTCTRL, 1, "12 62 0x40000"},
              {EV_KEY, KEY_LEFTCTRL, 0, "12 59 0x40000"},
              {EV_KEY, KEY_RIGHTCTRL, 0, "12 62 0"},
              {EV_KEY, KEY_RIGHTALT, 1, "12 61 0x80000"},
              {EV_KEY, KEY_LEFTMETA, 1, "12 55 0x180000"},
              {EV_KEY, KEY_LEFTSHIFT, 1, "12 56 0x1a0000"},
              {EV_KEY, KEY_FN, 1, "12 63 0x9a0000"},
              {EV_KEY, KEY_CAPSLOCK, 1, "12 57 0x9a0000"},
              {EV_KEY, KEY_CAPSLOCK, 0, "12 57 0x9a0000"}}},
        Case{"AReleaseOfAKeyNeverPressedIsNoChange",
             {{EV_KEY, KEY_FN, 0, "-"}, {EV_KEY, KEY_RIGHTALT, 0, "-"}}},
        Case{"OrdinaryKeysGoDownAndRepeatButNeverUp",
             {{EV_KEY, KEY_A, 1, "10 65535 0"},
              {EV_KEY, KEY_A, 2, "10 65535 0"},
              {EV_KEY, KEY_A, 0, "-"},
              {EV_KEY, KEY_ESC, 1, "10 53 0"}}},
        Case{"MouseButtonsAreClicksAndTheWheelScrolls",
             {{EV_KEY, BTN_LEFT, 1, "1 65535 0"},
              {EV_KEY, BTN_LEFT, 0, "-"},
              {EV_KEY, BTN_RIGHT, 1, "3 65535 0"},
              {EV_KEY, BTN_MIDDLE, 1, "25 65535 0"},
              {EV_KEY, BTN_EXTRA, 1, "25 65535 0"},
              {EV_REL, REL_WHEEL, -1, "22 65535 0"},
              {EV_REL, REL_HWHEEL_HI_RES, 120, "22 65535 0"},
              {EV_REL, REL_WHEEL, 0, "-"},
              {EV_REL, REL_X, 5, "-"}}},
        Case{"TouchAndJoystickButtonsAreNoClicks",
             {{EV_KEY, BTN_TOUCH, 1, "-"}, {EV_KEY, BTN_TOOL_FINGER, 1, "-"}, {EV_KEY, BTN_TRIGGER, 1, "-"}}},
        Case{"SyncAndMiscEventsGiveNothing",
             {{EV_SYN, SYN_REPORT, 0, "-"}, {EV_MSC, MSC_SCAN, 458976, "-"}, {EV_LED, LED_CAPSL, 1, "-"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlagTracker, AKeyboardThatGoesAwayTakesItsKeysAlong) {
    FlagTracker tracker;
    tracker.press(1, KEY_LEFTCTRL);
    tracker.press(2, KEY_LEFTSHIFT);
    tracker.forget(1);
    EXPECT_EQ(tracker.flags(), flagShift);
}

TEST(FlagTracker, AKeyHeldBeforeWatchingBeganIsLetGoByAnySource) {
    FlagTracker tracker;
    tracker.press(FlagTracker::unattributed, KEY_RIGHTALT);
    EXPECT_EQ(tracker.flags(), flagOption);
    EXPECT_TRUE(tracker.release(7, KEY_RIGHTALT));
    EXPECT_EQ(tracker.flags(), 0u);
}

// The modifier keys that make a flag word: the left one of each family.
std::set<unsigned> heldFor(std::uint64_t flags) {
    std::set<unsigned> held;
    for (const auto& [flag, code] : {std::pair{flagShift, unsigned{KEY_LEFTSHIFT}}, std::pair{flagControl, unsigned{KEY_LEFTCTRL}},
                                     std::pair{flagOption, unsigned{KEY_LEFTALT}}, std::pair{flagCommand, unsigned{KEY_LEFTMETA}}})
        if (flags & flag)
            held.insert(code);
    return held;
}

std::shared_ptr<const KeyLayout> layoutNamed(const char* layout) {
    return KeyLayout::compile({"evdev", "pc105", layout, "", ""});
}

// What each key may have done to the text before the caret, by what it types on the layout and
// the modifiers held: the one table both monitors (XInput2's raw codes less 8, evdev's) go by.
TEST(KeyEffects, EachKeyAndChordIsNamedByWhatItMayDoToTheLine) {
    const auto us = layoutNamed("us");
    ASSERT_TRUE(us) << "xkbcommon cannot compile a US layout (the xkb-data package)";
    struct Row {
        const char* name;
        unsigned code;
        std::uint64_t flags;
        KeyEffect expected;
    };
    const Row rows[] = {
        {"a letter", KEY_A, 0, KeyEffect::printable},
        {"a capital", KEY_A, flagShift, KeyEffect::printable},
        {"a digit", KEY_7, 0, KeyEffect::printable},
        {"a full stop", KEY_DOT, 0, KeyEffect::closingMark},
        {"a comma", KEY_COMMA, 0, KeyEffect::closingMark},
        {"a question mark", KEY_SLASH, flagShift, KeyEffect::closingMark},
        {"a closing bracket", KEY_0, flagShift, KeyEffect::closingMark},
        {"an opening bracket", KEY_9, flagShift, KeyEffect::openingMark},
        {"a slash", KEY_SLASH, 0, KeyEffect::openingMark},
        {"an at sign", KEY_2, flagShift, KeyEffect::openingMark},
        {"a hyphen", KEY_MINUS, 0, KeyEffect::openingMark},
        {"an underscore", KEY_MINUS, flagShift, KeyEffect::openingMark},
        {"a straight double quote", KEY_APOSTROPHE, flagShift, KeyEffect::straightQuote},
        {"a straight single quote", KEY_APOSTROPHE, 0, KeyEffect::straightQuote},
        {"an asterisk", KEY_8, flagShift, KeyEffect::printable},
        {"a keypad digit", KEY_KP4, 0, KeyEffect::printable},
        {"the key beside Left Shift", KEY_102ND, 0, KeyEffect::printable},
        {"space", KEY_SPACE, 0, KeyEffect::space},
        {"Tab", KEY_TAB, 0, KeyEffect::space},
        {"Enter", KEY_ENTER, 0, KeyEffect::erasesLine},
        {"Shift+Enter", KEY_ENTER, flagShift, KeyEffect::erasesLine},
        {"the keypad's Enter", KEY_KPENTER, 0, KeyEffect::erasesLine},
        {"Backspace", KEY_BACKSPACE, 0, KeyEffect::erasesLine},
        {"Ctrl+Backspace", KEY_BACKSPACE, flagControl, KeyEffect::erasesLine},
        {"Ctrl+U", KEY_U, flagControl, KeyEffect::erasesLine},
        {"Ctrl+W", KEY_W, flagControl, KeyEffect::erasesLine},
        {"Ctrl+C", KEY_C, flagControl, KeyEffect::erasesLine},
        {"Ctrl+V", KEY_V, flagControl, KeyEffect::paste},
        {"Ctrl+Shift+V", KEY_V, flagControl | flagShift, KeyEffect::paste},
        {"Shift+Insert", KEY_INSERT, flagShift, KeyEffect::paste},
        {"End", KEY_END, 0, KeyEffect::caretToEnd},
        {"Ctrl+End", KEY_END, flagControl, KeyEffect::caretToEnd},
        {"Shift+End, which selects", KEY_END, flagShift, KeyEffect::otherKey},
        {"Ctrl+T", KEY_T, flagControl, KeyEffect::otherKey},
        {"Ctrl+L", KEY_L, flagControl, KeyEffect::otherKey},
        {"Ctrl+Shift+C", KEY_C, flagControl | flagShift, KeyEffect::otherKey},
        {"Alt+F", KEY_F, flagOption, KeyEffect::otherKey},
        {"Super+V", KEY_V, flagCommand, KeyEffect::otherKey},
        {"Ctrl+Alt+V", KEY_V, flagControl | flagOption, KeyEffect::otherKey},
        {"Ctrl+Space", KEY_SPACE, flagControl, KeyEffect::otherKey},
        {"Left arrow", KEY_LEFT, 0, KeyEffect::otherKey},
        {"Up arrow", KEY_UP, 0, KeyEffect::otherKey},
        {"Page Down", KEY_PAGEDOWN, 0, KeyEffect::otherKey},
        {"Home", KEY_HOME, 0, KeyEffect::otherKey},
        {"Ctrl+Home", KEY_HOME, flagControl, KeyEffect::otherKey},
        {"Delete", KEY_DELETE, 0, KeyEffect::otherKey},
        {"Escape", KEY_ESC, 0, KeyEffect::otherKey},
        {"Insert alone", KEY_INSERT, 0, KeyEffect::otherKey},
        {"F5", KEY_F5, 0, KeyEffect::otherKey},
        {"Left Ctrl alone", KEY_LEFTCTRL, 0, KeyEffect::none},
        {"Shift alone", KEY_LEFTSHIFT, flagShift, KeyEffect::none},
        {"Caps Lock", KEY_CAPSLOCK, 0, KeyEffect::none},
        // A window switch leaves every caret where it was.
        {"Alt+Tab", KEY_TAB, flagOption, KeyEffect::none},
        {"Alt+Shift+Tab", KEY_TAB, flagOption | flagShift, KeyEffect::none},
        {"Super+Tab", KEY_TAB, flagCommand, KeyEffect::none},
        {"Alt with the key above Tab", KEY_GRAVE, flagOption, KeyEffect::none},
        {"Alt+Esc", KEY_ESC, flagOption, KeyEffect::none},
        {"Ctrl+Tab, another tab of the same window", KEY_TAB, flagControl, KeyEffect::otherKey},
        {"Ctrl+Alt+Tab", KEY_TAB, flagControl | flagOption, KeyEffect::otherKey},
        {"the key above Tab alone", KEY_GRAVE, 0, KeyEffect::printable},
    };
    for (const auto& row : rows)
        EXPECT_EQ(classifyKey(us.get(), row.code, heldFor(row.flags)), row.expected) << row.name;
    // Without a layout nothing typed can be told: no key asks for a space.
    EXPECT_EQ(classifyKey(nullptr, KEY_A, {}), KeyEffect::otherKey);
    // A window switch is known by the key's place, whatever the layout.
    EXPECT_EQ(classifyKey(nullptr, KEY_TAB, {KEY_LEFTALT}), KeyEffect::none);
    EXPECT_EQ(classifyButton(BTN_MIDDLE), KeyEffect::paste);
    EXPECT_EQ(classifyButton(BTN_LEFT), KeyEffect::none);
    EXPECT_EQ(classifyButton(BTN_RIGHT), KeyEffect::none);

    // The evdev monitor's events carry the class; a key's release carries none.
    FlagTracker tracker;
    EvdevTranslator translator(tracker, 1, us);
    const auto press = [&translator](std::uint16_t code, std::int32_t value) {
        input_event input{};
        input.type = EV_KEY;
        input.code = code;
        input.value = value;
        return translator.translate(input);
    };
    press(KEY_LEFTCTRL, 1);
    const auto chord = press(KEY_U, 1);
    ASSERT_TRUE(chord);
    EXPECT_EQ(chord->keyEffect, KeyEffect::erasesLine);
    press(KEY_LEFTCTRL, 0);
    const auto middle = press(BTN_MIDDLE, 1);
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->keyEffect, KeyEffect::paste);
}

// A German layout, where the keys type other characters than on a US one: `(` is Shift+8, `/`
// Shift+7, `"` Shift+2, `-` the key right of the full stop, and Right Alt is AltGr (`@` is
// AltGr+Q), which picks a character and makes no chord. Each key is named by what it types here.
TEST(KeyEffects, AKeyIsNamedByWhatItTypesOnTheActiveLayout) {
    const auto german = layoutNamed("de");
    ASSERT_TRUE(german) << "xkbcommon cannot compile a German layout (the xkb-data package)";
    EXPECT_TRUE(german->rightAltTypesCharacters());
    struct Row {
        const char* name;
        unsigned code;
        std::set<unsigned> held;
        KeyEffect expected;
    };
    const std::set<unsigned> shift{KEY_LEFTSHIFT};
    const std::set<unsigned> altGr{KEY_RIGHTALT};
    const Row rows[] = {
        {"( is Shift+8", KEY_8, shift, KeyEffect::openingMark},
        {") is Shift+9", KEY_9, shift, KeyEffect::closingMark},
        {"8 alone", KEY_8, {}, KeyEffect::printable},
        {"/ is Shift+7", KEY_7, shift, KeyEffect::openingMark},
        {"\" is Shift+2", KEY_2, shift, KeyEffect::straightQuote},
        {"' is Shift with the key left of Enter", KEY_BACKSLASH, shift, KeyEffect::straightQuote},
        {"- is the key right of the full stop", KEY_SLASH, {}, KeyEffect::openingMark},
        {"_ is Shift with it", KEY_SLASH, shift, KeyEffect::openingMark},
        {"; is Shift+comma", KEY_COMMA, shift, KeyEffect::closingMark},
        {": is Shift+full stop", KEY_DOT, shift, KeyEffect::closingMark},
        {"? is Shift+ß", KEY_MINUS, shift, KeyEffect::closingMark},
        {"ß", KEY_MINUS, {}, KeyEffect::printable},
        {"z where a US layout has y", KEY_Y, {}, KeyEffect::printable},
        {"@ is AltGr+Q", KEY_Q, altGr, KeyEffect::openingMark},
        {"[ is AltGr+8", KEY_8, altGr, KeyEffect::openingMark},
        {"} is AltGr+0", KEY_0, altGr, KeyEffect::closingMark},
        {"Ctrl+U", KEY_U, {KEY_LEFTCTRL}, KeyEffect::erasesLine},
        {"Ctrl+V", KEY_V, {KEY_LEFTCTRL}, KeyEffect::paste},
        {"Ctrl+End", KEY_END, {KEY_LEFTCTRL}, KeyEffect::caretToEnd},
        {"Left Alt still makes a chord", KEY_Q, {KEY_LEFTALT}, KeyEffect::otherKey},
    };
    for (const auto& row : rows)
        EXPECT_EQ(classifyKey(german.get(), row.code, row.held), row.expected) << row.name;

    // Two layouts, the second active: the group decides.
    constexpr char property[] = "evdev\0pc105\0us,de\0,\0"; // as the X server publishes them
    const auto both = KeyLayout::compile(KeyLayout::namesFromProperty(std::string_view(property, sizeof property)));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->names().layout, "us,de");
    EXPECT_EQ(classifyKey(both.get(), KEY_8, shift, 0), KeyEffect::printable);
    EXPECT_EQ(classifyKey(both.get(), KEY_8, shift, 1), KeyEffect::openingMark);
}

} // namespace
} // namespace tolvane::keymonitor
