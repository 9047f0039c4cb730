#include "ui/components/CappedMessage.h"

#include <algorithm>

#include <QFrame>
#include <QLabel>
#include <QScrollBar>

#include "ui/components/PageComponents.h"

namespace tolvane::ui {

CappedMessage::CappedMessage(const QString& text, const QFont& font, ColorToken ink, int maxLines,
                             QWidget* parent)
    : QScrollArea(parent), label_(new TokenLabel(text, font, ink)), maxLines_(std::max(1, maxLines)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_->setAccessibleName(text);
    setAccessibleName(text.left(120));
    setAccessibleDescription(text);
    setWidget(label_);
    // The box behind shows through: setWidget() has just made the label paint its own.
    label_->setAutoFillBackground(false);
}

int CappedMessage::cap() const {
    return QFontMetrics(label_->font()).lineSpacing() * maxLines_;
}

int CappedMessage::heightForWidth(int width) const {
    const int frame = 2 * frameWidth();
    return std::min(label_->heightForWidth(std::max(1, width - frame)), cap()) + frame;
}

QSize CappedMessage::sizeHint() const {
    const QSize label = label_->sizeHint();
    return {label.width() + 2 * frameWidth(), heightForWidth(label.width() + 2 * frameWidth())};
}

QSize CappedMessage::minimumSizeHint() const {
    return {QFontMetrics(label_->font()).averageCharWidth() * 8,
            QFontMetrics(label_->font()).lineSpacing() + 2 * frameWidth()};
}

void CappedMessage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A message that fits is read at a glance; only one that scrolls takes a stop in the tab
    // order, so the keyboard can scroll it.
    setFocusPolicy(scrollsText() ? Qt::StrongFocus : Qt::NoFocus);
}

bool CappedMessage::scrollsText() const {
    return verticalScrollBar()->maximum() > verticalScrollBar()->minimum();
}

} // namespace tolvane::ui
