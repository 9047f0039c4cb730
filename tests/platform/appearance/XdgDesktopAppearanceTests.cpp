/*
 * Checks how the desktop's appearance is put together from three sources: environment overrides,
 * the settings portal on the session bus and the gsettings program. Each test sets up its fake
 * sources first, then builds the backend, connects to its change signal where it follows changes,
 * and calls start(). After that it compares current() with the expected settings, and changes
 * arrive through the event loop, which waitUntil waits on. The three values in AppearanceSettings
 * follow the dark scheme, higher contrast and reduced motion, the last being the opposite of
 * enable-animations.
 */
#include "platform/linux/desktop/XdgDesktopAppearance.h"

#include "support/EventLoop.h"
#include "support/FakeSettingsPortal.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>

#include <map>

using namespace tolvane;
using tolvane::testing::FakeSettingsPortal;
using tolvane::testing::waitUntil;

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnome = QStringLiteral("org.gnome.desktop.interface");

// The returned lookup owns its copy of the map, so it can outlive the caller's. A name that is not
// in the map gives nullopt, which keeps an unset variable distinct from one set to an empty
// string.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

// A stand-in for the gsettings program: `get` prints the value given for the key (or fails
// like a missing schema), `monitor` prints the given change lines and then stays running.
class FakeGsettings {
public:
    // The script chooses by its first and third arguments. `get SCHEMA color-scheme` becomes "get
    // color-scheme", while `monitor SCHEMA` has no third argument and becomes "monitor " with a
    // trailing space, which the pattern below must keep. The schema is ignored for `get`, so a key
    // is answered whichever schema it is asked under.
    FakeGsettings(std::map<std::string, std::string> values, const QStringList& changes) {
        QFile lines(dir_.filePath(QStringLiteral("changes")));
        lines.open(QIODevice::WriteOnly);
        for (const QString& change : changes)
            lines.write(change.toUtf8() + "\n");
        lines.close();
        QString script = QStringLiteral("#!/bin/sh\ncase \"$1 $3\" in\n");
        for (const auto& [key, value] : values)
            script += QStringLiteral("  \"get %1\") echo \"%2\" ;;\n")
                          .arg(QString::fromStdString(key), QString::fromStdString(value));
        // The change lines are printed for the interface schema alone, so a monitor on another
        // schema stays silent. With exec, sleep takes over the shell's process, so ending the
        // started process leaves no sleep behind.
        script += QStringLiteral("  \"monitor \")\n"
                                 "    [ \"$2\" = org.gnome.desktop.interface ] && cat '%1'\n"
                                 "    exec sleep 600 ;;\n"
                                 "  *) echo \"No such schema\" >&2; exit 1 ;;\nesac\n")
                      .arg(lines.fileName());
        QFile file(dir_.filePath(QStringLiteral("gsettings")));
        file.open(QIODevice::WriteOnly);
        file.write(script.toUtf8());
        // Without the owner's execute bit the script could not be started as a program.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString program() const { return dir_.filePath(QStringLiteral("gsettings")); }

private:
    // Holds the script and its change lines and deletes them on destruction, so this object is
    // declared before the backend that runs the script.
    QTemporaryDir dir_;
};

class XdgDesktopAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both conditions matter: a connected session bus may be the user's own, where a real
        // portal could answer in place of the fake one. Skipping in SetUp also keeps the test body
        // from running.
        if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_PRIVATE_BUS") || !QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a private session bus: run through ctest, which starts dbus-run-session";
    }

    static XdgDesktopAppearance::Options options(QString gsettings, std::map<std::string, std::string> env = {}) {
        return {std::move(gsettings), environment(std::move(env))};
    }
    // No program exists at this path, so gsettings cannot answer and only the portal and the
    // environment are left.
    const QString missingProgram = QStringLiteral("/nonexistent/gsettings");
};

} // namespace

TEST_F(XdgDesktopAppearanceTest, ReadsThePortalAndFollowsItsChanges) {
    FakeSettingsPortal portal;
    portal.set(appearance, QStringLiteral("color-scheme"), 1u);
    portal.set(appearance, QStringLiteral("contrast"), 1u);
    portal.set(gnome, QStringLiteral("enable-animations"), false);
    ASSERT_TRUE(portal.start()) << portal.error().toStdString();

    XdgDesktopAppearance backend(options(missingProgram));
    std::vector<AppearanceSettings> announced;
    QObject::connect(&backend, &DesktopAppearance::changed, [&](AppearanceSettings s) { announced.push_back(s); });
    backend.start();
    EXPECT_TRUE(backend.probe().available);
    EXPECT_EQ(backend.current(), (AppearanceSettings{true, true, true}));

    portal.set(appearance, QStringLiteral("color-scheme"), 2u);
    ASSERT_TRUE(waitUntil([&] { return announced.size() == 1; }));
    EXPECT_EQ(announced.back(), (AppearanceSettings{false, true, true}));

    // An equal value is not announced; the next real change is, in order.
    portal.set(appearance, QStringLiteral("color-scheme"), 2u);
    // The repeated value is sent before this one. Had it been announced, it would have been the
    // second announcement, and the real change would then make a third or still be absent from
    // current().
    portal.set(gnome, QStringLiteral("enable-animations"), true);
    ASSERT_TRUE(waitUntil([&] { return announced.size() >= 2; }));
    EXPECT_EQ(announced.size(), 2u);
    EXPECT_EQ(backend.current(), (AppearanceSettings{false, true, false}));
}

TEST_F(XdgDesktopAppearanceTest, EnvironmentOverridesWinOverThePortal) {
    FakeSettingsPortal portal;
    portal.set(appearance, QStringLiteral("color-scheme"), 1u);
    ASSERT_TRUE(portal.start()) << portal.error().toStdString();

    // "light" beats the portal's 1, which would otherwise mean dark, and reduced motion comes from
    // the environment alone.
    XdgDesktopAppearance backend(options(missingProgram, {{"TOLVANE_COLOR_SCHEME", "light"}, {"TOLVANE_REDUCE_MOTION", "1"}}));
    int announcements = 0;
    QObject::connect(&backend, &DesktopAppearance::changed, [&] { ++announcements; });
    backend.start();
    EXPECT_EQ(backend.current(), (AppearanceSettings{false, false, true}));

    // The override hides this change, so it must not count as an announcement; only the contrast
    // change after it does.
    portal.set(appearance, QStringLiteral("color-scheme"), 0u);
    portal.set(appearance, QStringLiteral("contrast"), 1u);
    ASSERT_TRUE(waitUntil([&] { return announcements == 1; }));
    EXPECT_EQ(backend.current(), (AppearanceSettings{false, true, true}));
}

TEST_F(XdgDesktopAppearanceTest, WithoutAPortalGnomeSettingsAnswerAndAreFollowed) {
    // The quotes inside the values are part of what gsettings prints for a string. The monitor's
    // single line later takes the scheme back to the default, which changes the first setting and
    // leaves the other two.
    FakeGsettings gsettings({{"color-scheme", "'prefer-dark'"}, {"high-contrast", "true"}, {"enable-animations", "true"}},
                            {QStringLiteral("color-scheme: 'default'")});
    XdgDesktopAppearance backend(options(gsettings.program()));
    std::vector<AppearanceSettings> announced;
    QObject::connect(&backend, &DesktopAppearance::changed, [&](AppearanceSettings s) { announced.push_back(s); });
    backend.start();
    EXPECT_TRUE(backend.probe().available);
    EXPECT_EQ(backend.current(), (AppearanceSettings{true, true, false}));

    ASSERT_TRUE(waitUntil([&] { return !announced.empty(); }));
    EXPECT_EQ(announced.back(), (AppearanceSettings{false, true, false}));
}

TEST_F(XdgDesktopAppearanceTest, APortalWithoutAnimationsLeavesThemToGnome) {
    FakeSettingsPortal portal;
    portal.set(appearance, QStringLiteral("color-scheme"), 1u);
    ASSERT_TRUE(portal.start()) << portal.error().toStdString();
    // The two sources disagree on the scheme, so the expected dark shows that the portal wins
    // where it has a value. Animations come from gsettings, and contrast, which neither source
    // gives, stays false.
    FakeGsettings gsettings({{"color-scheme", "'default'"}, {"enable-animations", "false"}}, {});

    XdgDesktopAppearance backend(options(gsettings.program()));
    backend.start();
    EXPECT_EQ(backend.current(), (AppearanceSettings{true, false, true}));
}

TEST_F(XdgDesktopAppearanceTest, NothingAnsweringMeansDefaultsAndAReason) {
    XdgDesktopAppearance backend(options(missingProgram));
    backend.start();
    EXPECT_EQ(backend.current(), AppearanceSettings{});
    const Capability capability = backend.probe();
    EXPECT_FALSE(capability.available);
    // The reason has to name an override the user can set when no source answers.
    EXPECT_NE(capability.reason.find("TOLVANE_COLOR_SCHEME=dark"), std::string::npos);
}
