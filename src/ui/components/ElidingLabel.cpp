#include "ui/components/ElidingLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace tolvane::ui {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidingLabel::setFullText(const QString& text) {
    if (text == fullText_ && !text.isEmpty())
        return;
    fullText_ = text;
    setAccessibleName(text);
    elide();
}

QSize ElidingLabel::minimumSizeHint() const {
    // The label may shrink to its ellipsis; its height stays one line.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidingLabel::elide() {
    const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, contentsRect().width());
    setToolTip(shown == fullText_ ? QString() : fullText_);
    if (shown != text())
        setText(shown);
}

} // namespace tolvane::ui
