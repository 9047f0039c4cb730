// The notebook page and the permission row, on their own.

#include "app/AppModelFixture.h"
#include "ui/components/Buttons.h"
#include "ui/components/Palette.h"
#include "ui/components/PermissionRow.h"
#include "ui/components/PracticeComposeSurface.h"
#include "ui/library/ScratchpadScreen.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

class NotebookTest : public AppModelFixture {};

TEST_F(NotebookTest, CopyAllReplacesTheClipboardWithExactlyTheTextAndClearLeavesIt) {
    ScratchpadScreen page(m());
    EXPECT_EQ(page.editor()->accessibleName(), "Scratchpad text");
    EXPECT_FALSE(page.copyButton()->isEnabled());
    EXPECT_FALSE(page.clearButton()->isEnabled());

    QTest::keyClicks(page.editor(), QStringLiteral("x"));
    EXPECT_TRUE(page.copyButton()->isEnabled());
    EXPECT_TRUE(page.clearButton()->isEnabled());
    QTest::keyClick(page.editor(), Qt::Key_Backspace);
    EXPECT_FALSE(page.copyButton()->isEnabled());

    // Something richer was on the clipboard before.
    auto* before = new QMimeData;
    before->setHtml(QStringLiteral("<b>old</b>"));
    before->setText(QStringLiteral("old"));
    before->setData(QStringLiteral("application/x-other"), QByteArray("payload"));
    QApplication::clipboard()->setMimeData(before);

    const QString text = QStringLiteral("First line\nSecond line, caf\u00e9\n\n  indented\u3000end");
    page.editor()->setPlainText(text);
    page.copyButton()->click();
    const QMimeData* after = QApplication::clipboard()->mimeData();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->text(), text);
    EXPECT_FALSE(after->hasHtml());
    EXPECT_FALSE(after->hasFormat(QStringLiteral("application/x-other")));
    EXPECT_EQ(page.editor()->toPlainText(), text) << "copying leaves the text";

    page.clearButton()->click();
    EXPECT_TRUE(page.editor()->toPlainText().isEmpty());
    EXPECT_FALSE(page.copyButton()->isEnabled());
    EXPECT_EQ(QApplication::clipboard()->text(), text) << "Clear does not touch the clipboard";
}

TEST_F(NotebookTest, ANewPageStartsEmpty) {
    {
        ScratchpadScreen page(m());
        page.editor()->setPlainText(QStringLiteral("draft"));
    }
    ScratchpadScreen again(m());
    EXPECT_TRUE(again.editor()->toPlainText().isEmpty());
}

// ---- The permission row, on virtual time ----

class PermissionRowTest : public ::testing::Test {
protected:
    std::unique_ptr<PermissionRow> row(PermissionState state, bool withRescue = true) {
        std::optional<PermissionRescue> rescue;
        if (withRescue)
            rescue = PermissionRescue{QStringLiteral("Privacy_Microphone"), [this] { ++settingsOpened; }};
        return std::make_unique<PermissionRow>(QStringLiteral("Microphone"),
                                               QStringLiteral("Hears you while you hold the shortcut."), state,
                                               [this] { ++requests; }, rescue, time.sleeps);
    }
    void advance(std::chrono::milliseconds by) { time.advance(by, 50ms); }

    VirtualTime time;
    int requests = 0;
    int settingsOpened = 0;
};

TEST_F(PermissionRowTest, TheNoteFollowsTheLatestPress) {
    auto r = row(PermissionState::notDetermined);
    EXPECT_EQ(r->allowButton()->accessibleName(), "Allow Microphone access");
    EXPECT_TRUE(r->allowedLabel()->isHidden());

    r->allowButton()->click();
    advance(1000ms);
    r->allowButton()->click();
    EXPECT_EQ(requests, 2);
    advance(2000ms);
    EXPECT_FALSE(r->isNoteShown()) << "2.5 s after the first press, not the second";
    advance(500ms);
    EXPECT_TRUE(r->isNoteShown());
    EXPECT_EQ(r->note()->explanation(), defaultRescueExplanation(QStringLiteral("Privacy_Microphone"),
                                                                 QStringLiteral("Microphone")));
    EXPECT_EQ(r->note()->openButton()->text(), "Open Microphone settings");
    r->note()->openButton()->click();
    EXPECT_EQ(settingsOpened, 1);

    // Another press leaves the note; a refusal changes nothing; the grant hides it.
    r->allowButton()->click();
    EXPECT_TRUE(r->isNoteShown());
    r->setState(PermissionState::denied);
    EXPECT_TRUE(r->isNoteShown());
    r->setState(PermissionState::granted);
    EXPECT_FALSE(r->isNoteShown());
    EXPECT_FALSE(r->allowedLabel()->isHidden());
    EXPECT_TRUE(r->allowButton()->isHidden());
}

TEST(PermissionRescueText, SaysTheCauseAndRemedyOnThisComputer) {
    struct Case {
        const char* anchor;
        const char* title;
        const char* says;
    };
    const Case cases[] = {
        {"Privacy_Microphone", "Microphone", "default input, and none is listed"},
        {"Privacy_Accessibility", "Accessibility", "only after a restart"},
        {"Privacy_ListenEvent", "Input Monitoring", "Tolvane does not find Input Monitoring yet."},
    };
    for (const Case& c : cases) {
        const QString text = defaultRescueExplanation(QString::fromUtf8(c.anchor), QString::fromUtf8(c.title));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("off and on again"))) << text.toStdString();
    }
}

TEST_F(PermissionRowTest, AGrantBeforeTheCountdownEndsShowsNoNoteUntilWithdrawn) {
    auto r = row(PermissionState::denied);
    r->allowButton()->click();
    advance(1000ms);
    r->setState(PermissionState::granted);
    EXPECT_FALSE(r->allowedLabel()->isHidden());
    advance(2000ms);
    EXPECT_FALSE(r->isNoteShown());
    EXPECT_TRUE(r->showsRescue()) << "the countdown still ran out";
    r->setState(PermissionState::denied);
    EXPECT_TRUE(r->isNoteShown()) << "at once";
}

TEST_F(PermissionRowTest, RowsWithoutRescueOrAlreadyGrantedNeverShowANote) {
    auto bare = row(PermissionState::notDetermined, false);
    bare->allowButton()->click();
    advance(3000ms);
    EXPECT_FALSE(bare->isNoteShown());
    EXPECT_EQ(bare->note(), nullptr);

    auto granted = row(PermissionState::granted);
    EXPECT_TRUE(granted->allowButton()->isHidden());
    EXPECT_EQ(granted->allowedLabel()->text(), "Allowed");
    advance(3000ms);
    EXPECT_FALSE(granted->isNoteShown());
}

TEST_F(PermissionRowTest, LeavingBeforeTheCountdownEndsCancelsIt) {
    auto r = row(PermissionState::notDetermined);
    r->allowButton()->click();
    advance(1000ms);
    ASSERT_EQ(time.sleeps->pendingSleeps(), 1u);
    r.reset();
    EXPECT_EQ(time.sleeps->pendingSleeps(), 0u);
    advance(3000ms); // nothing may touch the row that is gone

    // A row hidden with its page stops waiting too.
    auto hidden = row(PermissionState::notDetermined);
    hidden->show();
    hidden->allowButton()->click();
    advance(1000ms);
    hidden->hide();
    advance(3000ms);
    EXPECT_FALSE(hidden->showsRescue());
}

TEST(PracticeComposeSurfaceTest, EmptyFieldsKeepTheirLinesAndTheContentIsTheCallers) {
    auto* field = new QPlainTextEdit;
    PracticeComposeSurface surface(QString(), QString(), false, field);
    surface.resize(420, 260);
    surface.show();
    EXPECT_EQ(surface.content(), field);
    EXPECT_EQ(surface.liveness(), 0.0);
    QStringList labels;
    for (auto* label : surface.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("New message")));
    EXPECT_TRUE(labels.contains(QStringLiteral("To")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Subject")));
    surface.setLive(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return surface.liveness() == 1.0; }, 2000));
}

// The border is as heavy round a corner as along a side: a column crossing the top-left
// corner, where the curve is closer to level than to upright, crosses at least a side's
// worth of stroke.
TEST(PracticeComposeSurfaceTest, TheCornersAreAsThickAsTheSides) {
    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette white = backdrop.palette();
    white.setColor(QPalette::Window, Qt::white);
    backdrop.setPalette(white);
    backdrop.resize(440, 280);
    auto* surface = new PracticeComposeSurface(QStringLiteral("a@example.com"), QString(), true, new QPlainTextEdit,
                                               nullptr, &backdrop);
    surface->setGeometry(10, 10, 420, 260);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->liveness() == 1.0; }, 2000));
    const QImage image = backdrop.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor stroke = Palette::live().current();
    const QColor inside = image.pixelColor(10 + 210, 10 + 12);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::hypot(a.redF() - b.redF(), a.greenF() - b.greenF(), a.blueF() - b.blueF());
    };
    // How much of a pixel the stroke covers: 1 on the stroke, 0 on the page or the header.
    const auto across = [&](int x) {
        double sum = 0;
        for (int y = 4; y < 30; ++y)
            sum += std::clamp(1.0 - distance(image.pixelColor(x, y), stroke) / distance(inside, stroke), 0.0, 1.0);
        return sum;
    };
    const double side = across(10 + 210);
    EXPECT_GT(side, 1.8);
    for (int x = 10 + 6; x < 10 + 20; ++x)
        EXPECT_GT(across(x), 0.9 * side) << "column " << x - 10;
}

} // namespace
