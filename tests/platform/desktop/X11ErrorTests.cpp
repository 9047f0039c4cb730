// X errors on the private X server of scripts/with-desktop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/linux/X11Display.h"

namespace tolvane::testing {
namespace {

// Another connection's error (the clipboard's thread answering a window that just closed)
// must not make this connection's requests, the Ctrl+V among them, count as failed.
TEST(X11Errors, AreCountedPerConnection) {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server; run under scripts/with-desktop";
    const auto keys = X11Display::open();
    const auto other = X11Display::open();
    ASSERT_TRUE(keys && other);
    EXPECT_FALSE(keys->takeError());
    XMapWindow(other->get(), 0x7fffffff); // no such window
    XSync(other->get(), False);
    EXPECT_FALSE(keys->takeError());
    EXPECT_TRUE(other->takeError());
    EXPECT_FALSE(other->takeError());
}

} // namespace
} // namespace tolvane::testing
