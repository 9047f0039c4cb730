#include "ui/studio/StylesScreen.h"

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/components/Buttons.h"
#include "ui/components/ElidingLabel.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Theme.h"
#include "ui/library/LibrarySyncStatusView.h"
#include "ui/library/LibraryWidgets.h"

namespace tolvane::ui {

namespace {

// The least width the voice name and purpose keep beside the actions.
constexpr int identityFieldsMinimum = 280;

constexpr int listWidth = 244;
constexpr int contentMaximumWidth = 1180;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QFont serifFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = Palette::titleSerif();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Text from the user or the model: never read as markup.
TokenLabel* plainText(const QString& text, const QFont& font, ColorToken color) {
    auto* label = new TokenLabel(text, font, color);
    label->setTextFormat(Qt::PlainText);
    return label;
}

TokenLabel* heading(const QString& text, const QFont& font) {
    auto* label = plainText(text, font, Palette::ink());
    label->setAccessibleName(text);
    label->setAccessibleDescription(QStringLiteral("Heading"));
    return label;
}

void paintCanvas(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, Palette::canvas().current());
    widget->setPalette(colours);
}

QWidget* hairline() {
    auto* line = new RoundedBox(0, Palette::hairline());
    line->setFixedHeight(1);
    return line;
}

// A multi-line editor without a frame of its own, on whatever box it is placed in.
QPlainTextEdit* bareEditor(const QFont& font) {
    auto* editor = new QPlainTextEdit;
    editor->setFrameShape(QFrame::NoFrame);
    editor->setFont(font);
    editor->setTabChangesFocus(true);
    editor->viewport()->setAutoFillBackground(false);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    return editor;
}

QWidget* outlinedBox(QWidget* content, int padding, int minimumHeight) {
    auto* box = new RoundedBox(11, Palette::canvas(), 1.0, ColorToken(Palette::hairline()));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    box->setMinimumHeight(minimumHeight);
    return box;
}

void setPlainIfDifferent(QPlainTextEdit* editor, const std::string& text) {
    const QString value = qs(text);
    if (editor->toPlainText() != value)
        editor->setPlainText(value);
}

void setLineIfDifferent(QLineEdit* field, const std::string& text) {
    const QString value = qs(text);
    if (field->text() != value) {
        field->setText(value);
        field->setCursorPosition(0);
    }
}

// A small button made of a row of parts, drawn as nothing but its parts and its focus ring.
class RowButton final : public LayoutButton {
public:
    using LayoutButton::LayoutButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintFocus(painter, 6);
    }
};

} // namespace

// ---- LayoutButton ----

LayoutButton::LayoutButton(QWidget* parent) : QAbstractButton(parent) {
    // A button hands its children the Button roles, which would paint every label inside in
    // ButtonText; the parts here carry their own token colours on the window roles.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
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

int LayoutButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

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
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    name_ = plainText(QString(), Fonts::system(12, QFont::DemiBold), Palette::inkSecondary());
    example_ = plainText(QString(), serifFont(12), Palette::inkSecondary());
    example_->setWordWrap(true);
    for (QWidget* label : {static_cast<QWidget*>(name_), static_cast<QWidget*>(example_)}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    layout->addStretch(1);
    setMinimumHeight(104);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void LadderCardButton::bind(const StudioPage::LadderCard& card) {
    level_ = card.level;
    setChecked(card.selected);
    name_->setText(qs(card.name));
    example_->setText(qs(card.example));
    name_->setColor(card.selected ? ColorToken(Palette::accent()) : ColorToken(Palette::inkSecondary()));
    example_->setColor(card.selected ? ColorToken(Palette::ink()) : ColorToken(Palette::inkSecondary()));
    setToolTip(qs(card.toolTip));
    setAccessibleName(qs(card.accessibleName));
    setAccessibleDescription(qs(card.accessibleHint));
    update();
}

void LadderCardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const double stroke = selected ? 1.5 : 1.0;
    const QPainterPath shape =
        continuousRoundedRect(QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), 11);
    painter.fillPath(shape, selected ? Palette::surface().current() : Palette::canvas().current());
    painter.setPen(QPen(selected ? Palette::accent().current() : Palette::hairline().current(), stroke));
    painter.drawPath(shape);
    paintFocus(painter, 11);
}

// ---- ProfileRowButton ----

ProfileRowButton::ProfileRowButton(const StudioPage::ProfileRow& row, QWidget* parent) : LayoutButton(parent), row_(row) {
    setCheckable(true);
    setChecked(row.selected);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 12, 8, 12);
    layout->setSpacing(5);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* symbol = new SymbolView(qs(row.symbol), 11,
                                  row.selected ? ColorToken(Palette::accent()) : ColorToken(Palette::inkTertiary()));
    symbol->setFixedSize(14, 14);
    first->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* name = new ElidingLabel;
    name->setFont(Fonts::system(12, QFont::DemiBold));
    name->setFullText(qs(row.profile.name));
    QPalette colours = name->palette();
    colours.setColor(QPalette::WindowText, Palette::ink().current());
    name->setPalette(colours);
    first->addWidget(name, 1);
    if (row.active) {
        auto* dot = new RoundedBox(3.5, Palette::success());
        dot->setFixedSize(7, 7);
        dot->setAccessibleName(QStringLiteral("Active voice"));
        first->addWidget(dot, 0, Qt::AlignVCenter);
    }
    layout->addLayout(first);
    auto* second = new ClampedLabel(Fonts::system(10, QFont::Medium), Palette::inkTertiary(), 2);
    second->setText(qs(row.secondLine));
    // A voice without a purpose is one line, not a line and a gap.
    second->setVisible(!row.secondLine.empty());
    layout->addWidget(second);
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QString accessible = qs(row.profile.name);
    if (row.active)
        accessible += QStringLiteral(", active voice");
    setAccessibleName(accessible);
    setAccessibleDescription(qs(row.secondLine));
}

void ProfileRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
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
    auto* radio = new SymbolView(choice.selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                                 14, choice.selected ? ColorToken(Palette::accent()) : ColorToken(Palette::inkTertiary()));
    radio->setFixedSize(16, 16);
    row->addWidget(radio, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ =
        plainText(qs(choice.title), Fonts::system(13, choice.selected ? QFont::DemiBold : QFont::Normal), Palette::ink());
    texts->addWidget(title_);
    detail_ = plainText(qs(choice.detail), Fonts::system(11), Palette::inkSecondary());
    detail_->setWordWrap(true);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(qs(choice.title + ". " + choice.detail));
}

// The detail wraps: the row is as tall as its text at the width it is given.
int WritingChoiceButton::heightForWidth(int width) const {
    const int textWidth = std::max(40, width - 8 - 16 - 12 - 8);
    const int text = title_->sizeHint().height() + 2 + detail_->heightForWidth(textWidth);
    return 7 + std::max(16, text) + 7;
}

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
    title_ = plainText(title, Fonts::system(12, QFont::DemiBold), Palette::ink());
    help_ = plainText(help, Fonts::system(10), Palette::inkTertiary());
    help_->setWordWrap(true);
    editor_ = bareEditor(Fonts::system(12));
    layout->addWidget(title_);
    layout->addWidget(help_);
    layout->addWidget(outlinedBox(editor_, 8, minimumHeight));
    setTexts(title, help);
}

void EditorField::setTexts(const QString& title, const QString& help) {
    title_->setText(title);
    help_->setText(help);
    editor_->setAccessibleName(title);
    editor_->setAccessibleDescription(help);
}

QString EditorField::title() const {
    return title_->text();
}

// ---- StylesScreen ----

StylesScreen::StylesScreen(AppModel& model, QWidget* parent) : QWidget(parent), page_(model) {
    setAccessibleName(QStringLiteral("Writing Studio"));
    paintCanvas(this);
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        paintCanvas(this);
        // The rows' names take their colour when they are made.
        rowsShown_ = false;
        refresh();
    });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    auto* canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    // The column's width is capped by the trailing margin, set as the viewport resizes: a
    // maximum width inside a row would leave the scroll area measuring the column's wrapped
    // texts at a width it never gets.
    auto* layout = new QVBoxLayout(canvas);
    canvasLayout_ = layout;
    layout->setContentsMargins(38, 28, 38, 36);
    layout->setSpacing(24);
    scroll_->viewport()->installEventFilter(this);

    header_ = new PageHeader(QStringLiteral("Writing Studio"), QStringLiteral("Pick a voice, then how hard Tolvane edits."));
    layout->addWidget(header_);
    syncCard_ = new LibrarySyncStatusView(model);
    layout->addWidget(syncCard_);
    layout->addWidget(buildPolishSection());

    auto* studio = new QHBoxLayout;
    studio->setSpacing(16);
    studio->addWidget(buildProfileColumn(), 0, Qt::AlignTop);
    // One of the two at a time, the right column as tall as the one shown.
    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    empty_ = new EmptyMessage(QStringLiteral("Choose a writing profile"),
                              QStringLiteral("Select a voice on the left or create one of your own."),
                              QStringLiteral("character.book.closed"));
    empty_->setMinimumHeight(260);
    right->addWidget(empty_);
    editor_ = buildEditorColumn();
    right->addWidget(editor_);
    right->addStretch(1);
    studio->addLayout(right, 1);
    layout->addLayout(studio);
    layout->addStretch(1);
    scroll_->setWidget(canvas);

    connect(&page_, &StudioPage::changed, this, &StylesScreen::refresh);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &StylesScreen::leavePage);
    refresh();
}

StylesScreen::~StylesScreen() {
    // The dashboard discards the page when the user moves on; edits are kept first. Nothing is
    // redrawn: the widgets are going.
    disconnect(&page_, nullptr, this, nullptr);
    page_.leave();
}

void StylesScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window closing or the page going away; a minimised window keeps its page as it is.
    if (!event->spontaneous())
        leavePage();
}

bool StylesScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        const int width = scroll_->viewport()->width();
        const int trailing = 38 + std::max(0, width - 38 - 38 - contentMaximumWidth);
        if (canvasLayout_->contentsMargins().right() != trailing)
            canvasLayout_->setContentsMargins(38, 28, trailing, 36);
    }
    return QWidget::eventFilter(watched, event);
}

void StylesScreen::leavePage() {
    // The window may be tearing its widgets down right now: the page is saved at once and
    // redrawn only once that is over, if it is still there.
    redrawHeld_ = true;
    page_.leave();
    redrawHeld_ = false;
    QTimer::singleShot(0, this, &StylesScreen::refresh);
}

void StylesScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (scrolledToTop_)
        return;
    scrolledToTop_ = true;
    // After the first layout, so the scroll range is known.
    QTimer::singleShot(0, this, [this] { scroll_->verticalScrollBar()->setValue(0); });
}

QWidget* StylesScreen::buildPolishSection() {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(heading(QStringLiteral("Polish strength"), Fonts::system(13, QFont::DemiBold)), 0,
                      Qt::AlignBaseline);
    header->addStretch(1);
    ladderDetail_ = plainText(QString(), Fonts::system(11), Palette::inkTertiary());
    header->addWidget(ladderDetail_, 0, Qt::AlignBaseline);
    layout->addLayout(header);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    for (const CleanupLevel level : StudioPage::ladderLevels()) {
        auto* card = new LadderCardButton;
        connect(card, &QAbstractButton::clicked, this, [this, level] { page_.chooseLevel(level); });
        ladder_.push_back(card);
        cards->addWidget(card, 1, Qt::AlignTop);
    }
    layout->addLayout(cards);

    noticeRow_ = new QWidget;
    auto* notice = new QHBoxLayout(noticeRow_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(12);
    polishNotice_ = plainText(QString(), Fonts::system(11), Palette::warningText());
    polishNotice_->setWordWrap(true);
    notice->addWidget(polishNotice_, 1);
    polishButton_ = new PlainButton(QString(), Fonts::system(11, QFont::DemiBold), Palette::accent());
    connect(polishButton_, &QPushButton::clicked, this, [this] { page_.pressPolishNoticeButton(); });
    notice->addWidget(polishButton_, 0, Qt::AlignVCenter);
    layout->addWidget(noticeRow_);
    return section;
}

QWidget* StylesScreen::buildProfileColumn() {
    auto* column = new QWidget;
    column->setFixedWidth(listWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(heading(QStringLiteral("Writing voice"), Fonts::system(13, QFont::DemiBold)), 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* plus = new RowButton;
    auto* plusLayout = new QHBoxLayout(plus);
    plusLayout->setContentsMargins(0, 0, 0, 0);
    auto* plusSymbol = new SymbolView(QStringLiteral("plus"), 11, Palette::inkSecondary());
    plusSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    plusLayout->addWidget(plusSymbol, 0, Qt::AlignCenter);
    plus->setFixedSize(22, 22);
    plus->setToolTip(QStringLiteral("Create a writing profile"));
    plus->setAccessibleName(QStringLiteral("Create a writing profile"));
    connect(plus, &QAbstractButton::clicked, this, [this] { page_.createProfile(); });
    create_ = plus;
    header->addWidget(plus, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* box = new RoundedBox(11, Palette::canvas(), 1.0, ColorToken(Palette::hairline()));
    box->setAccessibleName(QStringLiteral("Writing profiles"));
    rowsLayout_ = new QVBoxLayout(box);
    // Rows keep clear of the box's rounded corners; the chosen one is a rounded fill inside.
    rowsLayout_->setContentsMargins(4, 4, 4, 4);
    rowsLayout_->setSpacing(0);
    layout->addWidget(box);

    auto* footer = plainText(qs(StudioPage::footer()), Fonts::system(10), Palette::inkTertiary());
    footer->setContentsMargins(2, 0, 2, 0);
    footer->setWordWrap(true);
    layout->addWidget(footer);
    return column;
}

QWidget* StylesScreen::buildEditorColumn() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    banner_ = new RoundedBox(11, Palette::info(), 0.08);
    {
        auto* row = new QHBoxLayout(banner_);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        row->addWidget(new SymbolView(QStringLiteral("person.2.fill"), 14, Palette::info()), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(plainText(QStringLiteral("Shared by a teammate"), Fonts::system(12, QFont::DemiBold),
                                   Palette::ink()));
        auto* detail = plainText(QStringLiteral("You can use this voice as-is. Make your own copy before changing its "
                                                "direction or controls."),
                                 Fonts::system(10), Palette::inkSecondary());
        detail->setWordWrap(true);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        makeCopy_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Make my copy"));
        connect(makeCopy_, &QPushButton::clicked, this, [this] { page_.makeCopy(); });
        row->addWidget(makeCopy_, 0, Qt::AlignVCenter);
    }
    layout->addWidget(banner_);
    layout->addWidget(buildIdentitySection());
    layout->addWidget(buildDirectionSections());
    layout->addWidget(buildCustomizationSection());
    layout->addWidget(buildVoiceTest());
    return column;
}

QWidget* StylesScreen::buildIdentitySection() {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // The name and purpose beside the actions while they have room for a whole name; under
    // a narrower page the actions move under the fields instead of squeezing them.
    auto* top = new QWidget;
    auto* fieldsBox = new QWidget(top);
    auto* fields = new QVBoxLayout(fieldsBox);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    name_ = new QLineEdit;
    name_->setFrame(false);
    name_->setFont(serifFont(22, QFont::DemiBold));
    name_->setPlaceholderText(QStringLiteral("Voice name"));
    name_->setAccessibleName(QStringLiteral("Voice name"));
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Tall enough for the serif's ascenders and descenders.
    name_->setMinimumHeight(QFontMetrics(name_->font()).height() + 8);
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!binding_)
            page_.setName(text.toStdString());
    });
    purpose_ = new QLineEdit;
    purpose_->setFrame(false);
    purpose_->setFont(Fonts::system(12));
    purpose_->setPlaceholderText(QStringLiteral("What should this voice help you write?"));
    purpose_->setAccessibleName(QStringLiteral("What should this voice help you write?"));
    purpose_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    connect(purpose_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!binding_)
            page_.setPurpose(text.toStdString());
    });
    fields->addWidget(name_);
    fields->addWidget(purpose_);
    auto* actionsBox = new QWidget(top);
    auto* actions = new QHBoxLayout(actionsBox);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    unsaved_ = plainText(QStringLiteral("Unsaved changes"), Fonts::system(10, QFont::Medium), Palette::warningText());
    actions->addWidget(unsaved_, 0, Qt::AlignVCenter);
    save_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Save"));
    connect(save_, &QPushButton::clicked, this, [this] { page_.saveDraft(); });
    actions->addWidget(save_, 0, Qt::AlignVCenter);
    activate_ = new StyledButton(ButtonKind::signal, QStringLiteral("Use this voice"));
    connect(activate_, &QPushButton::clicked, this, [this] { page_.useVoice(); });
    actions->addWidget(activate_, 0, Qt::AlignVCenter);
    FittingLayout::Parts parts;
    parts.lead = fieldsBox;
    parts.trail = actionsBox;
    parts.leadIdealWidth = [this] {
        const QFontMetrics metrics(name_->font());
        const int name = metrics.horizontalAdvance(name_->text().isEmpty() ? name_->placeholderText() : name_->text());
        return std::max(identityFieldsMinimum, name + 24);
    };
    // Centred on each other rather than on a baseline: the trail is a row of buttons.
    parts.leadBaseline = [fieldsBox] { return fieldsBox->sizeHint().height() / 2; };
    parts.trailBaseline = [actionsBox] { return actionsBox->sizeHint().height() / 2; };
    new FittingLayout(top, {12, 0, 12}, std::move(parts));
    layout->addWidget(top);

    voiceStatus_ = plainText(QString(), Fonts::system(11), Palette::warningText());
    voiceStatus_->setWordWrap(true);
    layout->addWidget(voiceStatus_);
    layout->addWidget(hairline());

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    auto* toggle = new RowButton;
    auto* toggleRow = new QHBoxLayout(toggle);
    toggleRow->setContentsMargins(2, 2, 2, 2);
    toggleRow->setSpacing(7);
    toggleRow->addWidget(new SymbolView(QStringLiteral("slider.horizontal.3"), 11, Palette::accent()), 0,
                         Qt::AlignVCenter);
    toggleRow->addWidget(plainText(QStringLiteral("Teach it with an example"), Fonts::system(12, QFont::DemiBold),
                                   Palette::accent()),
                         0, Qt::AlignVCenter);
    chevron_ = new SymbolView(QStringLiteral("chevron.down"), 9, Palette::accent());
    toggleRow->addWidget(chevron_, 0, Qt::AlignVCenter);
    for (QWidget* child : toggle->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    toggle->setCheckable(true);
    toggle->setToolTip(QStringLiteral("Direction, examples, and fine controls"));
    toggle->setAccessibleName(QStringLiteral("Teach it with an example"));
    toggle->setAccessibleDescription(QStringLiteral("Direction, examples, and fine controls"));
    connect(toggle, &QAbstractButton::clicked, this, [this] { page_.toggleVoiceCustomization(); });
    toggle_ = toggle;
    bottom->addWidget(toggle, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    delete_ = new PlainButton(QStringLiteral("Delete"), Fonts::system(11, QFont::Medium), Palette::danger());
    connect(delete_, &QPushButton::clicked, this, [this] { page_.deleteDraft(); });
    bottom->addWidget(delete_, 0, Qt::AlignVCenter);
    layout->addLayout(bottom);
    return section;
}

QWidget* StylesScreen::buildDirectionSections() {
    direction_ = new QWidget;
    auto* layout = new QVBoxLayout(direction_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    layout->addWidget(new SectionTitle(QStringLiteral("What are you writing?"),
                                       QStringLiteral("Pick the closest one. You can change it any time.")));
    auto* choices = new SectionSurface;
    auto* choicesHost = new QWidget;
    choicesLayout_ = new QVBoxLayout(choicesHost);
    choicesLayout_->setContentsMargins(0, 0, 0, 0);
    choicesLayout_->setSpacing(2);
    choices->contentLayout()->addWidget(choicesHost);
    layout->addWidget(choices);

    layout->addWidget(new SectionTitle(QStringLiteral("Voice direction"),
                                       QStringLiteral("Tell the editor what excellent sounds like")));
    auto* brief = new SectionSurface;
    instructions_ = new EditorField(QStringLiteral("Editorial brief"),
                                    QStringLiteral("Describe tone, point of view, structure, pacing, and what the "
                                                   "reader should feel."),
                                    118);
    brief->contentLayout()->addWidget(instructions_);
    layout->addWidget(brief);

    layout->addWidget(new SectionTitle(QStringLiteral("Language guardrails"),
                                       QStringLiteral("Teach it what to reach for\u2014and what to cut")));
    auto* guardrails = new SectionSurface;
    auto* pair = new QWidget;
    auto* pairLayout = new QHBoxLayout(pair);
    pairLayout->setContentsMargins(0, 0, 0, 0);
    pairLayout->setSpacing(16);
    prefer_ = new EditorField(QStringLiteral("Prefer"), QStringLiteral("Words, phrases, devices, or habits to favor."), 90);
    avoid_ = new EditorField(QStringLiteral("Avoid"),
                             QStringLiteral("Clich\u00E9s, filler, jargon, or phrases that never sound like you."), 90);
    pairLayout->addWidget(prefer_, 1, Qt::AlignTop);
    pairLayout->addWidget(avoid_, 1, Qt::AlignTop);
    guardrails->contentLayout()->addWidget(pair);
    layout->addWidget(guardrails);

    const auto bind = [this](EditorField* field, void (StudioPage::*set)(const std::string&)) {
        connect(field->editor(), &QPlainTextEdit::textChanged, this, [this, field, set] {
            if (!binding_)
                (page_.*set)(field->editor()->toPlainText().toStdString());
        });
    };
    bind(instructions_, &StudioPage::setInstructions);
    bind(prefer_, &StudioPage::setPreferredLanguage);
    bind(avoid_, &StudioPage::setAvoidedLanguage);
    return direction_;
}

QWidget* StylesScreen::buildCustomizationSection() {
    customization_ = new QWidget;
    auto* layout = new QVBoxLayout(customization_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new SectionTitle(QStringLiteral("Teach the voice"), QStringLiteral("Examples beat adjectives")));
    auto* surface = new SectionSurface;
    auto* host = new QWidget;
    auto* stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    sample_ = new EditorField(QStringLiteral("Writing sample"),
                              QStringLiteral("Paste 300\u20131,000 words that sound exactly right. The model imitates "
                                             "voice\u2014not facts."),
                              150);
    stack->addWidget(sample_);
    stack->addWidget(hairline());
    projectContext_ = new EditorField(QString(), QString(), 120);
    stack->addWidget(projectContext_);
    surface->contentLayout()->addWidget(host);
    layout->addWidget(surface);
    customization_->setVisible(false);

    connect(sample_->editor(), &QPlainTextEdit::textChanged, this, [this] {
        if (!binding_)
            page_.setWritingSample(sample_->editor()->toPlainText().toStdString());
    });
    connect(projectContext_->editor(), &QPlainTextEdit::textChanged, this, [this] {
        if (!binding_)
            page_.setProjectContext(projectContext_->editor()->toPlainText().toStdString());
    });
    return customization_;
}

QWidget* StylesScreen::buildVoiceTest() {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* title = new SectionTitle(QStringLiteral("Voice test"), QStringLiteral(" "));
    testDetail_ = title->detailLabel();
    layout->addWidget(title);
    auto* surface = new SectionSurface;
    auto* host = new QWidget;
    auto* stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* controls = new QHBoxLayout;
    auto* strengthLabel = plainText(QStringLiteral("Preview strength"), Fonts::system(12), Palette::inkSecondary());
    controls->addWidget(strengthLabel, 0, Qt::AlignVCenter);
    strength_ = new QComboBox;
    strength_->setAccessibleName(QStringLiteral("Preview strength"));
    strength_->setFixedWidth(180);
    strengthLabel->setBuddy(strength_);
    connect(strength_, &QComboBox::activated, this, [this](int index) {
        if (!binding_ && index >= 0)
            page_.setPreviewLevel(static_cast<CleanupLevel>(strength_->itemData(index).toInt()));
    });
    controls->addWidget(strength_, 0, Qt::AlignVCenter);
    controls->addStretch(1);
    run_ = new StyledButton(ButtonKind::signal, QStringLiteral("Run voice test"));
    connect(run_, &QPushButton::clicked, this, [this] { page_.runVoiceTest(); });
    controls->addWidget(run_, 0, Qt::AlignVCenter);
    stack->addLayout(controls);

    const auto pane = [](const QString& caption, QPlainTextEdit* editor) {
        auto* box = new QWidget;
        auto* paneLayout = new QVBoxLayout(box);
        paneLayout->setContentsMargins(0, 0, 0, 0);
        paneLayout->setSpacing(6);
        QFont captionFont = Fonts::system(10, QFont::DemiBold);
        captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
        paneLayout->addWidget(plainText(caption.toUpper(), captionFont, Palette::inkTertiary()));
        editor->setAccessibleName(caption);
        paneLayout->addWidget(outlinedBox(editor, 12, 170));
        return box;
    };
    auto* panes = new QHBoxLayout;
    panes->setSpacing(16);
    source_ = bareEditor(serifFont(13));
    connect(source_, &QPlainTextEdit::textChanged, this, [this] {
        if (!binding_)
            page_.setPreviewSource(source_->toPlainText().toStdString());
    });
    output_ = bareEditor(serifFont(13));
    output_->setReadOnly(true);
    output_->setEnabled(false);
    panes->addWidget(pane(QStringLiteral("Draft"), source_), 1, Qt::AlignTop);
    auto* arrow = new SymbolView(QStringLiteral("arrow.right"), 14, Palette::inkTertiary());
    auto* arrowColumn = new QVBoxLayout;
    arrowColumn->addSpacing(70);
    arrowColumn->addWidget(arrow);
    arrowColumn->addStretch(1);
    panes->addLayout(arrowColumn);
    panes->addWidget(pane(QStringLiteral("Tolvane"), output_), 1, Qt::AlignTop);
    stack->addLayout(panes);

    testStatusRow_ = new QWidget;
    auto* status = new QHBoxLayout(testStatusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    testSeal_ = new SymbolView(QStringLiteral("checkmark.seal.fill"), 12, Palette::success());
    status->addWidget(testSeal_, 0, Qt::AlignVCenter);
    testStatus_ = plainText(QString(), Fonts::system(11, QFont::Medium), Palette::success());
    testStatus_->setWordWrap(true);
    status->addWidget(testStatus_, 1);
    stack->addWidget(testStatusRow_);

    surface->contentLayout()->addWidget(host);
    layout->addWidget(surface);
    return section;
}

bool StylesScreen::showsEmptyMessage() const {
    return !empty_->isHidden();
}

bool StylesScreen::isAnimatingCustomization() const {
    return customizationAnimation_ && customizationAnimation_->state() == QAbstractAnimation::Running;
}

void StylesScreen::refresh() {
    if (redrawHeld_)
        return;
    binding_ = true;
    ladderDetail_->setText(qs(page_.ladderHeaderDetail()));
    const auto cards = page_.ladder();
    for (std::size_t i = 0; i < ladder_.size() && i < cards.size(); ++i)
        ladder_[i]->bind(cards[i]);
    const auto notice = page_.polishNotice();
    noticeRow_->setVisible(notice.has_value());
    polishNotice_->setText(qs(notice.value_or("")));
    const auto button = page_.polishNoticeButton();
    polishButton_->setVisible(button.has_value());
    polishButton_->setText(qs(button.value_or("")));
    polishButton_->setAccessibleName(qs(button.value_or("")));
    polishButton_->updateGeometry();

    refreshRows();
    empty_->setVisible(!page_.draft());
    editor_->setVisible(page_.draft().has_value());
    refreshEditor();
    refreshVoiceTest();
    binding_ = false;
}

void StylesScreen::refreshRows() {
    std::vector<StudioPage::ProfileRow> rows = page_.rows();
    const auto same = [](const StudioPage::ProfileRow& a, const StudioPage::ProfileRow& b) {
        return a.profile.id == b.profile.id && a.profile.name == b.profile.name && a.selected == b.selected &&
               a.active == b.active && a.isNew == b.isNew && a.dividerBelow == b.dividerBelow &&
               a.symbol == b.symbol && a.secondLine == b.secondLine;
    };
    if (rowsShown_ && rows.size() == shownRows_.size() &&
        std::equal(rows.begin(), rows.end(), shownRows_.begin(), same))
        return;
    rowsShown_ = true;
    // A row may be the one being clicked: it goes once the click is over.
    QWidget* focused = QApplication::focusWidget();
    bool hadRowFocus = false;
    for (ProfileRowButton* row : rows_) {
        hadRowFocus = hadRowFocus || row == focused;
        row->hide();
        rowsLayout_->removeWidget(row);
        row->deleteLater();
    }
    rows_.clear();
    for (const auto& row : rows) {
        auto* button = new ProfileRowButton(row);
        const WritingProfile profile = row.profile;
        connect(button, &QAbstractButton::clicked, this, [this, profile] { page_.chooseRow(profile); });
        rowsLayout_->addWidget(button);
        rows_.push_back(button);
        if (hadRowFocus && row.selected)
            button->setFocus(Qt::OtherFocusReason);
    }
    rowsLayout_->parentWidget()->setVisible(!rows.empty());
    shownRows_ = std::move(rows);
}

void StylesScreen::refreshEditor() {
    const auto& draft = page_.draft();
    const bool editable = page_.isDraftEditable();
    banner_->setVisible(draft && !editable);
    setLineIfDifferent(name_, draft ? draft->name : std::string());
    setLineIfDifferent(purpose_, draft ? draft->purpose : std::string());
    name_->setEnabled(editable);
    purpose_->setEnabled(editable);
    unsaved_->setVisible(page_.hasUnsavedChanges());
    save_->setEnabled(page_.saveEnabled());
    activate_->setText(qs(page_.activationTitle()));
    activate_->setEnabled(page_.activationEnabled());
    const auto status = page_.shownVoiceStatus();
    voiceStatus_->setVisible(status.has_value());
    voiceStatus_->setText(qs(status.value_or("")));
    delete_->setVisible(page_.deleteVisible());
    direction_->setEnabled(editable);
    customization_->setEnabled(editable);

    const auto choices = page_.writingChoices();
    bool sameChoices = choices.size() == choices_.size();
    for (std::size_t i = 0; sameChoices && i < choices.size(); ++i)
        sameChoices = choices_[i]->choice().playbook == choices[i].playbook &&
                      choices_[i]->choice().selected == choices[i].selected;
    if (!sameChoices) {
        QWidget* focused = QApplication::focusWidget();
        std::optional<std::size_t> focusedIndex;
        for (std::size_t i = 0; i < choices_.size(); ++i) {
            if (choices_[i] == focused)
                focusedIndex = i;
            choices_[i]->hide();
            choicesLayout_->removeWidget(choices_[i]);
            choices_[i]->deleteLater();
        }
        choices_.clear();
        for (const auto& choice : choices) {
            auto* button = new WritingChoiceButton(choice);
            const WritingCraftPlaybook playbook = choice.playbook;
            connect(button, &QAbstractButton::clicked, this, [this, playbook] { page_.choosePlaybook(playbook); });
            choicesLayout_->addWidget(button);
            choices_.push_back(button);
        }
        if (focusedIndex && *focusedIndex < choices_.size())
            choices_[*focusedIndex]->setFocus(Qt::OtherFocusReason);
    }

    setPlainIfDifferent(instructions_->editor(), draft ? draft->instructions : std::string());
    setPlainIfDifferent(prefer_->editor(), draft ? draft->preferredLanguage : std::string());
    setPlainIfDifferent(avoid_->editor(), draft ? draft->avoidedLanguage : std::string());
    setPlainIfDifferent(sample_->editor(), draft ? draft->writingSample : std::string());
    setPlainIfDifferent(projectContext_->editor(), draft ? draft->projectContext : std::string());
    projectContext_->setTexts(qs(page_.projectContextTitle()), qs(page_.projectContextHelp()));

    toggle_->setChecked(page_.showVoiceCustomization());
    chevron_->setSymbol(page_.showVoiceCustomization() ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                        Palette::accent());
    showCustomization(page_.showVoiceCustomization());
}

void StylesScreen::showCustomization(bool shown) {
    const bool target = shown && page_.draft();
    const bool visibleNow = customization_->isVisible() || customization_->isVisibleTo(this);
    if (visibleNow == target && !isAnimatingCustomization())
        return;
    if (customizationAnimation_) {
        customizationAnimation_->stop();
        delete customizationAnimation_.data();
    }
    if (Theme::instance().reduceMotion() || !isVisible()) {
        customization_->setMaximumHeight(QWIDGETSIZE_MAX);
        customization_->setVisible(target);
        return;
    }
    // The section opens and closes by its height, in 0.18 s with easing at both ends.
    auto* animation = new QPropertyAnimation(customization_, "maximumHeight", this);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    const int full = std::max(1, customization_->sizeHint().height());
    if (target) {
        customization_->setMaximumHeight(0);
        customization_->setVisible(true);
        animation->setStartValue(0);
        animation->setEndValue(customization_->sizeHint().height() > 0 ? customization_->sizeHint().height() : full);
        connect(animation, &QAbstractAnimation::finished, customization_,
                [section = customization_] { section->setMaximumHeight(QWIDGETSIZE_MAX); });
    } else {
        animation->setStartValue(customization_->height());
        animation->setEndValue(0);
        connect(animation, &QAbstractAnimation::finished, customization_, [section = customization_] {
            section->setVisible(false);
            section->setMaximumHeight(QWIDGETSIZE_MAX);
        });
    }
    customizationAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void StylesScreen::refreshVoiceTest() {
    testDetail_->setText(qs(page_.voiceTestDetail()));
    const auto levels = page_.previewLevels();
    bool sameLevels = static_cast<int>(levels.size()) == strength_->count();
    for (std::size_t i = 0; sameLevels && i < levels.size(); ++i)
        sameLevels = strength_->itemData(static_cast<int>(i)).toInt() == static_cast<int>(levels[i]);
    if (!sameLevels) {
        strength_->clear();
        for (const CleanupLevel level : levels)
            strength_->addItem(QString::fromUtf8(displayName(level).data(), static_cast<int>(displayName(level).size())),
                               static_cast<int>(level));
    }
    // A strength the model does not offer shows no option as chosen.
    strength_->setCurrentIndex(strength_->findData(static_cast<int>(page_.previewLevel())));
    run_->setText(qs(page_.runButtonTitle()));
    run_->setEnabled(page_.runEnabled());
    setPlainIfDifferent(source_, page_.previewSource());
    setPlainIfDifferent(output_, page_.previewOutput());

    using Kind = StudioPage::VoiceTestStatus::Kind;
    const StudioPage::VoiceTestStatus status = page_.voiceTestStatus();
    testStatusRow_->setVisible(status.kind != Kind::none);
    testSeal_->setVisible(status.kind == Kind::done);
    testStatus_->setText(qs(status.text));
    testStatus_->setAccessibleName(qs(status.accessibleName));
    switch (status.kind) {
    case Kind::error:
        testStatus_->setFont(Fonts::system(11, QFont::Medium));
        testStatus_->setColor(Palette::danger());
        break;
    case Kind::done:
        testStatus_->setFont(Fonts::system(11, QFont::Medium));
        testStatus_->setColor(Palette::success());
        break;
    case Kind::warning:
    case Kind::none:
        testStatus_->setFont(Fonts::system(11));
        testStatus_->setColor(Palette::warningText());
        break;
    }
}

} // namespace tolvane::ui
