// The Wayland clipboard through data-control, against a small compositor of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/Log.h"
#include "platform/FakeDataControlCompositor.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandPasteboard.h"
#include "platform/linux/wayland/WaylandPipes.h"
#include "support/EventLoop.h"
#include "support/OverBudgetLines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::FakeDataControlCompositor;
using tolvane::testing::runTask;
using tolvane::testing::waitUntil;

namespace {

using Values = FakeDataControlCompositor::Values;
const std::string kUtf8 = "text/plain;charset=utf-8";

struct WaylandClipboard {
    explicit WaylandClipboard(bool offersDataControl = true)
        : compositor(offersDataControl), connection(std::make_shared<WaylandConnection>(
                                             WaylandConnection::ConnectedSocket{compositor.connectClient()})),
          pasteboard(std::make_shared<WaylandPasteboard>(
              connection,
              ClipboardKeeperRoad{TOLVANE_CLIPBOARD_KEEPER, [this] { return compositor.connectClient(); }})) {
    }
    // As the program's end looks to the compositor: our connection closes.
    void quit() {
        pasteboard.reset();
        connection.reset();
    }

    // What a program pasting `type` gets, our client answering while the loop runs.
    std::optional<std::string> pasted(const std::string& type) {
        const auto paste = compositor.paste(type);
        if (paste.value || paste.pipe < 0)
            return paste.value;
        const auto bytes = runTask(wayland_pipes::readAll(paste.pipe, 1u << 20, 5s));
        if (!bytes)
            return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
    Values heldValues() {
        Values values;
        for (const auto& type : compositor.held().types)
            if (const auto value = pasted(type))
                values[type] = *value;
        return values;
    }

    FakeDataControlCompositor compositor;
    std::shared_ptr<WaylandConnection> connection;
    std::shared_ptr<WaylandPasteboard> pasteboard;
};

PasteboardSnapshot snapshotOf(const Values& values) {
    PasteboardSnapshot snapshot;
    if (values.empty())
        return snapshot;
    PasteboardItemSnapshot item;
    for (const auto& [type, value] : values)
        item.values[type] = std::vector<std::uint8_t>(value.begin(), value.end());
    snapshot.items.push_back(item);
    return snapshot;
}

struct GiveBackCase {
    const char* name;
    Values userCopy;                   // empty: nothing copied
    bool targetReads;                  // the focused window pastes our text
    std::optional<Values> copiedAfter; // the user copies anew after our write
    bool restored;
    Values afterwards; // the clipboard once the give-back has run
};

const Values kUsersCopy{{kUtf8, "USERCOPY-kw1a"},
                        {"text/html", "<b>USERCOPY-kw1a</b>"},
                        {"image/png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10)}};
const Values kNewerCopy{{kUtf8, "USERCOPY-newer"}};

const GiveBackCase kGiveBackCases[] = {
    {"untouched copy comes back whole", kUsersCopy, true, std::nullopt, true, kUsersCopy},
    {"unread text, copy comes back whole", kUsersCopy, false, std::nullopt, true, kUsersCopy},
    {"newer copy stays", kUsersCopy, false, kNewerCopy, false, kNewerCopy},
    {"read, then copied over: newer copy stays", kUsersCopy, true, kNewerCopy, false, kNewerCopy},
    {"nothing copied: clipboard cleared again", {}, true, std::nullopt, true, {}},
};

class WaylandGiveBack : public ::testing::TestWithParam<GiveBackCase> {};

TEST_P(WaylandGiveBack, followsTheGiveBackRules) {
    const auto& row = GetParam();
    WaylandClipboard clipboard;
    ASSERT_TRUE(clipboard.pasteboard->probe().available) << clipboard.pasteboard->probe().reason;
    if (!row.userCopy.empty())
        clipboard.compositor.userCopies(row.userCopy);
    const auto before = runTask(clipboard.pasteboard->capture({}));
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, snapshotOf(row.userCopy));

    const auto written = runTask(clipboard.pasteboard->writeText("dictated words"));
    ASSERT_TRUE(written);
    EXPECT_TRUE(clipboard.compositor.held().byClient);
    if (row.targetReads) {
        EXPECT_EQ(clipboard.pasted(kUtf8), "dictated words");
    }
    if (row.copiedAfter)
        clipboard.compositor.userCopies(*row.copiedAfter);

    const auto activity = runTask(clipboard.pasteboard->activity());
    EXPECT_EQ(activity.readers.size(), row.targetReads ? 1u : 0u);
    EXPECT_EQ(activity.changeCount != *written, row.copiedAfter.has_value());
    EXPECT_EQ(runTask(clipboard.pasteboard->restore(*written, *before)), row.restored);
    // Every type as it was, and no mark of ours among them.
    EXPECT_EQ(clipboard.heldValues(), row.afterwards);
}

INSTANTIATE_TEST_SUITE_P(Rows, WaylandGiveBack, ::testing::ValuesIn(kGiveBackCases), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

TEST(WaylandPasteboard, ourTextIsMarkedSecretAndOurWritesMoveNoCount) {
    WaylandClipboard clipboard;
    clipboard.compositor.userCopies(kNewerCopy);
    const auto count = runTask(clipboard.pasteboard->activity()).changeCount;
    const auto written = runTask(clipboard.pasteboard->writeText("héllo"));
    EXPECT_EQ(written, count);
    EXPECT_EQ(clipboard.pasted(passwordManagerHintType), passwordManagerHintValue);
    EXPECT_EQ(clipboard.pasted("UTF8_STRING"), "héllo");
    // Asking whether it is a secret is no read of the text.
    EXPECT_EQ(runTask(clipboard.pasteboard->activity()).readers.size(), 1u);
}

// A read names no reader here. A clipboard manager reads each new clipboard at once, before the
// program we pasted into has handled our keys: that read must not end the route, or the program
// would paste the user's copy. Reads alone never end it, the user's next input after one does,
// at once, for the reads their own paste makes; the release then gives their copy its own types.
TEST(WaylandPasteboard, aManagersReadAtOnceLeavesTheRouteAndTheUsersInputEndsIt) {
    WaylandClipboard clipboard;
    clipboard.compositor.userCopies(kUsersCopy);
    const auto before = runTask(clipboard.pasteboard->capture({}));
    ASSERT_TRUE(before);
    ASSERT_TRUE(runTask(clipboard.pasteboard->writeTextFor("dictated", 1, *before)));
    // Input before any read (the user still letting go of the take's key) ends nothing.
    clipboard.pasteboard->endRouteOnInput(1, UserInput::key);
    EXPECT_EQ(clipboard.pasted(kUtf8), "dictated") << "the manager's read at once";
    EXPECT_EQ(clipboard.pasted(kUtf8), "dictated") << "the program's paste, later";
    EXPECT_EQ(clipboard.pasted("UTF8_STRING"), "dictated") << "the same paste in another type";
    // A scroll or a modifier alone leads to no paste of the user's own.
    clipboard.pasteboard->endRouteOnInput(1, UserInput::wheel);
    clipboard.pasteboard->endRouteOnInput(1, UserInput::modifier);
    EXPECT_EQ(clipboard.pasted(kUtf8), "dictated") << "read again after a scroll";
    clipboard.pasteboard->endRouteOnInput(1, UserInput::key);
    EXPECT_EQ(clipboard.pasted(kUtf8), "USERCOPY-kw1a");
    runTask(clipboard.pasteboard->release(1));
    EXPECT_EQ(clipboard.heldValues(), kUsersCopy);
}

// A compositor that answers nothing: each look gives up within its limit and keeps nothing of the
// sync it sent, here or once the pasteboard goes with one still unanswered (the leak checker
// watches every run).
TEST(WaylandPasteboard, aHungCompositorsSyncsAreLetGo) {
    WaylandClipboard clipboard;
    clipboard.compositor.userCopies(kUsersCopy);
    const auto frozen = clipboard.compositor.freeze();
    EXPECT_FALSE(runTask(clipboard.pasteboard->capture({})));
    auto looking = clipboard.pasteboard->activity();
    clipboard.pasteboard.reset();
}

TEST(WaylandPasteboard, releaseServesTheUsersCopyAgainWithoutOurMark) {
    WaylandClipboard clipboard;
    clipboard.compositor.userCopies(kUsersCopy);
    const auto before = runTask(clipboard.pasteboard->capture({}));
    ASSERT_TRUE(before);
    const auto written = runTask(clipboard.pasteboard->writeTextFor("dictated", 1, *before));
    ASSERT_TRUE(written);
    EXPECT_EQ(clipboard.pasted(kUtf8), "dictated");
    runTask(clipboard.pasteboard->release(1));
    EXPECT_EQ(clipboard.heldValues(), kUsersCopy);
    EXPECT_EQ(runTask(clipboard.pasteboard->activity()).changeCount, *written);
}

struct CaptureCase {
    const char* name;
    FakeDataControlCompositor::Owner owner;
};

class WaylandCaptureBound : public ::testing::TestWithParam<CaptureCase> {};

// An owner that never answers, or never stops: the capture gives up within its bounds, and our
// text still reaches the clipboard.
TEST_P(WaylandCaptureBound, givesUpAndStillTakesTheText) {
    WaylandClipboard clipboard;
    clipboard.compositor.userCopies({{kUtf8, "never read"}}, GetParam().owner);
    EXPECT_FALSE(runTask(clipboard.pasteboard->capture({})));
    ASSERT_TRUE(runTask(clipboard.pasteboard->writeText("dictated")));
    EXPECT_EQ(clipboard.pasted(kUtf8), "dictated");
}

INSTANTIATE_TEST_SUITE_P(Owners, WaylandCaptureBound,
                         ::testing::Values(CaptureCase{"silent", FakeDataControlCompositor::Owner::silent},
                                           CaptureCase{"endless", FakeDataControlCompositor::Owner::endless}),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies that cannot be taken whole within the capture's bounds: the capture says so soon, and the
// user's copy is left as it was, for the take to go to History rather than replace it.
struct UntakenCase {
    const char* name;
    Values copy;
    FakeDataControlCompositor::Owner owner;
};

Values screenshot() {
    const std::string bmp(33u << 20, 'B');
    return {{"image/bmp", bmp},
            {"image/x-bmp", bmp},
            {"image/x-MS-bmp", bmp},
            {"image/png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8u << 20, 'P')}};
}

Values fourteenImageTypes() {
    Values values;
    for (int n = 0; n < 14; ++n)
        values["image/x-kind-" + std::to_string(n)] = "converted";
    return values;
}

// A compositor that shows a copied image to X programs as text only.
const Values kImageAsText{{"UTF8_STRING", std::string("\x89PNG\r\n\x1a\n\0\x01", 10)},
                          {"text/plain", std::string("\x89PNG\r\n\x1a\n\0\x01", 10)}};

class WaylandUntakenCopy : public ::testing::TestWithParam<UntakenCase> {};

TEST_P(WaylandUntakenCopy, isLeftAloneWithinTheBound) {
    const auto& row = GetParam();
    WaylandClipboard clipboard;
    clipboard.compositor.userCopies(row.copy, row.owner);
    const auto before = clipboard.compositor.held();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runTask(clipboard.pasteboard->capture({})));
    // About a second in all, against 12.6 s if each slow type had its own second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(clipboard.compositor.held(), before);
    EXPECT_FALSE(before.byClient);
}

INSTANTIATE_TEST_SUITE_P(Copies, WaylandUntakenCopy,
                         ::testing::Values(UntakenCase{"screenshot_past_the_size_bound", screenshot(),
                                                       FakeDataControlCompositor::Owner::answers},
                                           UntakenCase{"fourteen_slow_types", fourteenImageTypes(),
                                                       FakeDataControlCompositor::Owner::slow},
                                           UntakenCase{"image_bytes_under_text_types", kImageAsText,
                                                       FakeDataControlCompositor::Owner::answers}),
                         [](const auto& info) { return std::string(info.param.name); });

// One budget for the whole copy: ten types at 50 ms each are taken whole; ten at 150 ms each
// cannot be, and the copy is left to its owner as one too large to set aside, as the log says.
TEST(WaylandPasteboard, aCopyIsTakenWithinOneBudgetOrLeftAsTooLarge) {
    Values tenTypes;
    for (int n = 0; n < 10; ++n)
        tenTypes["application/x-kind-" + std::to_string(n)] = "converted";
    for (const auto owner :
         {FakeDataControlCompositor::Owner::after50ms, FakeDataControlCompositor::Owner::after150ms}) {
        const bool whole = owner == FakeDataControlCompositor::Owner::after50ms;
        SCOPED_TRACE(whole ? "50 ms a type" : "150 ms a type");
        WaylandClipboard clipboard;
        clipboard.compositor.userCopies(tenTypes, owner);
        LogCapture log;
        const auto copy = runTask(clipboard.pasteboard->capture({}));
        const auto lines = log.messages("clipboard");
        const auto told = tolvane::testing::overBudgetLines(lines, 10);
        EXPECT_EQ(copy.has_value(), whole);
        if (copy) {
            ASSERT_EQ(copy->items.size(), 1u);
            EXPECT_EQ(copy->items.front().values.size(), 10u);
        }
        EXPECT_EQ(told, whole ? 0 : 1);
    }
}

// The compositor ends our access while a text of ours is out, over a copy or an empty clipboard:
// what follows neither crashes nor claims a give-back.
TEST(WaylandPasteboard, anAccessEndedByTheCompositorEndsOurWritesQuietly) {
    for (const auto& copy : {kUsersCopy, Values{}}) {
        SCOPED_TRACE(copy.empty() ? "an empty clipboard" : "a copy");
        WaylandClipboard clipboard;
        if (!copy.empty())
            clipboard.compositor.userCopies(copy);
        const auto before = runTask(clipboard.pasteboard->capture({}));
        ASSERT_TRUE(before);
        const auto written = runTask(clipboard.pasteboard->writeTextFor("dictated", 1, *before));
        ASSERT_TRUE(written);
        clipboard.compositor.finishDevices();
        EXPECT_TRUE(waitUntil([&] { return !clipboard.pasteboard->probe().available; }));
        runTask(clipboard.pasteboard->release(1));
        EXPECT_FALSE(runTask(clipboard.pasteboard->restore(*written, *before)));
        EXPECT_FALSE(runTask(clipboard.pasteboard->writeText("more")));
    }
}

// The user's copy we serve at the quit outlives us, every type as made, until the user copies
// something else; a dictation of ours does not.
TEST(WaylandPasteboard, theCopyWeServeAtTheQuitIsServedAfterUsUntilTheUserCopiesAgain) {
    WaylandClipboard clipboard;
    clipboard.compositor.userCopies(kUsersCopy);
    const auto before = runTask(clipboard.pasteboard->capture({}));
    ASSERT_TRUE(before);
    const auto written = runTask(clipboard.pasteboard->writeText("dictated"));
    ASSERT_TRUE(written);
    EXPECT_FALSE(runTask(clipboard.pasteboard->keepAfterQuit(std::nullopt, 2s)));
    ASSERT_TRUE(runTask(clipboard.pasteboard->restore(*written, *before)));
    ASSERT_TRUE(runTask(clipboard.pasteboard->keepAfterQuit(std::nullopt, 5s)));
    clipboard.quit();
    EXPECT_TRUE(waitUntil([&] { return clipboard.compositor.clients() == 1; }));
    EXPECT_TRUE(clipboard.compositor.held().byClient);
    EXPECT_EQ(clipboard.heldValues(), kUsersCopy);

    clipboard.compositor.userCopies(kNewerCopy);
    EXPECT_TRUE(waitUntil([&] { return clipboard.compositor.clients() == 0; })) << "the keeper serves on";
    EXPECT_EQ(clipboard.heldValues(), kNewerCopy);
}

// A copy given back on the X clipboard, which no manager kept, is served on the Wayland one.
TEST(WaylandPasteboard, aCopyHandedInIsServedAfterUs) {
    WaylandClipboard clipboard;
    ASSERT_TRUE(runTask(clipboard.pasteboard->keepAfterQuit(snapshotOf(kUsersCopy), 5s)));
    clipboard.quit();
    EXPECT_EQ(clipboard.heldValues(), kUsersCopy);
}

TEST(WaylandPasteboard, aCompositorWithoutDataControlIsRefusedWithAReason) {
    WaylandClipboard clipboard(false);
    const auto capability = clipboard.pasteboard->probe();
    EXPECT_FALSE(capability.available);
    EXPECT_NE(capability.reason.find("zwlr_data_control_manager_v1"), std::string::npos);
    EXPECT_FALSE(runTask(clipboard.pasteboard->writeText("dictated")));
}

} // namespace
