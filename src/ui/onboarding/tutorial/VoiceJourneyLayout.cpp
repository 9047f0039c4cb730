/*
 * Computes the picture of the voice journey card for one moment of its loop: captions, the row
 * from spoken to written words, a progress line and a footer. It works from top to bottom with a
 * running y, measuring each row before placing it, and the final y becomes the card's height. The
 * moment comes in through the phase, which VoiceJourneyFrame turns into bars, labels, opacities
 * and offsets. Nothing is kept between calls.
 */
#include "ui/onboarding/tutorial/TutorialLayout.h"

#include <algorithm>
#include <cmath>

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/onboarding/tutorial/TutorialDrawing.h"

namespace tolvane::ui {

namespace {

using tutorial::ink;
using tutorial::inkSecondary;
using tutorial::inkTertiary;
using tutorial::accent;
using tutorial::hairline;
using tutorial::surface;
using tutorial::live;
using tutorial::framePadding;
using tutorial::rowSpacing;
using tutorial::font;
using tutorial::mono;
using tutorial::positive;

} // namespace

VoiceJourneyLayout voiceJourneyLayout(const QString& speechModel, const QString& polish, double phase, double width,
                                      const TextMeasurer& m) {
    VoiceJourneyLayout out;
    out.accessibleName = voiceJourneyAccessibleName(speechModel, polish);
    const double w = positive(width);
    const double cw = positive(w - 2 * framePadding);
    Scene content;
    double y = framePadding;

    // Caption row.
    QFont caption = mono(9, QFont::Bold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    const QString captions[] = {QStringLiteral("SAY IT NATURALLY"), QStringLiteral("TOLVANE SHAPES IT"),
                                QStringLiteral("KEEP THE MEANING")};
    double captionHeight = 0;
    for (int i = 0; i < 3; ++i) {
        // Each caption may take a third of the inner width. The first sits at the left edge, the
        // second is centred and the third ends at the right edge: with cw 600, a second caption
        // 120 wide starts 240 past the padding.
        const MeasuredText t = m.measureLine(captions[i], caption, cw / 3);
        captionHeight = std::max(captionHeight, t.size.height());
        const double x = i == 0 ? framePadding : i == 1 ? framePadding + (cw - t.size.width()) / 2
                                                        : framePadding + cw - t.size.width();
        content.text(QRectF(x, y, t.size.width(), t.size.height()), t, caption, inkTertiary);
    }
    y += captionHeight + rowSpacing;

    // Journey row.
    const double side = positive((cw - 132 - 32) / 2);
    const VoiceJourneyFrame f = VoiceJourneyFrame::at(phase, cw);
    out.frame = f;
    const QFont spokenFont = font(14);
    const MeasuredText spoken1 = m.measure(QStringLiteral("\u201cUm, I think we should, like,"), spokenFont, side);
    const MeasuredText spoken2 = m.measure(QStringLiteral("send the revised outline today\u2026\u201d"), spokenFont, side);
    // The floor of 88 also keeps the row steady as the stage label changes: the middle part needs
    // 60 plus the label's height, so labels up to 28 high do not alter the row.
    const double spokenHeight = std::max(88.0, spoken1.size.height() + 7 + spoken2.size.height());
    QFont serif = Palette::titleSerif();
    serif.setPixelSize(17);
    serif.setWeight(QFont::DemiBold);
    const auto [writtenLine, writtenCaption] = voiceJourneyWritten(polish);
    const MeasuredText written1 = m.measure(writtenLine, serif, side);
    const MeasuredText written2 = m.measure(writtenCaption, font(10), side);
    const double writtenHeight = std::max(88.0, written1.size.height() + 7 + written2.size.height());
    const QFont stageFont = mono(9, QFont::DemiBold);
    const MeasuredText stage = m.measureLine(f.label, stageFont, 132);
    const double middleHeight = 48 + 12 + stage.size.height();
    const double rowHeight = std::max({spokenHeight, writtenHeight, middleHeight});
    const double rowTop = y;

    // Centres a pair of texts, 7 apart, in the height of the row: two texts of 17 make 41, so in a
    // row of 88 they start 23.5 below its top. The row's height must be final before the first
    // call.
    auto column = [&](double x, const MeasuredText& a, const QFont& fa, ToneRef ta, const MeasuredText& b,
                      const QFont& fb, ToneRef tb, double opacity) {
        const double h = a.size.height() + 7 + b.size.height();
        const double top = rowTop + (rowHeight - h) / 2;
        content.text(QRectF(x, top, side, a.size.height()), a, fa, ta, Qt::AlignLeft, opacity);
        content.text(QRectF(x, top + a.size.height() + 7, side, b.size.height()), b, fb, tb, Qt::AlignLeft, opacity);
    };
    column(framePadding, spoken1, spokenFont, inkSecondary, spoken2, spokenFont, inkSecondary, f.spokenOpacity);

    const double middleLeft = framePadding + side + 16;
    const double middleTop = rowTop + (rowHeight - middleHeight) / 2;
    // Eleven bars of 3 with ten gaps of 3 make 63, which leaves 34.5 on either side of the 132.
    // The bars are centred only as long as the frame holds eleven of them; the step of 6 below is
    // one bar and one gap.
    const double barsWidth = 11 * 3 + 10 * 3;
    for (std::size_t n = 0; n < f.bars.size(); ++n) {
        const double h = f.bars[n];
        // Bars grow from their middle: one 20 high starts 14 below the top of the 48 high area.
        content.fill(capsule(QRectF(middleLeft + (132 - barsWidth) / 2 + 6 * static_cast<double>(n),
                                    middleTop + (48 - h) / 2, 3, h)),
                     n % 4 == 0 ? live : accent);
    }
    const QRectF stageRect(middleLeft, middleTop + 60, 132, stage.size.height());
    if (f.previousLabel.isEmpty()) {
        content.text(stageRect, stage, stageFont, inkSecondary, Qt::AlignHCenter);
    } else {
        // Two centred words of different lengths laid over each other read as one garbled word
        // ("PO READY NG"): the old label leaves in the first half, the new one comes in the second.
        const double leaving = std::clamp(1 - 2 * f.labelBlend, 0.0, 1.0);
        const double coming = std::clamp(2 * f.labelBlend - 1, 0.0, 1.0);
        if (leaving > 0)
            content.text(stageRect, m.measureLine(f.previousLabel, stageFont, 132), stageFont, inkSecondary,
                         Qt::AlignHCenter, leaving);
        if (coming > 0)
            content.text(stageRect, stage, stageFont, inkSecondary, Qt::AlignHCenter, coming);
    }
    // The offset moves the written column sideways without changing the width its texts were
    // measured for, so the lines do not wrap anew on the way.
    column(middleLeft + 132 + 16 + f.writtenOffset, written1, serif, ink, written2, font(10), {"success", 1},
           f.writtenOpacity);
    y += rowHeight + rowSpacing;

    // Progress line.
    const double lineTop = y;
    // Track, fill and dot are 1, 2 and 7 high and start at 3.5, 3 and 0.5, which puts the middle
    // of each at 4.
    content.fill(capsule(QRectF(framePadding, lineTop + 3.5, cw, 1)), hairline);
    if (f.fillWidth > 0)
        content.fill(capsule(QRectF(framePadding, lineTop + 3, f.fillWidth, 2)), accent);
    QPainterPath dot;
    dot.addEllipse(QRectF(framePadding + f.dotX, lineTop + 0.5, 7, 7));
    content.fill(dot, live);
    // A tick repaints little more than this rectangle, so whatever depends on the phase must be
    // drawn inside it.
    out.moving = QRectF(framePadding, rowTop, cw + 8, lineTop + 8 - rowTop);
    y += 8 + rowSpacing;

    // Footer.
    const QFont footer = font(9, QFont::Medium);
    // The models are measured first, with up to half the width, and the note at the left gets what
    // remains. With cw 740 and models 200 wide, the note may take 516: indented by 15 it ends at
    // 531, and the models begin at 540.
    const MeasuredText models = m.measureLine(voiceJourneyFooterModels(speechModel, polish), footer, cw / 2);
    const MeasuredText gone =
        m.measureLine(QStringLiteral("Successful audio disappears"), footer, positive(cw - models.size.width() - 24));
    const double footerHeight = std::max(gone.size.height(), models.size.height());
    content.symbol(QStringLiteral("waveform.badge.minus"), QRectF(framePadding, y + (footerHeight - 11) / 2, 11, 11),
                   inkTertiary);
    content.text(QRectF(framePadding + 15, y, gone.size.width(), gone.size.height()), gone, footer, inkTertiary);
    content.text(QRectF(framePadding + cw - models.size.width(), y, models.size.width(), models.size.height()), models,
                 footer, inkTertiary);
    y += footerHeight + framePadding;

    out.height = y;
    // The card can be drawn only now that its height is known. The content was collected apart so
    // that the surface lies under it and the clip cuts it to the rounded shape; the border comes
    // last, on top of both.
    const QRectF card(0, 0, w, out.height);
    const QPainterPath shape = continuousRoundedRect(card, 16);
    out.scene.fill(shape, surface);
    out.scene.clip(shape);
    out.scene.append(content);
    out.scene.endClip();
    out.scene.innerStroke(shape, card, 16, 1, hairline);
    return out;
}

} // namespace tolvane::ui
