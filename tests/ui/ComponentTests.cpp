#include "ui/components/Buttons.h"
#include "ui/components/FlowingChips.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"
#include "ui/components/UserLocale.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <QVBoxLayout>

#include <cstdlib>
#include <set>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Every focusable control in `root` carries a name an assistive technology can read.
void expectEveryControlNamed(QWidget& root) {
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << button->metaObject()->className();
    }
}

void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

} // namespace

TEST(ButtonLooks, FaceLabelAndOpacityByState) {
    struct Case {
        const char* what;
        ButtonKind kind;
        ButtonState state;
        ColorToken face;
        ColorToken label;
        double opacity;
    };
    const Case cases[] = {
        {"signal at rest", ButtonKind::signal, {true, false, false}, Palette::signal(), Palette::signalText(), 1.0},
        {"signal hovered", ButtonKind::signal, {true, false, true}, Palette::signalHover(), Palette::signalText(), 1.0},
        {"signal pressed", ButtonKind::signal, {true, true, false}, Palette::signalHover(), Palette::signalText(), 1.0},
        {"signal disabled", ButtonKind::signal, {false, false, false}, Palette::fillStrong(), Palette::inkTertiary(), 0.72},
        {"signal disabled, hovered", ButtonKind::signal, {false, false, true}, Palette::fillStrong(), Palette::inkTertiary(),
         0.72},
        {"quiet at rest", ButtonKind::quiet, {true, false, false}, Palette::fill(), Palette::ink(), 1.0},
        {"quiet hovered", ButtonKind::quiet, {true, false, true}, Palette::fillStrong(), Palette::ink(), 1.0},
        {"quiet disabled", ButtonKind::quiet, {false, false, false}, Palette::fill(), Palette::inkTertiary(), 0.65},
        {"quiet disabled, hovered", ButtonKind::quiet, {false, false, true}, Palette::fillStrong(), Palette::inkTertiary(),
         0.65},
    };
    for (const auto& c : cases) {
        const ButtonLook look = buttonLook(c.kind, c.state);
        EXPECT_TRUE(look.face == c.face) << c.what;
        EXPECT_TRUE(look.label == c.label) << c.what;
        EXPECT_EQ(look.opacity, c.opacity) << c.what;
    }
    const ButtonLook disabledSignal = buttonLook(ButtonKind::signal, {false, false, false});
    EXPECT_EQ(disabledSignal.glossTopOpacity, 0);
    EXPECT_EQ(disabledSignal.rimOpacity, 0.10);
    EXPECT_TRUE(disabledSignal.rimAdds);
    EXPECT_EQ(buttonLook(ButtonKind::signal, {}).glossTopOpacity, 0.22);
    EXPECT_EQ(buttonLook(ButtonKind::signal, {}).rimOpacity, 0.28);
}

TEST(StyledButtons, HeightsHoverAndDisabledContainers) {
    QWidget container;
    auto* signal = new StyledButton(ButtonKind::signal, QStringLiteral("Try again"), &container);
    auto* quiet = new StyledButton(ButtonKind::quiet, QStringLiteral("Allow"), &container);
    auto* tall = new StyledButton(ButtonKind::quiet, QStringLiteral("Two\nlines\nof label"), &container);
    EXPECT_EQ(signal->sizeHint().height(), 34);
    EXPECT_EQ(quiet->sizeHint().height(), 32);
    EXPECT_GT(tall->sizeHint().height(), 32);
    EXPECT_EQ(signal->accessibleName(), QStringLiteral("Try again"));
    EXPECT_EQ(signal->font().weight(), QFont::DemiBold);
    EXPECT_EQ(quiet->font().weight(), QFont::Medium);

    hover(signal, true);
    EXPECT_TRUE(signal->isHovering());
    EXPECT_TRUE(signal->currentLook().face == ColorToken(Palette::signalHover()));
    hover(signal, false);
    EXPECT_FALSE(signal->isHovering());

    // Never disabled itself, yet drawn disabled inside a disabled container.
    container.setEnabled(false);
    EXPECT_TRUE(signal->currentLook().face == ColorToken(Palette::fillStrong()));
    EXPECT_EQ(signal->currentLook().opacity, 0.72);

    int clicks = 0;
    QObject::connect(signal, &QPushButton::clicked, [&] { ++clicks; });
    container.setEnabled(true);
    signal->click();
    EXPECT_EQ(clicks, 1);
}

TEST(PageHeaderView, ActionOnlyWithBothTitleAndAction) {
    int runs = 0;
    PageHeader both(QStringLiteral("History"), QStringLiteral("Every dictation, newest first."), QStringLiteral("Export"),
                    [&] { ++runs; });
    ASSERT_NE(both.actionButton(), nullptr);
    EXPECT_EQ(both.actionButton()->kind(), ButtonKind::signal);
    both.actionButton()->click();
    EXPECT_EQ(runs, 1);
    expectEveryControlNamed(both);

    PageHeader titleOnly(QStringLiteral("History"), QStringLiteral("Subtitle"), QStringLiteral("Export"), {});
    EXPECT_EQ(titleOnly.actionButton(), nullptr);
    PageHeader actionOnly(QStringLiteral("History"), QStringLiteral("Subtitle"), std::nullopt, [] {});
    EXPECT_EQ(actionOnly.actionButton(), nullptr);
}

TEST(PageHeaderView, MovesTheActionUnderTheTitleWhenNarrow) {
    PageHeader header(QStringLiteral("Dictionary"), QStringLiteral("Words Tolvane should always spell your way."),
                      QStringLiteral("Add word"), [] {});
    header.resize(900, header.heightForWidth(900));
    header.show();
    QApplication::processEvents();
    EXPECT_TRUE(header.isWide());
    const QRect wideButton = header.actionButton()->geometry();
    EXPECT_EQ(wideButton.right(), header.width() - 1);

    header.resize(200, header.heightForWidth(200));
    QApplication::processEvents();
    EXPECT_FALSE(header.isWide());
    const QRect narrowButton = header.actionButton()->geometry();
    EXPECT_EQ(narrowButton.left(), 0);
    EXPECT_GT(narrowButton.top(), wideButton.top());
    EXPECT_GT(header.heightForWidth(200), header.heightForWidth(900));
}

TEST(SectionTitleView, DetailBesideOrUnderAndAbsentWhenNotGiven) {
    SectionTitle plain(QStringLiteral("Recent"));
    EXPECT_EQ(plain.detailLabel(), nullptr);
    SectionTitle detailed(QStringLiteral("Recent"), QStringLiteral("12 dictations"));
    ASSERT_NE(detailed.detailLabel(), nullptr);
    detailed.resize(600, detailed.heightForWidth(600));
    detailed.show();
    QApplication::processEvents();
    EXPECT_TRUE(detailed.isWide());
    EXPECT_EQ(detailed.detailLabel()->geometry().right(), 599);
    detailed.resize(60, detailed.heightForWidth(60));
    QApplication::processEvents();
    EXPECT_FALSE(detailed.isWide());
    EXPECT_EQ(detailed.detailLabel()->geometry().left(), 0);
}

TEST(StatusLabelView, ToneColoursAndOneNamedElement) {
    struct Case {
        StatusLabel::Tone tone;
        ColorToken dot;
    };
    const Case cases[] = {
        {StatusLabel::Tone::ready, Palette::success()},
        {StatusLabel::Tone::warning, Palette::warning()},
        {StatusLabel::Tone::error, Palette::danger()},
        {StatusLabel::Tone::neutral, Palette::inkTertiary()},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(StatusLabel::dotColor(c.tone) == c.dot);
    StatusLabel label(QStringLiteral("Synced"), StatusLabel::Tone::ready);
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Synced"));
    label.setStatus(QStringLiteral("Offline"), StatusLabel::Tone::neutral);
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Offline"));
}

TEST(LabelValueRowView, MonospacedChangesOnlyTheValueDesign) {
    LabelValueRow plain(QStringLiteral("Model"), QStringLiteral("parakeet-tdt"), false);
    LabelValueRow mono(QStringLiteral("Model"), QStringLiteral("parakeet-tdt"), true);
    const auto evenlySpaced = [](const QFont& font) {
        const QFontMetrics metrics(font);
        return metrics.horizontalAdvance(QStringLiteral("iiii")) == metrics.horizontalAdvance(QStringLiteral("MMMM"));
    };
    EXPECT_FALSE(evenlySpaced(plain.valueLabel()->font()));
    EXPECT_TRUE(evenlySpaced(mono.valueLabel()->font()));
    EXPECT_EQ(plain.valueLabel()->font().weight(), mono.valueLabel()->font().weight());
    EXPECT_EQ(plain.valueLabel()->font().pixelSize(), mono.valueLabel()->font().pixelSize());
    EXPECT_TRUE(mono.valueLabel()->alignment() & Qt::AlignRight);
    EXPECT_TRUE(mono.valueLabel()->wordWrap());
}

TEST(NoticeBarView, DismissRunsTheCallersActionOnly) {
    int dismissed = 0;
    int acted = 0;
    NoticeBar bar(QStringLiteral("Local history could not be read: disk full"), [&] { ++dismissed; },
                  QStringLiteral("Retry"), [&] { ++acted; });
    EXPECT_EQ(bar.dismissButton()->text(), QStringLiteral("Dismiss"));
    EXPECT_EQ(bar.notice()->accessibleName(), QStringLiteral("Local history could not be read: disk full"));
    ASSERT_NE(bar.actionButton(), nullptr);
    EXPECT_EQ(bar.actionButton()->kind(), ButtonKind::quiet);
    expectEveryControlNamed(bar);

    bar.show();
    bar.dismissButton()->click();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(acted, 0);
    EXPECT_TRUE(bar.isVisible());
    bar.actionButton()->click();
    EXPECT_EQ(acted, 1);

    NoticeBar plain(QStringLiteral("Saved."), [] {});
    EXPECT_EQ(plain.actionButton(), nullptr);
}

TEST(NoticeBarView, AFailureWearsTheErrorMarkAndNewsTheInfoGlyph) {
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("Local history could not be read: disk full"), true},
        {QStringLiteral("Couldn\u2019t type here. The text is on your clipboard."), true},
        {QStringLiteral("A teammate's shared snippet cannot be deleted from their library."), true},
        {QStringLiteral("Account deletion failed: the service timed out."), true},
        {QStringLiteral("The browser did not open https://example.org."), true},
        {QStringLiteral("Polish is unavailable right now. Check your connection."), true},
        {QStringLiteral("An unexpected error occurred."), true},
        {QStringLiteral("Tolvane is signed in."), false},
        {QStringLiteral("Parakeet is selected for your next dictation."), false},
        {QStringLiteral("Encrypted recovery audio is safely stored on this computer."), false},
    };
    for (const auto& [message, failure] : cases) {
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(NoticeBar(message, [] {}).showsErrorMark(), failure);
    }
}

TEST(NoticeBarView, ALongMessageWrapsAndTheBarGrows) {
    NoticeBar bar(QString(40, QLatin1Char('w')).append(QStringLiteral(" words ")).repeated(6), [] {});
    ASSERT_TRUE(bar.hasHeightForWidth());
    EXPECT_GT(bar.heightForWidth(500), bar.heightForWidth(4000));
    bar.resize(500, bar.heightForWidth(500));
    bar.show();
    QApplication::processEvents();
    // The buttons stay centred on the taller row.
    const QRect dismiss = bar.dismissButton()->geometry();
    EXPECT_NEAR(dismiss.center().y(), bar.height() / 2, 2);
}

TEST(EmptyMessageView, CentredInTheSpaceWithItsDetailCapped) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* message = new EmptyMessage(QStringLiteral("No dictations yet"), QString(300, QLatin1Char('x')),
                                     QStringLiteral("waveform"), &host);
    layout->addWidget(message);
    host.resize(800, 600);
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(message->geometry(), QRect(0, 0, 800, 600));
    EXPECT_EQ(message->accessibleName(), QStringLiteral("No dictations yet"));
    for (QLabel* label : message->findChildren<QLabel*>())
        EXPECT_LE(label->width(), 320);
}

TEST(SectionSurfaceView, PadsItsContent) {
    SectionSurface surface;
    auto* child = new QWidget(&surface);
    child->setFixedSize(100, 40);
    surface.contentLayout()->addWidget(child);
    surface.resize(400, 200);
    surface.show();
    QApplication::processEvents();
    EXPECT_EQ(child->geometry().topLeft(), QPoint(24, 24));
}

TEST(FlowingChipsView, ClicksAskTheCallerAndTheLookFollowsItsAnswer) {
    std::set<QString> selected{QStringLiteral("Email")};
    std::vector<QString> calls;
    bool answerChanges = false;
    FlowingChips chips({QStringLiteral("Email"), QStringLiteral("Chat"), QStringLiteral("Code")},
                       {{QStringLiteral("Email"), QStringLiteral("envelope")}},
                       [&](const QString& item) { return selected.count(item) > 0; },
                       [&](const QString& item) {
                           calls.push_back(item);
                           if (answerChanges)
                               selected.insert(item);
                       });
    ASSERT_EQ(chips.chips().size(), 3u);
    EXPECT_TRUE(chips.chips()[0]->isSelected());
    EXPECT_FALSE(chips.chips()[1]->isSelected());
    expectEveryControlNamed(chips);

    // A click the caller does not act on changes nothing.
    chips.chips()[1]->click();
    EXPECT_EQ(calls, std::vector<QString>{QStringLiteral("Chat")});
    EXPECT_FALSE(chips.chips()[1]->isSelected());

    answerChanges = true;
    chips.chips()[1]->click();
    EXPECT_TRUE(chips.chips()[1]->isSelected());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(chips.chips()[1]);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(accessible->role(), QAccessible::Button);

    // The symbol takes room before its label; a chip without one has no gap in front.
    const int withSymbol = chips.chips()[0]->sizeHint().width();
    const int textOnly = QFontMetrics(chips.chips()[0]->font()).horizontalAdvance(QStringLiteral("Email")) + 32;
    EXPECT_EQ(withSymbol, textOnly + 11 + 6);
    EXPECT_EQ(Chip::lookFor(true).outline, std::nullopt);
    EXPECT_TRUE(Chip::lookFor(false).outline == std::optional<ColorToken>(Palette::hairline()));
    EXPECT_TRUE(Chip::lookFor(true).fill == ColorToken(Palette::accent()));
}

TEST(FlowingChipsView, WrapsToTheWidthItIsGiven) {
    std::vector<QString> items;
    for (int i = 0; i < 12; ++i)
        items.push_back(QStringLiteral("Choice %1").arg(i));
    FlowingChips chips(items, {}, [](const QString&) { return false; }, [](const QString&) {});
    const int oneRow = chips.layout()->sizeHint().height();
    EXPECT_GT(chips.heightForWidth(200), oneRow * 3);
    chips.resize(200, chips.heightForWidth(200));
    chips.show();
    QApplication::processEvents();
    for (Chip* chip : chips.chips())
        EXPECT_LE(chip->geometry().right(), 199);
}

namespace {

// How many pixels of `image` lie within a small distance of `colour`.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 24) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <=
                tolerance)
                ++count;
        }
    return count;
}

QImage painted(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(PlainButtonView, ADisabledPlainButtonLooksDisabled) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, Qt::white);
    host.setPalette(palette);
    auto* button = new PlainButton(QStringLiteral("Clear"), Fonts::system(13, QFont::Medium), Palette::danger(), &host);
    button->resize(button->sizeHint());
    const QColor danger = Palette::danger().current();
    EXPECT_GT(pixelsNear(painted(host), danger), 0) << "enabled, the label is in its colour";
    button->setEnabled(false);
    EXPECT_EQ(pixelsNear(painted(host), danger), 0) << "disabled, none of it is";
    // A button in a disabled container is disabled as well.
    button->setEnabled(true);
    host.setEnabled(false);
    EXPECT_EQ(pixelsNear(painted(host), danger), 0);
}

// The mark is drawn before the words and in their colour, whatever colour it was made in,
// so a single-colour mark reads on the dark faces as on the light ones.
TEST(StyledButtons, AnIconIsDrawnBeforeTheWordsInTheirColour) {
    QPixmap mark(16, 16);
    mark.fill(QColor(255, 0, 255));
    StyledButton withIcon(ButtonKind::quiet, QStringLiteral("Continue with Google"));
    StyledButton without(ButtonKind::quiet, QStringLiteral("Continue with Google"));
    withIcon.setIcon(QIcon(mark));
    withIcon.setIconSize(QSize(16, 16));
    EXPECT_EQ(withIcon.sizeHint().width(), without.sizeHint().width() + 16 + 8);
    withIcon.resize(withIcon.sizeHint());
    const QImage image = painted(withIcon);
    const QColor label = withIcon.currentLook().label.current();
    EXPECT_EQ(pixelsNear(image, QColor(255, 0, 255), 60), 0);
    EXPECT_GE(pixelsNear(image, label, 6), 16 * 16 - 8);
    // The mark leads: it lies in the left third of the button.
    int firstColumn = image.width();
    for (int x = 0; x < image.width() && firstColumn == image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (const QColor c = image.pixelColor(x, y); std::abs(c.red() - label.red()) +
                                                                 std::abs(c.green() - label.green()) +
                                                                 std::abs(c.blue() - label.blue()) <=
                                                             6) {
                firstColumn = x;
                break;
            }
    EXPECT_LT(firstColumn, image.width() / 3);
}

TEST(FocusRings, OnlyFocusMovedByTheKeyboardIsRinged) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new StyledButton(ButtonKind::quiet, QStringLiteral("Account"));
    auto* second = new PlainButton(QStringLiteral("Dismiss"), Fonts::system(11, QFont::Medium), Palette::inkSecondary());
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QColor ring = Palette::accent().current();

    // A screen that opens with a control focused shows no ring.
    first->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(showsFocusRing(*first));
    EXPECT_EQ(pixelsNear(painted(*first), ring, 12), 0);

    // Tab puts the keyboard's focus on the next one, which is ringed, with room around its words.
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(showsFocusRing(*second));
    const QImage image = painted(*second);
    EXPECT_GT(pixelsNear(image, ring, 12), image.width());
    EXPECT_GE(second->sizeHint().width(), QFontMetrics(second->font()).horizontalAdvance("Dismiss") + 8);

    // A click takes the ring away again.
    QTest::mouseClick(first, Qt::LeftButton);
    if (first->hasFocus()) {
        EXPECT_FALSE(showsFocusRing(*first));
    }
}

TEST(UserLocaleChoice, ABareSessionReadsAsEnglishUnitedStates) {
    const QLocale saved;
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(userQLocale().language(), QLocale::English);
    EXPECT_FALSE(userQLocale().toString(QTime(9, 32, 27), QLocale::ShortFormat).contains(QStringLiteral("27")))
        << "a time the user reads has no seconds";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(userQLocale().language(), QLocale::German) << "a real locale is kept";
    QLocale::setDefault(saved);

    const icu::Locale savedIcu = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US_POSIX"), status);
    EXPECT_STREQ(userIcuLocale().getName(), "en_US");
    icu::Locale::setDefault(icu::Locale("fr_FR"), status);
    EXPECT_STREQ(userIcuLocale().getName(), "fr_FR");
    icu::Locale::setDefault(savedIcu, status);
}

TEST(LabelValueRowView, AValueWrapsOnlyWhenTheRowHasNoRoomAndSharesTheBaseline) {
    const QString path = QStringLiteral("/home/ada/.local/share/Tolvane/Library");
    LabelValueRow row(QStringLiteral("Data folder"), path, true);
    row.resize(600, row.heightForWidth(600));
    row.show();
    QApplication::processEvents();
    const TokenLabel* value = row.valueLabel();
    const TokenLabel* label = row.labelLabel();
    EXPECT_EQ(value->height(), value->heightForWidth(value->width()));
    EXPECT_GE(value->width(), QFontMetrics(value->font()).horizontalAdvance(path)) << "one line with room to spare";
    EXPECT_EQ(value->geometry().right(), row.width() - 1) << "at the trailing edge";
    const auto baseline = [](const QLabel* l) { return l->y() + QFontMetrics(l->font()).ascent(); };
    EXPECT_EQ(baseline(value), baseline(label));

    // Narrow: the value wraps into what is left beside the label, lines at the trailing edge.
    LabelValueRow narrow(QStringLiteral("Transcripts"),
                         QStringLiteral("AES-GCM \u00B7 key in Secret Service, unlocked at login"), false);
    narrow.resize(260, narrow.heightForWidth(260));
    narrow.show();
    QApplication::processEvents();
    const TokenLabel* wrapped = narrow.valueLabel();
    EXPECT_GT(wrapped->height(), QFontMetrics(wrapped->font()).height());
    EXPECT_GE(wrapped->x(), narrow.labelLabel()->geometry().right() + 16);
    EXPECT_EQ(wrapped->geometry().right(), narrow.width() - 1);
    EXPECT_EQ(baseline(wrapped), baseline(narrow.labelLabel()));
    EXPECT_GE(narrow.height(), wrapped->geometry().bottom() + 1);
}
