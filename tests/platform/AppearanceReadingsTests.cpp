/*
 * Checks how desktop look settings (dark colours, high contrast, reduced motion) are read from
 * text and values and then merged. Environment variables, portal values and printed GNOME settings
 * are turned into the same three optional flags, where an unset flag means that source has no say.
 * The merge then takes each flag from the first source that sets it: overrides, portal, GNOME, and
 * finally false. The tests are tables of inputs with expected flags and need no running desktop,
 * because readings are passed in directly.
 */
#include "platform/DesktopAppearance.h"
#include "platform/linux/desktop/XdgDesktopAppearance.h"

#include <gtest/gtest.h>

#include <QDBusVariant>

#include <map>

using namespace tolvane;
namespace readings = tolvane::appearance_readings;

namespace {

// Stands in for the real environment. The returned function owns the map, so it stays valid after
// the argument is gone. A missing name gives nullopt, while a name mapped to "" gives an empty
// string, which lets the table tell unset from empty.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

} // namespace

TEST(AppearanceOverrides, ReadsEachVariableAndNamesWhatItRejects) {
    // The three expected flags stand in the order dark, high contrast, reduced motion. The count
    // tells bad input from absent input: "drak" and "maybe" leave their flags unset and count as
    // 2, while an empty value leaves its flag unset and counts as 0. Matching ignores case and
    // surrounding whitespace, so " Light\n" gives dark = false.
    struct Case {
        std::map<std::string, std::string> env;
        AppearanceOverrides expected;
        std::size_t rejected;
    };
    const Case cases[] = {
        {{}, {}, 0},
        {{{"TOLVANE_COLOR_SCHEME", "dark"}}, {true, std::nullopt, std::nullopt}, 0},
        {{{"TOLVANE_COLOR_SCHEME", " Light\n"}}, {false, std::nullopt, std::nullopt}, 0},
        {{{"TOLVANE_CONTRAST", "HIGH"}}, {std::nullopt, true, std::nullopt}, 0},
        {{{"TOLVANE_CONTRAST", "normal"}, {"TOLVANE_REDUCE_MOTION", "on"}}, {std::nullopt, false, true}, 0},
        {{{"TOLVANE_REDUCE_MOTION", "0"}}, {std::nullopt, std::nullopt, false}, 0},
        {{{"TOLVANE_COLOR_SCHEME", "drak"}, {"TOLVANE_REDUCE_MOTION", "maybe"}}, {}, 2},
        {{{"TOLVANE_COLOR_SCHEME", ""}}, {}, 0},
    };
    for (const auto& c : cases) {
        // A fresh list per case keeps rejections from one row out of the next row's count.
        std::vector<std::string> rejected;
        EXPECT_EQ(readAppearanceOverrides(environment(c.env), &rejected), c.expected);
        EXPECT_EQ(rejected.size(), c.rejected);
    }
}

TEST(AppearanceSources, OverridesThenPortalThenGnomeThenDefaults) {
    AppearanceSources sources;
    EXPECT_EQ(sources.resolve(), (AppearanceSettings{false, false, false}));
    sources.gnome = {true, true, true};
    EXPECT_EQ(sources.resolve(), (AppearanceSettings{true, true, true}));
    // The flags are merged one by one, not source by source. The portal says nothing on contrast,
    // so GNOME's true still shows there, while the portal's false beats GNOME's true for the other
    // two: a set false is an answer, not a gap.
    sources.portal = {false, std::nullopt, false};
    EXPECT_EQ(sources.resolve(), (AppearanceSettings{false, true, false}));
    // Now all three layers matter: dark stays false from the portal, contrast turns false and
    // motion turns true through the overrides.
    sources.overrides = {std::nullopt, false, true};
    EXPECT_EQ(sources.resolve(), (AppearanceSettings{false, false, true}));
}

TEST(AppearanceReadings, PortalValues) {
    struct Case {
        QString nameSpace;
        QString key;
        QVariant value;
        bool known;
        AppearanceOverrides expected;
    };
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    // The value's type counts as well as its key: color-scheme wants a number here, so the string
    // "dark" is refused, and enable-animations wants a bool, so 1u is refused. That key also has
    // the opposite sense, so animations off means reduced motion on.
    const Case cases[] = {
        {appearance, "color-scheme", QVariant(1u), true, {true, std::nullopt, std::nullopt}},
        {appearance, "color-scheme", QVariant(2u), true, {false, std::nullopt, std::nullopt}},
        // No preference is the desktop's default look: light.
        {appearance, "color-scheme", QVariant(0u), true, {false, std::nullopt, std::nullopt}},
        {appearance, "color-scheme", QVariant(7u), false, {}},
        {appearance, "color-scheme", QVariant(QStringLiteral("dark")), false, {}},
        {appearance, "contrast", QVariant(1u), true, {std::nullopt, true, std::nullopt}},
        {appearance, "reduced-motion", QVariant(1u), true, {std::nullopt, std::nullopt, true}},
        {gnome, "enable-animations", QVariant(false), true, {std::nullopt, std::nullopt, true}},
        {gnome, "enable-animations", QVariant(1u), false, {}},
        {gnome, "color-scheme", QVariant(QStringLiteral("prefer-dark")), false, {}},
        {appearance, "accent-color", QVariant(1u), false, {}},
        // Older portals wrap the value twice.
        {appearance, "color-scheme", QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u)))), true,
         {true, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        // Starts with no flag set, so a refused setting with expected {} also shows that nothing
        // was written before the refusal.
        AppearanceOverrides into;
        EXPECT_EQ(readings::applyPortalSetting(into, c.nameSpace, c.key, c.value), c.known)
            << c.key.toStdString();
        EXPECT_EQ(into, c.expected) << c.key.toStdString();
    }
}

TEST(AppearanceReadings, GnomeValuesAndMonitorLines) {
    struct Case {
        std::string key;
        std::string printed;
        bool known;
        AppearanceOverrides expected;
    };
    // String values must keep the single quotes they are printed with: bare prefer-dark is
    // refused, while a trailing newline is tolerated. Unlike the portal table, color-scheme is
    // accepted here, and 'default' counts as light.
    const Case cases[] = {
        {"color-scheme", "'prefer-dark'\n", true, {true, std::nullopt, std::nullopt}},
        {"color-scheme", "'default'", true, {false, std::nullopt, std::nullopt}},
        {"color-scheme", "'prefer-light'", true, {false, std::nullopt, std::nullopt}},
        {"color-scheme", "prefer-dark", false, {}},
        {"high-contrast", "true", true, {std::nullopt, true, std::nullopt}},
        {"enable-animations", "false\n", true, {std::nullopt, std::nullopt, true}},
        {"enable-animations", "yes", false, {}},
        {"gtk-theme", "'Adwaita-dark'", false, {}},
    };
    for (const auto& c : cases) {
        AppearanceOverrides into;
        EXPECT_EQ(readings::applyGnomeSetting(into, c.key, c.printed), c.known) << c.key << c.printed;
        EXPECT_EQ(into, c.expected) << c.key << c.printed;
    }

    // The quotes stay in the value, which is the form applyGnomeSetting expects. The space after
    // the colon is dropped, and the next check shows that it may be missing.
    EXPECT_EQ(readings::parseMonitorLine("color-scheme: 'prefer-dark'"),
              (std::pair<std::string, std::string>{"color-scheme", "'prefer-dark'"}));
    EXPECT_EQ(readings::parseMonitorLine("enable-animations:false"),
              (std::pair<std::string, std::string>{"enable-animations", "false"}));
    // A line without a colon, or with nothing before it, gives no pair.
    EXPECT_FALSE(readings::parseMonitorLine("no colon here"));
    EXPECT_FALSE(readings::parseMonitorLine(": value"));
}
