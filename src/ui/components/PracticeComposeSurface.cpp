/*
 * Builds and paints a mock mail window: a header strip, two label-and-value lines and the caller's
 * content, stacked without gaps and cut to one rounded outline. The constructor fills the stack
 * first and adds the border widget last, since it has to lie above its siblings. setLive starts a
 * blend whose ticks write liveness_, and the border reads that number back for its width and
 * colour. A resize stretches the border over the whole surface and rebuilds the mask, as the
 * layout handles neither.
 */
#include "ui/components/PracticeComposeSurface.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/components/Motion.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

namespace {

// Shared by the background fill, the mask and the border; their outlines agree only while all
// three use it.
constexpr double cornerRadius = 16;

// A painted strip: a fill (with opacity) or a one-point divider line.
class Strip final : public QWidget {
public:
    Strip(ColorToken colour, double opacity, QWidget* parent = nullptr)
        : QWidget(parent), colour_(colour), opacity_(opacity) {
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor colour = colour_.current();
        // Scales the token's own alpha instead of replacing it: a colour of alpha 0.8 at opacity
        // 0.5 is painted at 0.4.
        colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity_));
        painter.fillRect(rect(), colour);
    }

private:
    ColorToken colour_;
    double opacity_;
};

QWidget* divider(double opacity) {
    auto* line = new Strip(Palette::hairline(), opacity);
    line->setFixedHeight(1);
    return line;
}

// Hands the value label back through the reference, so the surface can rewrite it later; the line
// itself has no parent until a layout takes it in.
QWidget* fieldLine(const QString& label, TokenLabel*& value) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(16, 9, 16, 9);
    row->setSpacing(12);
    auto* labelText = new TokenLabel(label, Fonts::system(12, QFont::Medium), Palette::inkTertiary());
    // A fixed label width lines up the values of both rows: each starts at 16 + 52 + 12 = 80.
    labelText->setFixedWidth(52);
    row->addWidget(labelText);
    value = new TokenLabel(QString(), Fonts::system(12), Palette::inkSecondary());
    value->setMinimumHeight(QFontMetrics(value->font()).height());
    row->addWidget(value, 1);
    return line;
}

// The envelope symbol, decoration only.
class Envelope final : public QWidget {
public:
    Envelope() {
        setFixedSize(14, 14);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QPixmap pixmap =
            tintedSymbol(QStringLiteral("envelope"), 13, Palette::inkSecondary().current(), devicePixelRatioF());
        if (!pixmap.isNull())
            painter.drawPixmap(QPointF(0.5, 0.5), pixmap);
    }
};

// Every pixel the shape touches, however little. A mask of the pixels whose centres lie inside
// the curve would cut away the outer, antialiased half of the border along the corners, which
// then look thinner than the straight sides.
QRegion touchedPixels(const QPainterPath& shape, QSize size) {
    QImage coverage(size, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        // The scope ends the painter before the pixels are read below.
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape, Qt::black);
    }
    QRegion region;
    for (int y = 0; y < size.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(coverage.constScanLine(y));
        int left = 0;
        while (left < size.width() && qAlpha(line[left]) == 0)
            ++left;
        // In an untouched row left has already reached the width, so this loop does not run and
        // the row adds nothing.
        int right = size.width() - 1;
        while (right >= left && qAlpha(line[right]) == 0)
            --right;
        // One span a row is enough because a rounded rectangle has no gaps across: alphas 0, 40,
        // 255, 40, 0 give left 1, right 3 and a span of 3. A shape with a hole would have it
        // filled in.
        if (left <= right)
            region += QRect(left, y, right - left + 1, 1);
    }
    return region;
}

} // namespace

// The border, drawn over the children, whole and inside the edge.
class PracticeComposeSurface::Border final : public QWidget {
public:
    explicit Border(PracticeComposeSurface* surface) : QWidget(surface), surface_(surface) {
        // The border covers the whole surface, so without this it would take the clicks meant for
        // the content.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double t = surface_->liveness();
        const double width = 1.0 + t;
        // The stroke runs half its width inside the edge, whole along the sides and round the
        // corners alike: clipping a centred stroke to the shape thins it where the corners curve.
        const double inset = width / 2;
        // Taking the inset off the radius keeps the stroke's curve in step with the outer edge:
        // live, the width is 2, the inset 1 and the radius 15; idle, they are 1, 0.5 and 15.5.
        const QPainterPath shape =
            continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius - inset);
        const QColor colour = mixColors(Palette::hairline().current(), Palette::live().current(), t);
        painter.setPen(QPen(colour, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }

private:
    PracticeComposeSurface* surface_;
};

PracticeComposeSurface::PracticeComposeSurface(const QString& recipient, const QString& subject, bool isLive,
                                               QWidget* content, QWidget* trailing, QWidget* parent)
    : QWidget(parent), live_(isLive), liveness_(isLive ? 1.0 : 0.0), content_(content) {
    // The corners outside the rounded fill stay unpainted, so Qt must not count on an opaque
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new Strip(Palette::fill(), 0.5);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    headerRow->setSpacing(12);
    headerRow->addWidget(new Envelope, 0, Qt::AlignVCenter);
    headerRow->addWidget(new TokenLabel(QStringLiteral("New message"), Fonts::system(12, QFont::DemiBold), Palette::ink()),
                         0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    if (trailing)
        headerRow->addWidget(trailing, 0, Qt::AlignVCenter);
    stack->addWidget(header);
    stack->addWidget(divider(1.0));
    stack->addWidget(fieldLine(QStringLiteral("To"), recipient_));
    stack->addWidget(divider(0.7));
    stack->addWidget(fieldLine(QStringLiteral("Subject"), subject_));
    stack->addWidget(divider(1.0));
    if (content_)
        stack->addWidget(content_, 1);
    setRecipient(recipient);
    setSubject(subject);

    border_ = new Border(this);
    border_->raise();
    blend_ = makeEaseOutAnimation(Palette::quickEaseOut(), this);
    connect(blend_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Only the border depends on liveness_, so it alone is repainted, once the new value is in
        // place.
        liveness_ = value.toDouble();
        border_->update();
    });
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void PracticeComposeSurface::setLive(bool live) {
    if (live == live_)
        return;
    live_ = live;
    blend_->stop();
    // Starts from what is drawn now, so a reversal midway does not jump: turned off at 0.4, the
    // border fades from 0.4 to 0.
    blend_->setStartValue(liveness_);
    blend_->setEndValue(live ? 1.0 : 0.0);
    blend_->start();
}

void PracticeComposeSurface::setRecipient(const QString& recipient) {
    recipient_->setText(recipient);
    // The visible value does not say which line it belongs to, so the spoken name carries the
    // field's name too.
    recipient_->setAccessibleName(QStringLiteral("To: ") + recipient);
}

void PracticeComposeSurface::setSubject(const QString& subject) {
    subject_->setText(subject);
    subject_->setAccessibleName(QStringLiteral("Subject: ") + subject);
}

void PracticeComposeSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    border_->setGeometry(rect());
    border_->raise();
    // Children are cut at the rounded corners as well, content included.
    setMask(touchedPixels(continuousRoundedRect(QRectF(rect()), cornerRadius), size()));
}

void PracticeComposeSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = continuousRoundedRect(QRectF(rect()), cornerRadius);
    painter.fillPath(shape, Palette::canvas().current());
}

} // namespace tolvane::ui
