// The keyboard layout set in the compositor's own settings, as the key monitor reads it where no
// X11 names it: sway's, changed through its IPC as its config or `swaymsg` changes it.
#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>
#include <string>

#include "platform/linux/DesktopKeyboardLayout.h"

using namespace tolvane;

namespace {

bool swaySets(const QString& layouts) {
    QProcess set;
    set.start(QStringLiteral("swaymsg"),
              {QStringLiteral("input type:keyboard xkb_layout \"%1\"").arg(layouts)});
    return set.waitForFinished(10000) && set.exitCode() == 0;
}

TEST(SwayLayout, TheLayoutsSetInSwaysSettingsNameTheKeys) {
    if (const auto missing = qEnvironmentVariable("TOLVANE_COMPOSITOR_MISSING"); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    if (qEnvironmentVariable("TOLVANE_COMPOSITOR") != QLatin1String("sway"))
        GTEST_SKIP() << "only sway's settings are read over a socket; KWin's and GNOME's are read from a "
                        "file and a settings key, which the platform rows read";
    ::unsetenv("XKB_DEFAULT_LAYOUT");
    ASSERT_TRUE(swaySets(QStringLiteral("de")));
    const auto german = keymonitor::readDesktopKeyboardLayout();
    ASSERT_TRUE(german) << "sway's inputs gave no layout the registry names";
    EXPECT_EQ(german->names.layout, "de");
    const auto layout = keymonitor::KeyLayout::compile(german->names);
    ASSERT_TRUE(layout);
    EXPECT_EQ(keymonitor::classifyKeyInAnyGroup(layout.get(), KEY_8, {KEY_LEFTSHIFT}),
              keymonitor::KeyEffect::openingMark);
    ASSERT_TRUE(swaySets(QStringLiteral("de,us")));
    const auto both = keymonitor::readDesktopKeyboardLayout();
    ASSERT_TRUE(both);
    EXPECT_EQ(both->names.layout, "de,us");
    // The compositor as it was found.
    EXPECT_TRUE(swaySets(QStringLiteral("us")));
}

} // namespace
