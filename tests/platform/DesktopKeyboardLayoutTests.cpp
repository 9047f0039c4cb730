// The keyboard layout the user chose in the desktop's own settings (KDE's kxkbrc, GNOME's input
// sources, sway's inputs), read from small copies of each desktop's words, and the keys named by it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/DesktopKeyboardLayout.h"

namespace tolvane::keymonitor {
namespace {

std::string fixture(const char* name) {
    QFile file(QStringLiteral(TOLVANE_LAYOUT_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

TEST(DesktopKeyboardLayout, KdesLayoutsAreReadAsKWinReadsThem) {
    EXPECT_EQ(layoutFromKxkbrc(fixture("kxkbrc")),
              (KeyLayout::Names{"", "pc105", "de,us", "nodeadkeys,", "caps:ctrl_modifier"}));
    // KWin keeps the system's options unless the settings say to reset them.
    EXPECT_EQ(layoutFromKxkbrc(fixture("kxkbrc-options-kept")), (KeyLayout::Names{"", "", "de", "", ""}));
    EXPECT_EQ(layoutFromKxkbrc(fixture("kxkbrc-no-layouts")), std::nullopt);
    EXPECT_EQ(layoutFromKxkbrc("[Other]\nLayoutList=fr\n"), std::nullopt);
    EXPECT_EQ(layoutFromKxkbrc("\x01\x02 not a settings file"), std::nullopt);
}

TEST(DesktopKeyboardLayout, GnomesInputSourcesGiveTheirLayoutsAndPassOverInputMethods) {
    EXPECT_EQ(layoutFromGnomeSources("[('xkb', 'de+nodeadkeys'), ('ibus', 'anthy'), ('xkb', 'us')]\n",
                                     "['compose:ralt', 'caps:ctrl_modifier']\n"),
              (KeyLayout::Names{"", "", "de,us", "nodeadkeys,", "compose:ralt,caps:ctrl_modifier"}));
    EXPECT_EQ(layoutFromGnomeSources("[('xkb', 'fr')]", "@as []"), (KeyLayout::Names{"", "", "fr", "", ""}));
    EXPECT_EQ(layoutFromGnomeSources("@a(ss) []\n", "@as []"), std::nullopt);
    EXPECT_EQ(layoutFromGnomeSources("[('ibus', 'anthy')]", ""), std::nullopt);
}

TEST(DesktopKeyboardLayout, SwaysLayoutsAreNamedByTheirDescriptionsInTheRegistry) {
    const std::string registry = fixture("registry.xml");
    // The user's keyboard speaks, not a program's virtual one.
    EXPECT_EQ(layoutFromSwayInputs(fixture("sway-inputs.json"), registry),
              (KeyLayout::Names{"", "", "de,us", "nodeadkeys,", ""}));
    EXPECT_EQ(layoutFromSwayInputs(R"([{"type":"keyboard","name":"x","xkb_layout_names":["German"]}])", registry),
              (KeyLayout::Names{"", "", "de", "", ""}));
    // A layout the registry does not describe cannot be named: nothing rather than a wrong one.
    EXPECT_EQ(layoutFromSwayInputs(R"([{"type":"keyboard","name":"x","xkb_layout_names":["Klingon"]}])", registry),
              std::nullopt);
    EXPECT_EQ(layoutFromSwayInputs(R"([{"type":"pointer","name":"x"}])", registry), std::nullopt);
    EXPECT_EQ(layoutFromSwayInputs("not JSON", registry), std::nullopt);
    EXPECT_EQ(layoutFromSwayInputs(R"([{"type":"keyboard","name":"x","xkb_layout_names":["German"]}])", "<broken"),
              std::nullopt);
}

// The session's KDE settings are read under $XDG_CONFIG_HOME, and XKB_DEFAULT_LAYOUT, where set,
// wins over them.
TEST(DesktopKeyboardLayout, KdeSettingsAreFollowedUnlessTheEnvironmentNamesALayout) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    Saved saved[] = {{"XDG_CONFIG_HOME", {}}, {"XDG_CURRENT_DESKTOP", {}}, {"XKB_DEFAULT_LAYOUT", {}},
                     {"SWAYSOCK", {}}};
    for (auto& each : saved)
        if (const char* value = std::getenv(each.name))
            each.value = value;
    QTemporaryDir config;
    ASSERT_TRUE(QFile::copy(QStringLiteral(TOLVANE_LAYOUT_FIXTURES "/kxkbrc"), config.filePath("kxkbrc")));
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    ::unsetenv("XKB_DEFAULT_LAYOUT");
    ::unsetenv("SWAYSOCK");
    const auto read = readDesktopKeyboardLayout();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->names.layout, "de,us");
    ::setenv("XKB_DEFAULT_LAYOUT", "fr", 1);
    EXPECT_FALSE(readDesktopKeyboardLayout());
    for (const auto& each : saved) {
        if (each.value)
            ::setenv(each.name, each.value->c_str(), 1);
        else
            ::unsetenv(each.name);
    }
}

// The keys named by the layout KDE's settings hold: with German alone, Shift+8 opens a bracket;
// with German and US, whose active group only the compositor knows, it is a key of unknown
// meaning, and a letter, the same in both, still a letter.
TEST(DesktopKeyboardLayout, KeysAreNamedByTheDesktopsLayoutAndAnUnknownGroupSpacesNothing) {
    const auto german = KeyLayout::compile(*layoutFromKxkbrc(fixture("kxkbrc-options-kept")));
    ASSERT_TRUE(german) << "xkbcommon cannot compile a German layout (the xkb-data package)";
    const std::set<unsigned> shift{KEY_LEFTSHIFT};
    EXPECT_EQ(classifyKeyInAnyGroup(german.get(), KEY_8, shift), KeyEffect::openingMark);
    EXPECT_EQ(classifyKeyInAnyGroup(german.get(), KEY_9, shift), KeyEffect::closingMark);
    const auto both = KeyLayout::compile(*layoutFromKxkbrc(fixture("kxkbrc")));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->groups(), 2u);
    EXPECT_EQ(classifyKeyInAnyGroup(both.get(), KEY_8, shift), KeyEffect::otherKey);
    EXPECT_EQ(classifyKeyInAnyGroup(both.get(), KEY_A, {}), KeyEffect::printable);
    EXPECT_EQ(classifyKeyInAnyGroup(both.get(), KEY_DOT, {}), KeyEffect::closingMark);
}

} // namespace
} // namespace tolvane::keymonitor
