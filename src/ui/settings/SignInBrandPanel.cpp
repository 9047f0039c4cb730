/*
 * Paints the fixed-width brand side of the sign-in view: logo row, headline, platform line and
 * footnote, with an animated band of words over them. Text is measured first and then placed, the
 * footnote from the bottom edge and the rest from the top. The animation has no state beyond
 * shownTime_, which is read from the injected clock when the panel is shown, when the timer starts
 * and at each tick. Show, hide, window activation and theme changes all lead to updateTimer(), the
 * one place that starts or stops the timer.
 */
#include "ui/settings/SignInBrandPanel.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTimerEvent>

#include "ui/components/Palette.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/settings/SignInViewState.h"
#include "ui/settings/TactileButtonStyle.h"
#include "ui/settings/WordRiver.h"

namespace tolvane::ui {

namespace {

constexpr double padding = 32;

const QString headline = QStringLiteral("Speak freely.\nWrite like you meant it.");
const QString localNote = QStringLiteral("Dictation runs on this computer.");
// The leading space matters: this is appended directly to localNote.
const QString accountNote = QStringLiteral(" An account unlocks the AI Cleanup models.");

QColor paper(double opacity) {
    QColor colour = Palette::paper();
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

// Lays out `text` wrapped to `width` with extra `lineSpacing` between lines; returns its height
// and draws it at `top` when a painter is given.
int wrappedLines(const QString& paragraph, const QFont& font, double width) {
    QTextLayout layout(paragraph, font);
    layout.beginLayout();
    int lines = 0;
    // A width must be set before the next createLine(), because the following line starts at the
    // character where this one broke.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// The narrowest width that wraps `paragraph` into no more lines than `width` does: the lines
// come out of even length, so no last word stands alone ("it.") under a full line.
double balancedWidth(const QString& paragraph, const QFont& font, double width) {
    const int lines = wrappedLines(paragraph, font, width);
    if (lines < 2)
        return width;
    // Bisection in which `high` always wraps into at most `lines` lines. With width 200 and two
    // lines, it tries 150 between 100 and 200: if that needs three lines the search goes on in 150
    // to 200, otherwise in 100 to 150.
    double low = width / lines;
    double high = width;
    while (high - low > 1) {
        const double middle = (low + high) / 2;
        (wrappedLines(paragraph, font, middle) > lines ? low : high) = middle;
    }
    // `high`, not the middle, is the width known to fit; it is within one pixel of the limit
    // found.
    return high;
}

// Wraps each newline-separated paragraph to its own balanced width and returns the y of the last
// line's bottom. A null painter only measures, and with `top` 0 the result is the height: two
// lines of 20 with spacing 3 give 46 - 3 = 43. Measure and draw with the same font, width and
// spacing, or the placement will not match.
double drawWrapped(QPainter* painter, const QString& text, const QFont& font, double left, double top,
                   double width, double lineSpacing) {
    double y = top;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        const double lineWidth = balancedWidth(paragraph, font, width);
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            // Line positions are relative to the paragraph's origin, which draw() then offsets by
            // `top`.
            line.setPosition(QPointF(0, y - top));
            y += line.height() + lineSpacing;
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, QPointF(left, top));
        top = y;
    }
    return y - lineSpacing;
}

} // namespace

// An empty `now` falls back to the system clock. The footnote starts with the account sentence,
// until setAccountOffered(false) drops it.
SignInBrandPanel::SignInBrandPanel(std::function<Date()> now, QWidget* parent)
    : QWidget(parent), now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }),
      footnote_(localNote + accountNote) {
    setFixedWidth(panelWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Tolvane"));
    describe();
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        updateTimer();
        update();
    });
}

// Reduced motion pins the streams to the frame at 0, whatever shownTime_ holds.
double SignInBrandPanel::riverTime() const {
    if (Theme::instance().reduceMotion())
        return 0;
    return shownTime_;
}

// Shared by timerEvent() and paintEvent(), so the area invalidated is the area painted. At a
// height of 600 the band starts at 288.
QRectF SignInBrandPanel::riverBand() const { return {0, 0.48 * height(), double(width()), double(riverHeight)}; }

// Safe to call at any time, since it acts only when the wanted state differs from the timer's.
// Stopping leaves shownTime_ alone, so an inactive window keeps its last frame.
void SignInBrandPanel::updateTimer() {
    const bool run = isVisible() && window()->isActiveWindow() && !Theme::instance().reduceMotion();
    if (run && !timer_.isActive()) {
        // Resumes where the streams are now: t is absolute.
        shownTime_ = tolvane::ui::riverTime(now_());
        timer_.start(frameMilliseconds, this);
        update();
    } else if (!run && timer_.isActive()) {
        timer_.stop();
    }
}

void SignInBrandPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Read here as well because updateTimer() does not start the timer in an inactive window, and
    // the first frame still needs a current time.
    shownTime_ = tolvane::ui::riverTime(now_());
    updateTimer();
}

void SignInBrandPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimer();
}

bool SignInBrandPanel::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The window passes its activation down to its children as these two events.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate ||
        event->type() == QEvent::ActivationChange)
        updateTimer();
    return handled;
}

void SignInBrandPanel::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    shownTime_ = tolvane::ui::riverTime(now_());
    // Only the band is invalidated, rounded outwards so that a fractional edge is repainted too.
    update(riverBand().toAlignedRect());
}

void SignInBrandPanel::paintTexts(QPainter& painter) {
    const double textWidth = width() - 2 * padding;
    // Logo row.
    const QPixmap logo = tintedSymbol(QStringLiteral("waveform"), 15, QColor(255, 255, 255, 235), devicePixelRatioF());
    const QFont nameFont = [] {
        QFont font = signInFont(14, QFont::DemiBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
        return font;
    }();
    const double rowHeight = QFontMetricsF(nameFont).height();
    // Without a logo the name keeps its place, as its offset does not depend on the pixmap.
    if (!logo.isNull())
        painter.drawPixmap(QRectF(padding, padding + (rowHeight - 15) / 2, 15, 15), logo, QRectF(logo.rect()));
    painter.setFont(nameFont);
    painter.setPen(QColor(255, 255, 255, 235));
    painter.drawText(QRectF(padding + 15 + 8, padding, textWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Tolvane"));

    // The footnote stands at the bottom; the headline keeps at most 56 and at least 32 below
    // the logo row.
    const QFont noteFont = signInFont(12);
    const double noteHeight = drawWrapped(nullptr, footnote_, noteFont, 0, 0, textWidth, 3);
    const double noteTop = height() - padding - noteHeight;

    QFont headlineFont = signInSerifFont(34, QFont::DemiBold);
    headlineFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    const double headlineHeight = drawWrapped(nullptr, headline, headlineFont, 0, 0, textWidth, 2);
    QFont platformFont = signInFont(10, QFont::Medium);
    platformFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    const double platformHeight = QFontMetricsF(platformFont).height();
    // The platform line with a gap of 24 above it and 24 before the footnote.
    const double fixedBelow = 24 + platformHeight + 24;
    const double room = noteTop - (padding + rowHeight) - headlineHeight - fixedBelow;
    // A room of 80 gives 56, 40 stays 40, and a negative room still gives 32.
    const double spacer = std::clamp(room, 32.0, 56.0);
    const double headlineTop = padding + rowHeight + spacer;

    painter.setPen(Palette::paper());
    drawWrapped(&painter, headline, headlineFont, padding, headlineTop, textWidth, 2);

    const double platformTop = headlineTop + headlineHeight + 24;
    painter.fillRect(QRectF(padding, platformTop + platformHeight / 2, 34, 1), paper(0.28));
    painter.setFont(platformFont);
    painter.setPen(paper(SignInBrandPanel::platformOpacity));
    painter.drawText(QRectF(padding + 34 + 12, platformTop, textWidth, platformHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, buildPlatformLine().toUpper());

    painter.setPen(paper(SignInBrandPanel::footnoteOpacity));
    drawWrapped(&painter, footnote_, noteFont, padding, noteTop, textWidth, 3);
}

void SignInBrandPanel::setAccountOffered(bool offered) {
    const QString note = offered ? localNote + accountNote : localNote;
    if (note == footnote_)
        return;
    // Must be set before describe(), which reads it.
    footnote_ = note;
    describe();
    update();
}

void SignInBrandPanel::describe() {
    setAccessibleDescription(QString(headline).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char(' ') +
                             footnote_);
}

void SignInBrandPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::brandPanel());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintTexts(painter);
    const QRectF band = riverBand();
    // Moves the origin to the band's corner for the river, so anything in widget coordinates has
    // to be painted before this.
    painter.translate(band.topLeft());
    WordRiver::shared().paint(painter, band.size(), panelWidth, riverTime());
}

} // namespace tolvane::ui
