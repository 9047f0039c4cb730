// The writing studio's widgets over the real model: what they show of the page and that
// leaving the page keeps the user's edits.

#include "app/AppModelFixture.h"
#include "cloud/DeploymentConfiguration.h"
#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"
#include "ui/studio/StylesScreen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

class StudioWidgetTest : public AppModelFixture {
public:
    StudioWidgetTest() { storeInMemory = true; }
    ~StudioWidgetTest() override { Theme::instance().apply(AppearanceSettings{}); }

    void loadProfile(const std::string& name) {
        WritingProfile profile;
        profile.id = Uuid::random();
        profile.name = name;
        profile.revision = 1;
        profile.createdAt = wallClock->now() - 1h;
        profile.updatedAt = profile.createdAt;
        ASSERT_TRUE(m().profiles().saveWritingProfile(profile));
        m().setStartupIssue(std::nullopt);
    }
    std::string storedName() { return m().profiles().writingProfiles().front().name; }
};

TEST_F(StudioWidgetTest, LeavingThePageKeepsWhatWasTyped) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<QWidget>&, StylesScreen&)> leave;
    };
    const Case cases[] = {
        {"another page replaces it", [](std::unique_ptr<QWidget>& window, StylesScreen&) { window.reset(); }},
        {"the window is closed", [](std::unique_ptr<QWidget>& window, StylesScreen&) { window->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        loadProfile("Letters");
        auto window = std::make_unique<QWidget>();
        auto* page = new StylesScreen(m(), window.get());
        window->resize(980, 680);
        window->show();
        page->nameField()->setFocus();
        page->nameField()->selectAll();
        QTest::keyClicks(page->nameField(), QStringLiteral("Letters home"));
        EXPECT_TRUE(page->unsavedMarker()->isVisibleTo(page));
        EXPECT_TRUE(page->saveButton()->isEnabled());
        c.leave(window, *page);
        EXPECT_EQ(storedName(), "Letters home");
    }
}

TEST_F(StudioWidgetTest, TheCardsAreCheckedByTheStoredLevel) {
    loadProfile("Letters");
    preferences->setCleanupLevel(CleanupLevel::light);
    StylesScreen page(m());
    const auto& cards = page.ladderCards();
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[1]->accessibleName(), "Use Clean daily polish");
    EXPECT_TRUE(cards[1]->isChecked());
    EXPECT_FALSE(cards[0]->isChecked());

    cards[0]->click();
    EXPECT_EQ(preferences->cleanupLevel(), CleanupLevel::none);
    EXPECT_TRUE(cards[0]->isChecked());
    EXPECT_FALSE(cards[1]->isChecked());

    // Nothing in this copy runs Refine: its card takes no click, and the level and the checked
    // card stay.
    EXPECT_FALSE(cards[2]->isEnabled());
    cards[2]->click();
    EXPECT_EQ(preferences->cleanupLevel(), CleanupLevel::none);
    EXPECT_TRUE(cards[0]->isChecked());
    EXPECT_FALSE(cards[2]->isChecked());
}

TEST_F(StudioWidgetTest, TextInsideTheRowButtonsPaintsInItsOwnToken) {
    loadProfile("Letters");
    preferences->setCleanupLevel(CleanupLevel::light);
    StylesScreen page(m());
    page.resize(980, 680);
    const auto painted = [](const QLabel* label) { return label->palette().color(label->foregroundRole()); };
    // Every token label on the page, those inside buttons included, paints its own token.
    const auto labels = page.findChildren<TokenLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (const TokenLabel* label : labels)
        EXPECT_EQ(painted(label), label->color().current()) << label->text().toStdString();
    // The selected card's name is accent, the others' are dimmed to the secondary ink.
    const auto cardName = [](const QWidget* card) { return card->findChildren<TokenLabel*>().front(); };
    const auto& cards = page.ladderCards();
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(painted(cardName(cards[1])), Palette::accent().current());
    EXPECT_EQ(painted(cardName(cards[0])), Palette::inkSecondary().current());
    // The toggle that opens the customisation reads as a control, in the accent.
    const auto toggleTexts = page.customizationToggle()->findChildren<TokenLabel*>();
    ASSERT_EQ(toggleTexts.size(), 1);
    EXPECT_EQ(painted(toggleTexts.front()), Palette::accent().current());
}

TEST_F(StudioWidgetTest, ReducedMotionOpensTheCustomizationAtOnce) {
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced" : "animated");
        // Teaching a voice is offered only where a polish service could apply it.
        bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
        make();
        loadProfile("Letters");
        Theme::instance().apply(AppearanceSettings{false, false, reduce});
        StylesScreen page(m());
        page.resize(980, 680);
        page.show();
        page.customizationToggle()->click();
        EXPECT_TRUE(page.customizationSection()->isVisible());
        EXPECT_EQ(page.isAnimatingCustomization(), !reduce);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isAnimatingCustomization(); }));
        EXPECT_EQ(page.customizationSection()->maximumHeight(), QWIDGETSIZE_MAX);
        EXPECT_EQ(page.projectContextField()->title(), "Project context");
    }
}

TEST_F(StudioWidgetTest, AnEmptyStudioSaysHowToStartUntilAProfileArrives) {
    StylesScreen page(m());
    const auto shownMessages = [&] {
        QStringList titles;
        for (const EmptyMessage* message : page.findChildren<EmptyMessage*>())
            if (!message->isHidden())
                titles << message->accessibleName() + QStringLiteral(": ") + message->accessibleDescription();
        return titles;
    };
    EXPECT_EQ(shownMessages(),
              QStringList{"No voices yet: Press + beside Voices to create your first one."});
    EXPECT_TRUE(page.showsEmptyMessage());

    loadProfile("Letters home");
    EXPECT_TRUE(shownMessages().isEmpty());
    EXPECT_FALSE(page.showsEmptyMessage());
}

// In a copy without cloud polish no voice ever runs: the sections that direct one are greyed for
// good, so none of their controls acts, takes the focus or answers a key; why stands as a line of
// the page that cannot be closed, and the voice's name, purpose and actions keep working.
TEST_F(StudioWidgetTest, ASectionGreyedForGoodHasNoEnabledControl) {
    loadProfile("Letters");
    ASSERT_TRUE(m().profiles().voicesNeverRunHere());
    m().profiles().activateWritingProfile(m().profiles().writingProfiles().front());
    // The notice of the press does not say a second time what the page says for good.
    EXPECT_EQ(m().startupIssue(), "Letters is your active voice.");
    StylesScreen page(m());
    page.resize(980, 680);
    page.show();
    QWidget* greyed = page.directionSections();
    ASSERT_TRUE(greyed->isVisible());
    EXPECT_FALSE(greyed->isEnabled());
    ASSERT_FALSE(page.writingChoices().empty());
    for (const QWidget* control : greyed->findChildren<QWidget*>())
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className() << " "
                                           << control->accessibleName().toStdString();
    const auto* brief = greyed->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(brief);
    const QString before = brief->toPlainText();
    QTest::keyClicks(const_cast<QPlainTextEdit*>(brief), QStringLiteral("typed"));
    EXPECT_EQ(brief->toPlainText(), before);
    EXPECT_FALSE(page.customizationToggle()->isVisible());

    EXPECT_TRUE(page.voiceStatusLabel()->isVisible());
    EXPECT_EQ(page.voiceStatusLabel()->text(), "Voices need cloud polish.");
    m().dismissStartupIssue();
    EXPECT_TRUE(page.voiceStatusLabel()->isVisible());
    for (const QWidget* control : {static_cast<QWidget*>(page.nameField()), static_cast<QWidget*>(page.purposeField()),
                                   static_cast<QWidget*>(page.createButton())})
        EXPECT_TRUE(control->isEnabled()) << control->accessibleName().toStdString();
    page.nameField()->setText(QStringLiteral("Letters home"));
    page.page().setName("Letters home");
    EXPECT_TRUE(page.saveButton()->isEnabled());
    page.page().createProfile();
    EXPECT_TRUE(page.activationButton()->isVisible());
    EXPECT_TRUE(page.activationButton()->isEnabled());
    EXPECT_FALSE(page.directionSections()->isEnabled());
}

TEST_F(StudioWidgetTest, OutsideTextIsShownAsWritten) {
    loadProfile("<img src=x> & <b>bold</b>");
    StylesScreen page(m());
    ASSERT_EQ(page.profileRows().size(), 1u);
    EXPECT_EQ(page.profileRows().front()->accessibleName(), "<img src=x> & <b>bold</b>, active voice");
    for (const QLabel* label : page.profileRows().front()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.nameField()->text(), "<img src=x> & <b>bold</b>");
}

} // namespace
