/*
 * Builds and paints the pieces the writing studio is assembled from: text and editor helpers,
 * clickable cards and rows, and a titled text field. The clickable ones share a base button that
 * takes its size from the layout of labels inside it and draws the focus ring, while each subclass
 * paints its own background first. Data flows one way, from structs of display values to labels
 * and colours, and nothing here calls back into the page. The ladder card starts empty and can be
 * filled again through bind(), whereas profile rows and writing choices copy their struct when
 * constructed, so showing a changed one takes a new button.
 */
#include "ui/studio/StudioWidgets.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/components/ElidingLabel.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Shapes.h"
#include "ui/components/Theme.h"
#include "ui/library/LibraryWidgets.h"

namespace tolvane::ui {

namespace studio {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QFont serifFont(int pixels, QFont::Weight weight) {
    QFont font = Palette::titleSerif();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The label comes back without a parent: the caller must put it in a layout or own it. Plain
// format matters because a label left to detect the format itself would show a name typed as
// "<b>Notes</b>" as bold Notes.
TokenLabel* plainText(const QString& text, const QFont& font, ColorToken color) {
    auto* label = new TokenLabel(text, font, color);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The description tells assistive technology that this is a heading, which a label otherwise
// announces only as text.
TokenLabel* heading(const QString& text, const QFont& font) {
    auto* label = plainText(text, font, Palette::ink());
    label->setAccessibleName(text);
    label->setAccessibleDescription(QStringLiteral("Heading"));
    return label;
}

QWidget* hairline() {
    auto* line = new RoundedBox(0, Palette::hairline());
    line->setFixedHeight(1);
    return line;
}

// Tab moves on to the next control instead of typing a tab character, so keyboard users are not
// caught in the field. Both the viewport fill and the style sheet background are turned off to let
// the surrounding box show through.
QPlainTextEdit* bareEditor(const QFont& font) {
    auto* editor = new QPlainTextEdit;
    editor->setFrameShape(QFrame::NoFrame);
    editor->setFont(font);
    editor->setTabChangesFocus(true);
    editor->viewport()->setAutoFillBackground(false);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    return editor;
}

// Adding the content to the layout makes the box its parent, so deleting the box deletes the
// editor too. The minimum height counts the padding: 100 with a padding of 8 leaves 84 for the
// content.
QWidget* outlinedBox(QWidget* content, int padding, int minimumHeight) {
    auto* box = new RoundedBox(11, Palette::canvas(), 1.0, ColorToken(Palette::hairline()));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    box->setMinimumHeight(minimumHeight);
    return box;
}

// Setting the text also emits textChanged, so skipping an equal value keeps a refresh from looking
// like an edit to whoever listens.
void setPlainIfDifferent(QPlainTextEdit* editor, const std::string& text) {
    const QString value = qs(text);
    if (editor->toPlainText() != value)
        editor->setPlainText(value);
}

void setLineIfDifferent(QLineEdit* field, const std::string& text) {
    const QString value = qs(text);
    if (field->text() != value) {
        field->setText(value);
        // setText leaves the cursor at the end, which would scroll a long value to its tail; going
        // back to 0 shows its beginning.
        field->setCursorPosition(0);
    }
}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFocus(painter, 6);
}

} // namespace studio

// ---- LayoutButton ----

LayoutButton::LayoutButton(QWidget* parent) : QAbstractButton(parent) {
    // A button hands its children the Button roles, which would paint every label inside in
    // ButtonText; the parts here carry their own token colours on the window roles.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Colours are looked up while painting, so a repaint is enough to follow a theme change. With
    // this as the receiver, the connection ends when the button is destroyed.
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize LayoutButton::sizeHint() const {
    return layout() ? layout()->totalSizeHint() : QAbstractButton::sizeHint();
}

QSize LayoutButton::minimumSizeHint() const {
    return layout() ? layout()->totalMinimumSize() : QAbstractButton::minimumSizeHint();
}

bool LayoutButton::hasHeightForWidth() const {
    return layout() && layout()->hasHeightForWidth();
}

// Without a layout the answer is -1, Qt's value for a height that does not depend on the width.
int LayoutButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

// Call this last in a paintEvent: it puts the ring over the background and leaves the painter's
// pen and brush changed. The 2-pixel pen is centred on its path, so insetting the rectangle by 1
// keeps the whole ring inside the widget.
void LayoutButton::paintFocus(QPainter& painter, double radius) {
    if (!showsFocusRing(*this))
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Palette::accent().current(), 2));
    painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius));
}

// ---- LadderCardButton ----

LadderCardButton::LadderCardButton(QWidget* parent) : LayoutButton(parent) {
    setCheckable(true);
    auto* layout = new QVBoxLayout(this);
    // A little more room below than above: the serif's last line sits on it, clear of the edge.
    layout->setContentsMargins(12, 12, 12, 15);
    layout->setSpacing(6);
    name_ = studio::plainText(QString(), Fonts::system(12, QFont::DemiBold), Palette::inkSecondary());
    example_ = studio::plainText(QString(), studio::serifFont(12), Palette::inkSecondary());
    example_->setWordWrap(true);
    // Mouse events pass through the labels, so a press or hover anywhere on the card reaches the
    // button itself.
    for (QWidget* label : {static_cast<QWidget*>(name_), static_cast<QWidget*>(example_)}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    // The stretch takes up spare height, keeping both texts at the top when the card is taller
    // than they need.
    layout->addStretch(1);
    setMinimumHeight(104);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void LadderCardButton::bind(const StudioPage::LadderCard& card) {
    level_ = card.level;
    // A click on a checkable button can flip its state by itself; binding sets it back to what the
    // page holds.
    setChecked(card.selected);
    name_->setText(studio::qs(card.name));
    example_->setText(studio::qs(card.example));
    // A level nothing here can run reads as unavailable and takes no click.
    setEnabled(card.available);
    const ColorToken resting =
        card.available ? ColorToken(Palette::inkSecondary()) : ColorToken(Palette::inkTertiary());
    // Selection outranks availability here: a card that is selected yet unavailable keeps the
    // accent name and is told apart by its dashed edge.
    name_->setColor(card.selected ? ColorToken(Palette::accent()) : resting);
    example_->setColor(card.selected ? ColorToken(Palette::ink()) : resting);
    setToolTip(studio::qs(card.toolTip));
    setAccessibleName(studio::qs(card.accessibleName));
    setAccessibleDescription(studio::qs(card.accessibleHint));
    update();
}

void LadderCardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    // The outline is inset by half its width, 0.75 for a selected card, so that its outer half is
    // not clipped at the widget's edge.
    const double stroke = selected ? 1.5 : 1.0;
    const QPainterPath shape =
        continuousRoundedRect(QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), 11);
    painter.fillPath(shape, selected ? Palette::surface().current() : Palette::canvas().current());
    QPen edge(selected ? Palette::accent().current() : Palette::hairline().current(), stroke);
    if (!isEnabled())
        edge.setStyle(Qt::DashLine);
    painter.setPen(edge);
    painter.drawPath(shape);
    paintFocus(painter, 11);
}

// ---- ProfileRowButton ----

ProfileRowButton::ProfileRowButton(const StudioPage::ProfileRow& row, QWidget* parent)
    : LayoutButton(parent), row_(row) {
    setCheckable(true);
    setChecked(row.selected);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 12, 8, 12);
    layout->setSpacing(5);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* symbol =
        new SymbolView(studio::qs(row.symbol), 11,
                       row.selected ? ColorToken(Palette::accent()) : ColorToken(Palette::inkTertiary()));
    symbol->setFixedSize(14, 14);
    first->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* name = new ElidingLabel;
    name->setFont(Fonts::system(12, QFont::DemiBold));
    name->setFullText(studio::qs(row.profile.name));
    QPalette colours = name->palette();
    colours.setColor(QPalette::WindowText, Palette::ink().current());
    name->setPalette(colours);
    // The stretch factor gives the name all the remaining width, which pushes the active dot to
    // the right end of the row.
    first->addWidget(name, 1);
    if (row.active) {
        auto* dot = new RoundedBox(3.5, Palette::success());
        dot->setFixedSize(7, 7);
        dot->setAccessibleName(QStringLiteral("Active voice"));
        first->addWidget(dot, 0, Qt::AlignVCenter);
    }
    layout->addLayout(first);
    auto* second = new ClampedLabel(Fonts::system(10, QFont::Medium), Palette::inkTertiary(), 2);
    second->setText(studio::qs(row.secondLine));
    // A voice without a purpose is one line, not a line and a gap.
    second->setVisible(!row.secondLine.empty());
    layout->addWidget(second);
    // This has to come after addLayout(first): widgets in a layout that has no parent yet are not
    // children of the button, and findChildren would miss them.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The active state goes into the button's own name, as in "Letters, active voice", so it is
    // announced with the row and does not depend on the dot.
    QString accessible = studio::qs(row.profile.name);
    if (row.active)
        accessible += QStringLiteral(", active voice");
    setAccessibleName(accessible);
    setAccessibleDescription(studio::qs(row.secondLine));
}

void ProfileRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight follows the copied row rather than isChecked(), so a click alone does not move
    // it.
    if (row_.selected)
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 7), Palette::fill().current());
    if (row_.dividerBelow)
        painter.fillRect(QRect(8, height() - 1, width() - 16, 1), Palette::hairline().current());
    paintFocus(painter, 7);
}

// ---- WritingChoiceButton ----

WritingChoiceButton::WritingChoiceButton(const StudioPage::WritingChoice& choice, QWidget* parent)
    : LayoutButton(parent), choice_(choice) {
    setCheckable(true);
    setChecked(choice.selected);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 7, 8, 7);
    row->setSpacing(12);
    auto* radio = new SymbolView(
        choice.selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"), 14,
        choice.selected ? ColorToken(Palette::accent()) : ColorToken(Palette::inkTertiary()));
    radio->setFixedSize(16, 16);
    row->addWidget(radio, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = studio::plainText(studio::qs(choice.title),
                               Fonts::system(13, choice.selected ? QFont::DemiBold : QFont::Normal),
                               Palette::ink());
    texts->addWidget(title_);
    detail_ = studio::plainText(studio::qs(choice.detail), Fonts::system(11), Palette::inkSecondary());
    detail_->setWordWrap(true);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    // Runs once both layouts are attached, so the title and detail are found as well as the radio
    // symbol.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(studio::qs(choice.title + ". " + choice.detail));
}

// The detail wraps: the row is as tall as its text at the width it is given.
int WritingChoiceButton::heightForWidth(int width) const {
    // These numbers mirror the constructor's margins, symbol size and spacing and must change with
    // them. A width of 300 leaves 256 for the text; below 84 the floor of 40 applies.
    const int textWidth = std::max(40, width - 8 - 16 - 12 - 8);
    const int text = title_->sizeHint().height() + 2 + detail_->heightForWidth(textWidth);
    // The symbol's 16 pixels set the least content height. A title of 16 and a detail of 28 make
    // 46 with the gap, and 60 with the margins.
    return 7 + std::max(16, text) + 7;
}

// The height comes from the same calculation the layout will ask for, so the hint and the final
// row agree at that width.
QSize WritingChoiceButton::sizeHint() const {
    const QSize hint = LayoutButton::sizeHint();
    return {hint.width(), heightForWidth(hint.width())};
}

void WritingChoiceButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (choice_.selected)
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 7), Palette::surface().current());
    paintFocus(painter, 7);
}

// ---- EditorField ----

EditorField::EditorField(const QString& title, const QString& help, int minimumHeight, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    title_ = studio::plainText(title, Fonts::system(12, QFont::DemiBold), Palette::ink());
    help_ = studio::plainText(help, Fonts::system(10), Palette::inkTertiary());
    help_->setWordWrap(true);
    editor_ = studio::bareEditor(Fonts::system(12));
    layout->addWidget(title_);
    layout->addWidget(help_);
    layout->addWidget(studio::outlinedBox(editor_, 8, minimumHeight));
    // The labels already have their texts; this call gives the editor its accessible name and
    // description.
    setTexts(title, help);
}

// Changing the texts here keeps what is seen above the editor and what is announced for it the
// same.
void EditorField::setTexts(const QString& title, const QString& help) {
    title_->setText(title);
    help_->setText(help);
    editor_->setAccessibleName(title);
    editor_->setAccessibleDescription(help);
}

QString EditorField::title() const {
    return title_->text();
}

} // namespace tolvane::ui
