/*
 * Builds the small widgets that the settings sections are assembled from: text pairs, rows with a
 * control, dividers, link buttons and a progress row. The free functions return widgets without a
 * parent, and the caller's layout takes them over when they are added. Text and rules take their
 * colours as palette tokens instead of fixed values.
 */
#include "ui/settings/SettingsRows.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/components/Buttons.h"
#include "ui/components/Controls.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

namespace {

// A rule one point high; it follows the appearance because it paints the token each time.
class Rule final : public QWidget {
public:
    // Clicks fall through to the widget beneath, so the rule takes no input of its own. update()
    // is overloaded, and qOverload picks the form without arguments that the theme signal can
    // call.
    explicit Rule(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::hairline().current());
    }
};

} // namespace

namespace settingsRows {

// The detail label is handed back through detailLabel when the caller passes a place for it, so
// its text can be changed later. The label still belongs to the returned widget, and the pointer
// is good for as long as that widget lives.
QWidget* titleDetail(const QString& title, const QString& detail, TokenLabel** detailLabel) {
    auto* pair = new QWidget;
    auto* column = new QVBoxLayout(pair);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(new TokenLabel(title, Fonts::system(12, QFont::Medium), Palette::ink()));
    auto* detailText = new TokenLabel(detail, Fonts::system(10), Palette::inkTertiary());
    detailText->setWordWrap(true);
    column->addWidget(detailText);
    if (detailLabel)
        *detailLabel = detailText;
    return pair;
}

QWidget* settingRow(const QString& title, const QString& detail, QWidget* control, TokenLabel** detailLabel) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(24);
    // The text has all the stretch and the control none, so spare width goes to the text and the
    // control keeps its own size at the right edge. A null control leaves a row of text alone.
    layout->addWidget(titleDetail(title, detail, detailLabel), 1, Qt::AlignVCenter);
    if (control)
        layout->addWidget(control, 0, Qt::AlignVCenter | Qt::AlignRight);
    return row;
}

QWidget* divider() {
    return new Rule;
}

// Both rules carry the same stretch and the caption none, which keeps the caption in the middle as
// the row grows.
QWidget* captionDivider(const QString& caption) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QFont font = Fonts::system(9, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    layout->addWidget(new Rule, 1, Qt::AlignVCenter);
    auto* label = new TokenLabel(caption, font, Palette::inkTertiary());
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(new Rule, 1, Qt::AlignVCenter);
    return row;
}

// Nothing is connected here; the caller attaches what the click does.
PlainButton* linkButton(const QString& title, const QFont& font, ColorToken color) {
    auto* button = new PlainButton(title, font, color);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace settingsRows

// The spinner receives the same text as the label. The label has all the stretch, so a long text
// wraps beside a spinner that keeps its size.
ProgressRow::ProgressRow(const QString& text, QWidget* parent) : QWidget(parent) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    spinner_ = new BusySpinner(text);
    layout_->addWidget(spinner_, 0, Qt::AlignVCenter);
    label_ = new TokenLabel(text, Fonts::system(11), Palette::inkSecondary());
    label_->setWordWrap(true);
    layout_->addWidget(label_, 1, Qt::AlignVCenter);
}

QString ProgressRow::text() const {
    return label_->text();
}

} // namespace tolvane::ui
