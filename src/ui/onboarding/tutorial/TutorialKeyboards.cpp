/*
 * Lays out and draws the tutorial's two keyboards: a small preview inside a diagram, and the
 * practice card that reacts to the shortcut being held. Both derive a letter width from the space
 * available, let placeKeys turn the key rows into rectangles, take their own height from the
 * lowest key and then emit scene items for the background, keys and captions. The practice card
 * adds a status row with a waveform glyph above the keys. Geometry depends on the width and texts
 * but not on the press progress, which changes only how the highlighted keys are painted.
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
using tutorial::accent;
using tutorial::hairline;
using tutorial::fillTone;
using tutorial::surface;
using tutorial::canvas;
using tutorial::live;
using tutorial::font;
using tutorial::mono;
using tutorial::positive;

// Keys of one keyboard form: letter width, gap, heights and the widest a captioned key grows.
struct KeyMetrics {
    // Width of an ordinary key, and the least width of a captioned key in the last row.
    double letter = 0;
    // Used both between keys in a row and between rows.
    double gap = 0;
    // Upper limit for captioned keys in the last row; it has no effect once `letter` is at least
    // as large.
    double widest = 0;
    // True shifts the second and third rows by fixed amounts, as on a real keyboard; false centres
    // the rows above the last one.
    bool staggered = false;
};

// Places the rows from top to bottom against a common block width of ten letter keys and nine
// gaps. The keyHeight callback runs before a key's rect is set, so it may look at the key and its
// highlight but not at its geometry.
std::vector<KeyGeometry> placeKeys(const KeyboardRows& rows, const QString& shortcut, KeyMetrics km, double left,
                                   double top, const std::function<double(const KeyGeometry&)>& keyHeight,
                                   const std::function<double(const KeyboardKey&)>& captionWidth) {
    std::vector<KeyGeometry> keys;
    const double block = 10 * km.letter + 9 * km.gap;
    double y = top;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        const bool bottom = r + 1 == rows.size();
        std::vector<KeyGeometry> placed;
        std::vector<double> widths;
        double used = 0;
        int spaces = 0;
        for (const auto& key : row) {
            KeyGeometry g;
            g.key = key;
            g.highlighted = isKeyHighlighted(key, shortcut);
            placed.push_back(g);
            double w = km.letter;
            // A space key counts as 0 here, so `used` is the width of the other keys and the
            // remainder can be handed out below.
            if (key.isSpace()) {
                ++spaces;
                w = 0;
            } else if (bottom) {
                // The inner max keeps the upper bound from falling below the lower one, which
                // std::clamp requires.
                w = std::clamp(captionWidth(key), km.letter, std::max(km.letter, km.widest));
            }
            widths.push_back(w);
            used += w;
        }
        // The max with 1 keeps an empty row from wrapping the unsigned count below zero.
        const double gaps = km.gap * static_cast<double>(std::max<std::size_t>(row.size(), 1) - 1);
        // In the centred form with letters of 48 and gaps of 5 the block is 525 wide; a row of
        // nine letters takes 472 and so starts 26.5 in. The last row starts at the left edge,
        // because its space key fills the block.
        double lead = 0;
        if (km.staggered)
            lead = r == 1 ? 18 + km.gap : r == 2 ? 46 + km.gap : 0;
        else if (!bottom)
            lead = positive(block - used - gaps) / 2;
        if (spaces > 0) {
            // Several space keys share the remainder equally. If the captioned keys already fill
            // the block, a space key gets width 0 rather than a negative one.
            const double rest = positive(block - used - gaps) / spaces;
            for (std::size_t i = 0; i < row.size(); ++i)
                if (row[i].isSpace())
                    widths[i] = rest;
        }
        // The tallest key sets the row height and the others are centred in it. On the practice
        // card one highlighted key of 31 puts its neighbours of 28 down by 1.5 and the rows below
        // down by 3.
        double rowHeight = 0;
        for (auto& g : placed)
            rowHeight = std::max(rowHeight, keyHeight(g));
        double x = left + lead;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const double h = keyHeight(placed[i]);
            placed[i].rect = QRectF(x, y + (rowHeight - h) / 2, widths[i], h);
            x += widths[i] + km.gap;
            keys.push_back(placed[i]);
        }
        y += rowHeight + km.gap;
    }
    return keys;
}

// Starts from 0, so a list without keys gives 0.
double keysBottom(const std::vector<KeyGeometry>& keys) {
    double bottom = 0;
    for (const auto& k : keys)
        bottom = std::max(bottom, k.rect.bottom());
    return bottom;
}

} // namespace

// Works in the caller's coordinates: keys, bounds and scene already include `origin`, so the scene
// can be appended without moving it.
KeyboardPreviewLayout keyboardPreviewLayout(const QString& shortcut, bool fnKeyShown, QPointF origin, double width,
                                            const TextMeasurer& m, bool rightAltIsAltGr) {
    KeyboardPreviewLayout out;
    out.accessibleName = keyboardPreviewAccessibleName(shortcut);
    const double w = positive(width);
    const double contentWidth = positive(w - 24);
    // The 45 is nine gaps of 5. A width of 400 leaves 376 inside the padding and gives letters of
    // 33.1 that fill it; at 800 the letters stop at 48, and the 525 wide block is centred in the
    // 776 available.
    KeyMetrics km{std::clamp((contentWidth - 45) / 10, 0.0, 48.0), 5, 48, false};
    const double block = 10 * km.letter + 45;
    const double left = origin.x() + 12 + positive(contentWidth - block) / 2;
    const QFont normal = font(8, QFont::Medium), bold = font(8, QFont::Bold);
    // Captions are measured in bold whether or not the key is highlighted, so a different shortcut
    // does not change the key widths. The 1e6 limit is there to get the caption's full width, and
    // the extra 8 leaves room at its sides.
    out.keys = placeKeys(
        keyboardRows(fnKeyShown, rightAltIsAltGr), shortcut, km, left, origin.y() + 12, [](const KeyGeometry&) { return 26.0; },
        [&](const KeyboardKey& key) { return m.measureLine(key.caption, bold, 1e6).size.width() + 8; });
    out.bounds = QRectF(origin.x(), origin.y(), w, keysBottom(out.keys) - origin.y() + 12);
    const QPainterPath shape = continuousRoundedRect(out.bounds, 11);
    out.scene.fill(shape, canvas, 0.45);
    out.scene.clip(shape);
    for (const auto& k : out.keys) {
        const QPainterPath keyShape = continuousRoundedRect(k.rect, 5);
        out.scene.fill(keyShape, k.highlighted ? accent : fillTone);
        out.scene.innerStroke(keyShape, k.rect, 5, 1, k.highlighted ? accent : hairline);
        if (!k.key.isSpace()) {
            const QFont f = k.highlighted ? bold : normal;
            const MeasuredText t = m.measureLine(k.key.caption, f, positive(k.rect.width() - 4));
            out.scene.text(QRectF(k.rect.left() + 2, k.rect.center().y() - t.size.height() / 2,
                                  positive(k.rect.width() - 4), t.size.height()),
                           t, f, k.highlighted ? canvas : inkSecondary, Qt::AlignHCenter);
        }
    }
    out.scene.endClip();
    return out;
}

// Draws the waveform in a capsule, with its own balanced clip, so it can be appended inside
// another clipped scene.
Scene shortcutGlyphScene(const QRectF& frame, bool active, bool processing, double phase) {
    Scene scene;
    const ToneRef tone = waveformColor(active, processing);
    const QPainterPath shape = capsule(frame);
    scene.fill(shape, tone, 0.1);
    scene.clip(shape);
    const auto heights = waveformBarHeights(active, phase);
    // Nine bars of 3 with eight gaps of 2 make 43, and a bar starts every 5. In the card's 58 wide
    // frame that leaves 7.5 at either side.
    const double rowWidth = 9 * 3 + 8 * 2;
    const double left = frame.center().x() - rowWidth / 2;
    for (std::size_t n = 0; n < heights.size(); ++n)
        scene.fill(capsule(QRectF(left + 5 * static_cast<double>(n), frame.center().y() - heights[n] / 2, 3, heights[n])),
                   tone);
    scene.endClip();
    return scene;
}

// Lays out the card from its own origin at 0, 0. The height follows from the texts and keys, so it
// is known only after both have been measured, and the painting comes last.
ShortcutKeyboardLayout shortcutKeyboardLayout(const ShortcutKeyboardInput& in, double width, const TextMeasurer& m) {
    ShortcutKeyboardLayout out;
    const auto state = shortcutCardState(in.isPressed, in.isProcessing);
    const auto status = shortcutStatus(state);
    out.accessibleName = keyboardAccessibleName(in.highlightedShortcut, state);
    const double w = positive(width);
    // A progress that is not finite counts as not pressed; the fades below depend on a value
    // within 0..1.
    const double press = std::clamp(std::isfinite(in.pressProgress) ? in.pressProgress : 0.0, 0.0, 1.0);
    const double inner = positive(w - 32);

    // Status row.
    const double glyphBoxWidth = 58 + 24;
    const QFont titleFont = font(13, QFont::DemiBold), subtitleFont = font(10);
    const QFont keyNameFont = font(10, QFont::Bold);
    const MeasuredText keyName = m.measureLine(in.highlightedShortcut, keyNameFont, inner / 3);
    // Takes off the glyph box, a gap of 12 on both sides of the text, and the key name, which may
    // use up to a third of the row.
    const double textWidth = positive(inner - glyphBoxWidth - 12 - 12 - keyName.size.width());
    // The title wraps rather than lose its end ("Shortcut detected\u2014keep hol\u2026") in a
    // narrow aside; the status row grows with it.
    const MeasuredText title = m.measure(status.title, titleFont, textWidth, 2);
    const double titleHeight = std::max(title.lineHeight, title.size.height());
    const MeasuredText subtitle = m.measure(status.subtitle, subtitleFont, textWidth, 2);
    // Two subtitle lines are reserved even when one is enough, so the keyboard below does not jump
    // when a status with a longer subtitle appears.
    const double textHeight = titleHeight + 2 + 2 * subtitle.lineHeight;
    const double statusHeight = std::max(38.0, textHeight);
    const double top = 16;
    out.glyphFrame = QRectF(16 + 12, top + (statusHeight - 38) / 2, 58, 38);

    // Keyboard well.
    const double wellTop = top + statusHeight + 16;
    const double wellContent = positive(inner - 32);
    // The 54 is nine gaps of 6. A card 480 wide has 416 inside the well, which gives letters of
    // 36.2.
    KeyMetrics km{std::clamp((wellContent - 54) / 10, 0.0, 52.0), 6, 52, true};
    const double block = 10 * km.letter + 54;
    const double keysLeft = 16 + 16 + positive(wellContent - block) / 2;
    const QFont normal = font(8, QFont::Medium), bold = font(8, QFont::Bold);
    out.keys = placeKeys(
        keyboardRows(in.fnKeyShown, in.rightAltIsAltGr), in.highlightedShortcut, km, keysLeft, wellTop + 16,
        [](const KeyGeometry& g) { return g.highlighted ? 31.0 : 28.0; },
        [&](const KeyboardKey& key) { return m.measureLine(key.caption, bold, 1e6).size.width() + 8; });
    out.well = QRectF(16, wellTop, inner, keysBottom(out.keys) - wellTop + 16);
    out.height = out.well.bottom() + 16;

    const QRectF card(0, 0, w, out.height);
    const QPainterPath cardShape = continuousRoundedRect(card, 16);
    Scene& s = out.scene;
    s.fill(cardShape, surface);
    s.clip(cardShape);
    s.append(shortcutGlyphScene(out.glyphFrame, in.isPressed, in.isProcessing, in.glyphPhase));
    const double textLeft = 16 + glyphBoxWidth + 12;
    const double textTop = top + (statusHeight - textHeight) / 2;
    s.text(QRectF(textLeft, textTop, textWidth, titleHeight), title, titleFont, ink);
    s.text(QRectF(textLeft, textTop + titleHeight + 2, textWidth, 2 * subtitle.lineHeight), subtitle,
           subtitleFont, inkSecondary);
    s.text(QRectF(w - 16 - keyName.size.width(), top + (statusHeight - keyName.size.height()) / 2,
                  keyName.size.width(), keyName.size.height()),
           keyName, keyNameFont, status.keyNameColor);

    const QPainterPath wellShape = continuousRoundedRect(out.well, 16);
    s.fill(wellShape, canvas, 0.48);
    s.clip(wellShape);
    for (const auto& k : out.keys) {
        const double lit = k.highlighted ? press : 0.0;
        QRectF r = k.rect;
        if (lit > 0) {
            // Shrinks the key about its centre by up to 4 percent, so a 40 wide key is 38.4 when
            // fully pressed. Only the painted rectangle changes; the stored key geometry stays
            // put. The glow is added before the face so that it shows around the key, not over it.
            const double scale = 1 - 0.04 * lit;
            r = QRectF(r.center().x() - r.width() * scale / 2, r.center().y() - r.height() * scale / 2,
                       r.width() * scale, r.height() * scale);
            s.glow(r, 5, 10, live, 0.34 * lit);
        }
        const QPainterPath shape = continuousRoundedRect(r, 5);
        // Cross-fades the resting and pressed looks. At a progress of 0.25 the accent tint is
        // 0.135, the pressed face 0.25, and the two borders 0.75 and 0.25; the caption is drawn
        // twice with the same split.
        if (k.highlighted) {
            s.fill(shape, accent, 0.18 * (1 - lit));
            s.fill(shape, tutorial::pressedKeyFace, lit);
            s.innerStroke(shape, r, 5, 2, accent, 1 - lit);
            s.innerStroke(shape, r, 5, 2, live, lit);
        } else {
            s.fill(shape, fillTone);
            s.innerStroke(shape, r, 5, 1, hairline);
        }
        if (!k.key.isSpace()) {
            const QFont f = k.highlighted ? bold : normal;
            const MeasuredText t = m.measureLine(k.key.caption, f, positive(r.width() - 4));
            const QRectF textRect(r.left() + 2, r.center().y() - t.size.height() / 2, positive(r.width() - 4),
                                  t.size.height());
            if (k.highlighted) {
                s.text(textRect, t, f, ink, Qt::AlignHCenter, 1 - lit);
                s.text(textRect, t, f, tutorial::pressedKeyText, Qt::AlignHCenter, lit);
            } else {
                s.text(textRect, t, f, inkSecondary, Qt::AlignHCenter);
            }
        }
    }
    // The outlines of the well and of the card are added after their own clips have ended, so they
    // lie over the content and keep their full edge.
    s.endClip();
    s.innerStroke(wellShape, out.well, 16, 1, hairline);
    s.endClip();
    // The outline's opacity is split from its token and passed separately, so that it counts once.
    s.innerStroke(cardShape, card, 16, status.outlineWidth, {status.outlineColor.token, 1},
                  status.outlineColor.opacity);
    return out;
}

} // namespace tolvane::ui
