// The user's copy served after the program on the X11 clipboard, by tolvane-clipboard-keeper,
// on the private X server of scripts/with-desktop: every type as the program served it, a large
// one in pieces, until another program copies.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/x11/X11Pasteboard.h"
#include "support/EventLoop.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// A separate xclip process asks the selection's owner for one type, so the bytes come through the
// X server and not from this process's memory. A timeout or a failing exit code gives an empty
// array, which none of the comparisons below accepts as a match.
QByteArray pasted(const QString& type) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"), type});
    if (!xclip.waitForFinished(20000) || xclip.exitCode() != 0)
        return {};
    return xclip.readAllStandardOutput();
}

TEST(X11Keeper, servesEveryTypeAfterUsUntilAnotherProgramCopies) {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server; run under scripts/with-desktop";
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps)";
    // 3 MiB, or 3145728 bytes. The pattern repeats after 256 bytes (i = 37 gives 259, stored as
    // 3), so the comparison below needs the length as well as the contents to notice a lost piece.
    std::vector<std::uint8_t> image(3u << 20);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    const std::string text = "caf\xC3\xA9 kept";
    PasteboardItemSnapshot item;
    item.values["UTF8_STRING"] = std::vector<std::uint8_t>(text.begin(), text.end());
    item.values["TEXT"] = item.values["UTF8_STRING"];
    item.dataTypes["TEXT"] = "UTF8_STRING";
    item.values["image/png"] = image;
    {
        // The inner scope destroys the pasteboard before the first read, so it cannot be the one
        // that answers; the handover has to succeed while it still exists.
        X11Pasteboard pasteboard(ClipboardKeeperRoad{TOLVANE_CLIPBOARD_KEEPER, {}});
        ASSERT_TRUE(pasteboard.probe().available);
        ASSERT_TRUE(runTask(pasteboard.keepAfterQuit(PasteboardSnapshot{{item}}, 5s)));
    }
    EXPECT_EQ(pasted(QStringLiteral("UTF8_STRING")).toStdString(), text);
    EXPECT_EQ(pasted(QStringLiteral("TEXT")).toStdString(), text);
    const auto big = pasted(QStringLiteral("image/png"));
    EXPECT_TRUE(big ==
                QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())))
        << big.size() << " bytes";
    const auto targets = QString::fromUtf8(pasted(QStringLiteral("TARGETS")));
    EXPECT_TRUE(targets.contains(QLatin1String("image/png")) &&
                targets.contains(QLatin1String("UTF8_STRING")))
        << targets.toStdString();

    QProcess copy;
    copy.start(QStringLiteral("xclip"),
               {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    copy.write("newer");
    // xclip reads its input to the end before it offers it; with the channel left open it would go
    // on waiting and the test would time out.
    copy.closeWriteChannel();
    ASSERT_TRUE(copy.waitForFinished(10000));
    // Asks again until the new text arrives, because the change of owner may be seen a moment
    // after the first xclip has exited.
    EXPECT_TRUE(waitUntil([] { return pasted(QStringLiteral("UTF8_STRING")) == "newer"; }, 10s));
}

} // namespace
} // namespace tolvane::testing
