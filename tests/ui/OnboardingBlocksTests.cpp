/*
 * Checks how the onboarding steps lay out, react to keys and word their state. The layout tests
 * give a widget a size, show it and run the event loop before they read any geometry, because Qt
 * settles child positions only once the layout has been activated. The key tests share a small
 * window that puts an editor beside the step's buttons and counts the callbacks, so focus decides
 * where Return ends up. The wording test needs no widgets and runs a table of dictation states
 * through two functions.
 */
#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"
#include "ui/onboarding/StepTexts.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

QString longText() {
    return QStringLiteral("A heading long enough that no window of ordinary width can show it on a single line, "
                          "so it has to wrap onto a second and a third line.");
}

TEST(StepPage, HeadingAndSubtitleWrapAndPushTheContentDown) {
    auto* content = new QLabel(QStringLiteral("content"));
    StepPage page(longText(), longText() + longText(), {content});
    // QWidget::heightForWidth returns -1 when the height does not depend on the width, so the size
    // hint stands in for it then.
    page.resize(600, page.heightForWidth(600) > 0 ? page.heightForWidth(600) : page.sizeHint().height());
    page.show();
    QApplication::processEvents();

    const int oneLine = QFontMetrics(page.header()->heading()->font()).height();
    // More than two line heights means that a single wrap is not enough: with a 20 pixel line the
    // heading must be taller than 40.
    EXPECT_GT(page.header()->heading()->height(), 2 * oneLine);
    EXPECT_LE(page.header()->subtitle()->width(), steppage::subtitleMaximumWidth(false));
    const QRect subtitle = page.header()->subtitle()->geometry();
    // Both sides are converted to page coordinates, since geometry() is relative to a widget's
    // parent and the content and the subtitle need not share one.
    EXPECT_GE(content->mapTo(&page, QPoint(0, 0)).y(), page.header()->mapTo(&page, subtitle.bottomLeft()).y());
    EXPECT_EQ(page.header()->heading()->text(), longText()); // whole, never elided
}

TEST(StepPage, HeadingSubtitleAndContentSitTheirGapsApartAtTheirOwnHeights) {
    // The subtitle is narrower than the page with an aside: it wraps there and not across the page.
    const QString subtitle = QStringLiteral("Your desktop controls these permissions. Tolvane checks each one live and "
                                            "explains exactly why it is required.");
    for (const bool aside : {false, true}) {
        SCOPED_TRACE(aside ? "with aside" : "without aside");
        auto* content = new QLabel(QStringLiteral("content"));
        StepPage page(QStringLiteral("Give Tolvane only what it needs."), subtitle, {content},
                      aside ? new QLabel(QStringLiteral("aside")) : nullptr);
        page.resize(900, page.heightForWidth(900)); // as the onboarding screen lays a page out
        page.show();
        QApplication::processEvents();

        const auto top = [&page](QWidget* w) { return w->mapTo(&page, QPoint(0, 0)).y(); };
        // Uses height() and not QRect::bottom(), which lies one pixel higher, so that top minus
        // bottom is the exact gap.
        const auto bottom = [&page](QWidget* w) { return w->mapTo(&page, QPoint(0, w->height())).y(); };
        // The labels must have exactly the height their text needs. A stretched label would hide
        // spare space inside itself and the gaps below would still measure right.
        for (TokenLabel* text : {page.header()->heading(), page.header()->subtitle()})
            EXPECT_EQ(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
        EXPECT_EQ(top(page.header()->subtitle()) - bottom(page.header()->heading()), steppage::headerSpacing);
        EXPECT_EQ(top(content) - bottom(page.header()->subtitle()), steppage::spacing);
    }
}

TEST(StepPage, AsideKeepsItsWidthAndThePageItsLimit) {
    struct Case {
        bool aside;
        int offered;
        int pageWidth;
    };
    // Offered 1400, the page stops at 790 alone and at 1060 with an aside; offered 884, which is
    // under that limit, it takes the full width.
    for (const Case& c : {Case{false, 1400, 790}, Case{true, 1400, 1060}, Case{true, 884, 884}}) {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        // Without this the layout's default margins would take some of the offered width, and the
        // 884 case would come out narrower.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* aside = c.aside ? new QLabel(QStringLiteral("aside")) : nullptr;
        auto* page = new StepPage(QStringLiteral("Heading."), QStringLiteral("Subtitle."), {new QLabel(QStringLiteral("x"))}, aside);
        // Adding the page to the layout makes the host its parent, so the host deletes it at the
        // end of each round.
        layout->addWidget(page);
        host.resize(c.offered, 600);
        host.show();
        QApplication::processEvents();
        EXPECT_EQ(page->width(), c.pageWidth) << c.offered;
        if (aside) {
            EXPECT_EQ(aside->width(), steppage::asideWidth);
        }
    }
}

TEST(StepPage, HeadingIsAHeadingForAssistiveTechnology) {
    StepPage page(QStringLiteral("Two quick questions."), QStringLiteral("Neither is required."), {});
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(page.header()->heading());
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Two quick questions."));
    QAccessibleInterface* subtitle = QAccessible::queryAccessibleInterface(page.header()->subtitle());
    ASSERT_NE(subtitle, nullptr);
    EXPECT_NE(subtitle->role(), QAccessible::Heading);
}

// The window comes before the editor because the editor's initializer takes its address. The
// window owns both child widgets and deletes them. The callbacks capture this, so the object has
// to stay where it was built.
struct ActionsWindow {
    QWidget window;
    QPlainTextEdit* editor = new QPlainTextEdit(&window);
    int backs = 0;
    int primaries = 0;
    StepActions* actions;

    explicit ActionsWindow(bool enabled) {
        auto* layout = new QVBoxLayout(&window);
        actions = new StepActions([this] { ++backs; }, QStringLiteral("Continue"), [this] { ++primaries; }, enabled);
        layout->addWidget(editor);
        layout->addWidget(actions);
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window. This is an EXPECT because GoogleTest's ASSERT
        // macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

TEST(StepActions, ReturnAndEnterPressThePrimaryOnlyWhileItIsEnabled) {
    ActionsWindow w(false);
    w.actions->backButton()->setFocus();
    // While the primary is disabled neither Return nor a click may count, yet the back button
    // still works.
    QTest::keyClick(&w.window, Qt::Key_Return);
    QTest::mouseClick(w.actions->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(w.primaries, 0);
    QTest::mouseClick(w.actions->backButton(), Qt::LeftButton);
    EXPECT_EQ(w.backs, 1);

    w.actions->setPrimaryEnabled(true);
    // Return is the main key and Enter the keypad's; each must press the primary once, taking the
    // count from 0 to 2.
    QTest::keyClick(w.window.focusWidget(), Qt::Key_Return);
    QTest::keyClick(w.window.focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(w.primaries, 2);
    EXPECT_EQ(w.actions->primaryButton()->text(), QStringLiteral("Continue"));
}

TEST(StepActions, AFocusedEditorKeepsReturnForALineBreak) {
    ActionsWindow w(true);
    w.editor->setFocus();
    // Focus may arrive only after some events have run, so this polls before any key is sent.
    QTRY_VERIFY(w.editor->hasFocus());
    QTest::keyClicks(w.editor, QStringLiteral("one"));
    QTest::keyClick(w.editor, Qt::Key_Return);
    EXPECT_EQ(w.primaries, 0);
    EXPECT_EQ(w.editor->toPlainText(), QStringLiteral("one\n"));
}

TEST(StepTexts, ReadinessFollowsTheDictationAndTheShortcut) {
    struct Case {
        DictationState state;
        ModifierShortcut shortcut;
        const char* text;
        bool live;
    };
    // Failed, held back and canceled dictations read like idle ones and are not under way; only
    // the states from arming to fallback are live.
    const Case cases[] = {
        {DictationState::idle(), ModifierShortcut::control, "Ready for Left Ctrl", false},
        {DictationState::idle(), ModifierShortcut::rightOption, "Ready for Right Alt", false},
        {DictationState::idle(), ModifierShortcut::function, "Ready for Right Ctrl", false},
        {DictationState::arming(), ModifierShortcut::control, "Getting ready", true},
        {DictationState::listening(), ModifierShortcut::control, "Listening", true},
        {DictationState::finalizing(), ModifierShortcut::control, "Finishing transcript", true},
        {DictationState::cleaning(), ModifierShortcut::control, "Cleaning up", true},
        {DictationState::inserting(), ModifierShortcut::control, "Inserting", true},
        {DictationState::fallback("Parakeet"), ModifierShortcut::control, "Using fallback · Parakeet", true},
        {DictationState::failed("Microphone unavailable"), ModifierShortcut::control, "Ready for Left Ctrl",
         false},
        {DictationState::polishHeldBack("Refine"), ModifierShortcut::control, "Ready for Left Ctrl", false},
        {DictationState::canceled(), ModifierShortcut::control, "Ready for Left Ctrl", false},
    };
    for (const Case& c : cases) {
        // The expected texts are decoded as UTF-8 because the fallback row holds a middle dot,
        // which is not ASCII.
        EXPECT_EQ(readinessText(c.state, c.shortcut), QString::fromUtf8(c.text));
        EXPECT_EQ(isDictationUnderWay(c.state), c.live) << c.text;
    }
}

TEST(StepBlocks, FootnoteAndPassageWrapInsteadOfBeingCutOff) {
    FootnotedBlock block(new QLabel(QStringLiteral("rows")), longText());
    block.resize(260, block.heightForWidth(260));
    block.show();
    QApplication::processEvents();
    ASSERT_NE(block.footnote(), nullptr);
    EXPECT_GT(block.footnote()->height(), 2 * QFontMetrics(block.footnote()->font()).height());
    // Without a footnote text the accessor gives null, so callers have to check it before use.
    EXPECT_EQ(FootnotedBlock(new QLabel, std::nullopt).footnote(), nullptr);

    // The passage shows markup as literal characters; with Qt's automatic format detection these
    // tags could turn into bold text.
    LabelledPassage passage(QStringLiteral("RAW TRANSCRIPT"), QStringLiteral("<b>not bold</b>"), true);
    EXPECT_EQ(passage.passage()->textFormat(), Qt::PlainText);
}

} // namespace
