/*
 * Provides the building blocks that onboarding steps are assembled from: wrapped text, tinted
 * symbols, the Back and primary buttons, card outlines, practice text and a live readiness line.
 * Most blocks are stacked with flushColumn() and write their text through wrappingLabel(), so
 * spacing and wrapping behave alike. Colours are kept as tokens and resolved when something is
 * drawn, which lets a theme change take effect by redrawing. The readiness badge pulls its whole
 * state from the models on each signal, while the action row and the card outline follow another
 * widget through event filters.
 */
#include "ui/onboarding/StepBlocks.h"

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "dictation/DictationController.h"
#include "ui/components/Buttons.h"
#include "ui/components/OverlayClearance.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/StepTexts.h"

#include <array>

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

// Shared by the outline and the corner fill of CardOutline, which have to agree. The line is drawn
// half a point inside with radius 16 - 0.5 = 15.5, so its curve stays concentric with the card's
// edge.
constexpr double cardRadius = 16;

QFont serifFont(int pixels) {
    QFont font = Palette::titleSerif();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    return font;
}

// Returns the label it was given, so it can wrap a creating call in place. With these flags QLabel
// takes focus on a click but stays out of the Tab order.
TokenLabel* selectable(TokenLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

// Installs the layout on the owner at once. A widget can hold only one layout, so the owner must
// not have one yet.
QVBoxLayout* flushColumn(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The symbol is rendered to a pixmap with its colour baked in, so a theme change has to render it
// again. The theme connection ends with the label.
SymbolLabel::SymbolLabel(QString symbol, int pixels, ColorToken color, QWidget* parent)
    : QLabel(parent), pixels_(pixels) {
    setFixedSize(pixels, pixels);
    set(std::move(symbol), color);
    connect(&Theme::instance(), &Theme::changed, this, [this] { apply(); });
}

// Keeps the symbol and the token, not the resolved colour, so apply() can repeat the rendering
// later without the caller.
void SymbolLabel::set(QString symbol, ColorToken color) {
    symbol_ = std::move(symbol);
    color_ = color;
    apply();
}

// Rendering takes the device pixel ratio into account, so the symbol stays sharp on dense screens
// while the label keeps its fixed size.
void SymbolLabel::apply() {
    setPixmap(tintedSymbol(symbol_, pixels_, color_.current(), devicePixelRatioF()));
}

HairlineDivider::HairlineDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HairlineDivider::paintEvent(QPaintEvent*) {
    // The temporary painter is destroyed at the end of this statement, so painting is finished
    // before the event returns.
    QPainter(this).fillRect(rect(), Palette::hairline().current());
}

// Minimum in the vertical direction lets a label grow but not shrink below the height its wrapped
// lines ask for.
QSizePolicy wrappingTextPolicy() {
    // A policy set after the text replaces the one word wrap gave the label, and with it the
    // height for width: the label would then ask for the height of its narrowest wrapping and
    // open a gap under its text.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    return policy;
}

// The size policy is set last, after the text and word wrap, so it is the one that stands.
TokenLabel* wrappingLabel(const QString& text, const QFont& font, const ColorToken& color, QWidget* parent) {
    auto* label = new TokenLabel(text, font, color, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(wrappingTextPolicy());
    return label;
}

// ---- StepActions ----

StepActions::StepActions(std::function<void()> back, const QString& primaryTitle, std::function<void()> primary,
                         bool enabled, QWidget* parent)
    : QWidget(parent) {
    // An empty back callback gives a row without a Back button. The primary button exists in
    // either case, and so do its keyboard shortcuts.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (back) {
        back_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Back"), this);
        back_->setAccessibleName(QStringLiteral("Back"));
        // The callback moves into the handler, which then owns it. The test for an empty function
        // has to come before this move.
        connect(back_, &QPushButton::clicked, this, [back = std::move(back)] { back(); });
        row->addWidget(back_);
    }
    // The stretch holds the primary button at the right edge, with or without Back on the left.
    row->addStretch(1);
    primary_ = new StyledButton(ButtonKind::signal, primaryTitle, this);
    primary_->setAccessibleName(primaryTitle);
    // The recording pill of a practice take must leave the way on in view.
    markKeepClearOfOverlays(primary_);
    connect(primary_, &QPushButton::clicked, this, [primary = std::move(primary)] { primary(); });
    row->addWidget(primary_);

    // A window shortcut, not QPushButton::setDefault: outside a dialog the default flag does
    // nothing. A focused multi-line editor claims Return first, so typing a line break there
    // never moves the flow.
    const auto pressPrimary = [this] {
        // The shortcuts work across the whole window, so the press is checked once more: a
        // disabled or hidden button must not move the flow on.
        if (primary_->isEnabled() && primary_->isVisible())
            primary_->click();
    };
    // Return on the main keys and Enter on the keypad are different keys to Qt, so each needs its
    // own shortcut. Two enabled shortcuts for one key in the same window would be ambiguous, so
    // only one such row should be active there.
    onReturn_ = new QShortcut(QKeySequence(Qt::Key_Return), this, pressPrimary, Qt::WindowShortcut);
    onEnter_ = new QShortcut(QKeySequence(Qt::Key_Enter), this, pressPrimary, Qt::WindowShortcut);
    // The filter goes on after both shortcuts exist, because disabling the button sends
    // EnabledChange at once and the filter then uses them. When the button starts enabled nothing
    // changes and no event comes, hence the direct sync at the end.
    primary_->installEventFilter(this);
    primary_->setEnabled(enabled);
    syncDefaultAction();
}

void StepActions::setPrimaryEnabled(bool enabled) {
    primary_->setEnabled(enabled);
    syncDefaultAction();
}

// The accessible name does not follow the text once it has been set by hand, so both are changed
// together.
void StepActions::setPrimaryTitle(const QString& title) {
    primary_->setText(title);
    primary_->setAccessibleName(title);
}

// Catches changes made without setPrimaryEnabled(), such as an ancestor being disabled, which Qt
// also reports to the button as EnabledChange. The event is passed on, so the button still handles
// it.
bool StepActions::eventFilter(QObject* watched, QEvent* event) {
    if (watched == primary_ && event->type() == QEvent::EnabledChange)
        syncDefaultAction();
    return QWidget::eventFilter(watched, event);
}

// Disables the shortcuts themselves rather than ignoring their signal: a disabled shortcut does
// not claim the key, so it still reaches the focused widget.
void StepActions::syncDefaultAction() {
    onReturn_->setEnabled(primary_->isEnabled());
    onEnter_->setEnabled(primary_->isEnabled());
}

// ---- TitleDetailPair ----

TitleDetailPair::TitleDetailPair(const QString& title, const QString& detail, int titlePixels, int detailPixels,
                                 int spacing, QWidget* parent)
    : QWidget(parent) {
    auto* layout = flushColumn(this, spacing);
    title_ = wrappingLabel(title, Fonts::system(titlePixels, QFont::DemiBold), Palette::ink(), this);
    detail_ = wrappingLabel(detail, Fonts::system(detailPixels), Palette::inkSecondary(), this);
    layout->addWidget(title_);
    layout->addWidget(detail_);
    // Takes up spare height below, so title and detail stay together at the top when the pair is
    // given more room than it needs.
    layout->addStretch(1);
}

// ---- Card outline ----

void paintCardOutline(QPainter& painter, const QRectF& bounds, double opacity) {
    // Saved and restored so that the caller's pen, brush and render hints survive the call.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor hairline = Palette::hairline().current();
    // Scales the token's own alpha instead of replacing it: a hairline at 0.5 drawn with opacity
    // 0.4 ends at 0.2. The opacity is expected between 0 and 1.
    hairline.setAlphaF(static_cast<float>(hairline.alphaF() * opacity));
    painter.setPen(QPen(hairline, 1));
    painter.setBrush(Qt::NoBrush);
    // Half a point in, so the whole 1-point line falls inside the card.
    painter.drawPath(continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5));
    painter.restore();
}

// A child of the card, which therefore owns it, laid over the card's full area. Being on top, it
// has to let mouse events through and refuse focus, or the content beneath could not be used.
CardOutline::CardOutline(QWidget* card, double opacity) : QWidget(card), opacity_(opacity) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(card->rect());
    card->installEventFilter(this);
    raise();
}

bool CardOutline::eventFilter(QObject* watched, QEvent* event) {
    // A resize needs the new geometry; a newly added child would lie above the outline, so it is
    // raised again. Neither step resizes the card, so the filter does not set itself off. The card
    // must remain the parent, since only its events pass this test.
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

// Builds the plain outline first and then adds the colour that surrounds the card, which switches
// on the corner fill in paintEvent().
CardOutline::CardOutline(QWidget* card, double opacity, const ColorToken& outside) : CardOutline(card, opacity) {
    outside_ = outside;
}

void CardOutline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Taking the rounded shape out of the full rectangle leaves the four corner pieces. Painting
    // them in the outside colour covers square-cornered content, so the card looks rounded without
    // clipping its children. The outline is drawn afterwards and so lies on top.
    if (outside_) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath corners;
        corners.addRect(QRectF(rect()));
        corners = corners.subtracted(continuousRoundedRect(QRectF(rect()), cardRadius));
        painter.fillPath(corners, outside_->current());
    }
    paintCardOutline(painter, QRectF(rect()), opacity_);
}

// ---- Practice sentence ----

QString practiceSentence() {
    // The sentence is kept once, by the coordinator, and converted here from UTF-8.
    return QString::fromStdString(OnboardingCoordinator::practiceText);
}

PracticeSentenceBlock::PracticeSentenceBlock(QWidget* parent) : QWidget(parent) {
    auto* layout = flushColumn(this, 6);
    layout->addWidget(new TokenLabel(QStringLiteral("Practice text"), Fonts::system(11, QFont::DemiBold),
                                     Palette::inkTertiary(), this));
    sentence_ = selectable(wrappingLabel(practiceSentence(), serifFont(17), Palette::ink(), this));
    layout->addWidget(sentence_);
}

// ---- Readiness badge ----

class BadgeDot final : public QWidget {
public:
    explicit BadgeDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    // The token is resolved in paintEvent(), so a theme change needs only a repaint of the dot,
    // not another call to this.
    void setColor(ColorToken color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_.current());
        painter.drawEllipse(QRectF(rect()));
    }

private:
    ColorToken color_ = Palette::inkTertiary();
};

ReadinessBadge::ReadinessBadge(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    dot_ = new BadgeDot(this);
    label_ = new TokenLabel(QString(), Fonts::system(11, QFont::Medium), Palette::inkSecondary(), this);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // The text depends on both the dictation state and the chosen shortcut, so either change leads
    // to refresh(). The call at the end of the constructor fills the badge before the first
    // signal.
    connect(&model_.dictation(), &DictationController::changed, this, [this](DictationController::Field field) {
        if (field == DictationController::Field::state)
            refresh();
    });
    connect(&model_.preferences(), &AppPreferences::shortcutChanged, this, &ReadinessBadge::refresh);
    // qOverload<>() picks the update() without arguments from its overloads. The dot is the
    // receiver, so the connection goes when it does.
    connect(&Theme::instance(), &Theme::changed, dot_, qOverload<>(&QWidget::update));
    refresh();
}

QString ReadinessBadge::text() const {
    return label_->text();
}

void ReadinessBadge::refresh() {
    const DictationState& state = model_.dictation().state();
    live_ = isDictationUnderWay(state);
    // Both branches are turned into ColorToken so that the conditional has a single type.
    dot_->setColor(live_ ? ColorToken(Palette::live()) : ColorToken(Palette::inkTertiary()));
    label_->setText(readinessText(state, model_.preferences().shortcut()));
    // Taken from the label after its text is set, so the spoken name and the visible text stay the
    // same.
    setAccessibleName(label_->text());
}

// ---- Comparison row ----

ComparisonRow::ComparisonRow(const QString& label, const QString& typedValue, const QString& spokenValue,
                             QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = wrappingLabel(label, Fonts::system(12, QFont::Medium), Palette::inkSecondary(), this);
    // The fixed width makes the value columns of stacked rows start at the same place; the two
    // values share the remaining width through equal stretch.
    label_->setFixedWidth(170);
    typed_ = wrappingLabel(typedValue, Fonts::monospace(13, QFont::DemiBold), Palette::ink(), this);
    spoken_ = wrappingLabel(spokenValue, Fonts::monospace(13, QFont::DemiBold), Palette::success(), this);
    // A missing figure is a dash; in the monospaced design it sits on the baseline and reads
    // as an underscore, so it takes the text face, quieter than the figures.
    for (TokenLabel* value : {typed_, spoken_})
        if (value->text() == QStringLiteral("\u2014")) {
            value->setFont(Fonts::system(13));
            value->setColor(Palette::inkTertiary());
        }
    row->addWidget(label_, 0, Qt::AlignTop);
    row->addWidget(typed_, 1, Qt::AlignTop);
    row->addWidget(spoken_, 1, Qt::AlignTop);
    // Runs after the dash has received its other font, because the alignment is worked out from
    // the fonts in use.
    alignBaselines();
}

void ComparisonRow::alignBaselines() {
    // The three cells sit at the top of the row; each is pushed down so that all first lines
    // share the deepest first baseline.
    const std::array<TokenLabel*, 3> cells{label_, typed_, spoken_};
    // With ascents of 12, 14 and 14 the deepest is 14, so the first cell gets a top margin of 2
    // and the others 0. The margins are set outright, not added up, so running this again does no
    // harm.
    int deepest = 0;
    for (TokenLabel* cell : cells)
        deepest = std::max(deepest, QFontMetrics(cell->font()).ascent());
    for (TokenLabel* cell : cells)
        cell->setContentsMargins(0, deepest - QFontMetrics(cell->font()).ascent(), 0, 0);
}

// ---- Labelled passage ----

LabelledPassage::LabelledPassage(const QString& label, const QString& text, bool serif, QWidget* parent)
    : QWidget(parent) {
    auto* layout = flushColumn(this, 6);
    layout->addWidget(wrappingLabel(label, Fonts::system(10, QFont::DemiBold), Palette::inkTertiary(), this));
    // Both faces are set at 14 pixels, so the flag changes the typeface but not the size. Only the
    // passage can be selected, not its heading.
    passage_ = selectable(wrappingLabel(text, serif ? serifFont(14) : Fonts::system(14), Palette::ink(), this));
    layout->addWidget(passage_);
}

// ---- Welcome point ----

WelcomePoint makeWelcomePoint(const QString& symbol, const QString& title, const QString& detail, QWidget* parent) {
    // Returns three separate widgets rather than a finished row, so the caller decides the layout
    // and can line up several points in one grid.
    auto* image = new SymbolLabel(symbol, 17, Palette::accent(), parent);
    image->setAccessibleName(QString());
    return {image, wrappingLabel(title, Fonts::system(13, QFont::DemiBold), Palette::ink(), parent),
            wrappingLabel(detail, Fonts::system(11), Palette::inkSecondary(), parent)};
}

// ---- Footnoted block ----

FootnotedBlock::FootnotedBlock(QWidget* content, std::optional<QString> footnote, QWidget* parent)
    : QWidget(parent) {
    // The content must not be null; the block becomes its parent and so owns it from here on.
    auto* layout = flushColumn(this, 8);
    content->setParent(this);
    layout->addWidget(content);
    // Only a missing footnote is left out, together with the spacing above it; a string that is
    // present gets its label.
    if (footnote) {
        footnote_ = wrappingLabel(*footnote, Fonts::system(11), Palette::inkTertiary(), this);
        layout->addWidget(footnote_);
    }
}

} // namespace tolvane::ui
