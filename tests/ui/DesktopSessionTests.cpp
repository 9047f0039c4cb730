#include <gtest/gtest.h>

#include <QGuiApplication>

// The desktop tests need the X server that scripts/with-desktop starts; elsewhere they skip.
TEST(DesktopSession, RunsOnAnXServer) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
    EXPECT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
}
