/*
 * Builds the tutorial's diagrams as scenes at a given width. Small blocks such as cards, key tiles
 * and connectors offer a height for a width and a function that draws them into a rectangle;
 * layoutRow shares out a row's width among them, measures them and draws them centred on one line.
 * A builder moves a vertical cursor down the frame while titles, rows and notes are added. Because
 * the total height is known only at the end, the content is collected in a scene of its own and
 * then placed on a card of the right size.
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
using tutorial::fillTone;
using tutorial::surface;
using tutorial::framePadding;
using tutorial::rowSpacing;
using tutorial::font;
using tutorial::mono;
using tutorial::positive;

constexpr double cardPadding = 12;
// A bar of 12 followed by a chevron of 5, as drawn by flowConnector; the width sums for key
// columns rely on it too.
constexpr double connectorWidth = 12 + 5;
// The narrowest content width at which the shortcut gesture's seven blocks share one row.
constexpr double oneGestureRowWidth = 560;

// A vertical run of texts and fixed boxes, measured at one width.
struct Stack {
    // An entry is one of three kinds: a drawing if that function is set, otherwise a symbol if its
    // name is not empty, otherwise text. height() and build() have to agree on this choice, or the
    // content would not match the space measured for it.
    struct Entry {
        MeasuredText text;
        QFont font;
        ToneRef tone;
        double boxHeight = 0; // for a symbol or drawing
        QString symbol;
        std::function<void(Scene&, const QRectF&)> drawing;
    };
    std::vector<Entry> entries;
    double spacing = 0;

    // Spacing goes between entries, not after the last one; the max with 1 gives an empty stack
    // height 0 instead of an unsigned wrap.
    double height() const {
        double h = 0;
        for (const auto& e : entries)
            h += (e.symbol.isEmpty() && !e.drawing ? e.text.size.height() : e.boxHeight);
        return h + spacing * static_cast<double>(std::max<std::size_t>(entries.size(), 1) - 1);
    }
    // Uses only the top, left and width of the rectangle and runs downwards from there, so callers
    // may pass a height of 0. Texts have to be measured at the same width that is passed here.
    void build(Scene& scene, const QRectF& rect, Qt::Alignment align) const {
        double y = rect.top();
        for (const auto& e : entries) {
            if (e.drawing) {
                e.drawing(scene, QRectF(rect.left(), y, rect.width(), e.boxHeight));
                y += e.boxHeight;
            } else if (!e.symbol.isEmpty()) {
                // A symbol is square, so its box height is also its width when it is centred.
                const double x = align & Qt::AlignHCenter ? rect.center().x() - e.boxHeight / 2 : rect.left();
                scene.symbol(e.symbol, QRectF(x, y, e.boxHeight, e.boxHeight), e.tone);
                y += e.boxHeight;
            } else {
                scene.text(QRectF(rect.left(), y, rect.width(), e.text.size.height()), e.text, e.font, e.tone, align);
                y += e.text.size.height();
            }
            y += spacing;
        }
    }
};

Stack::Entry textEntry(const TextMeasurer& m, const QString& text, const QFont& f, ToneRef tone, double width,
                       int maxLines = 0) {
    return {m.measure(text, f, positive(width), maxLines), f, tone, 0, {}, {}};
}

Stack::Entry symbolEntry(const QString& symbol, double size, ToneRef tone) {
    return {{}, {}, tone, size, symbol, {}};
}

void cardSurface(Scene& scene, const QRectF& rect) {
    const QPainterPath shape = continuousRoundedRect(rect, 11);
    scene.fill(shape, fillTone);
}

// The card surface around a content stack: padded by 12, at least `minHeight` tall.
DiagramBlock surfaceCard(double minHeight, std::function<double(double)> contentHeight,
                         std::function<void(Scene&, const QRectF&, double contentHeight)> buildContent) {
    // Both functions run later and hold copies of the callbacks. Whatever those callbacks refer
    // to, such as the text measurer, has to live as long as the block.
    DiagramBlock block;
    // The content is measured at the width inside the padding. With a minimum of 92, content of 60
    // would need 84 and gives 92, while content of 80 gives 104.
    block.height = [=](double width) {
        return std::max(minHeight, contentHeight(positive(width - 2 * cardPadding)) + 2 * cardPadding);
    };
    block.build = [=](Scene& scene, const QRectF& rect) {
        cardSurface(scene, rect);
        scene.clip(continuousRoundedRect(rect, 11));
        const QRectF inner = rect.adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding);
        // The content height is measured again at the drawn width and passed on, because the inner
        // rectangle can be taller than the content and the callback may want to centre it.
        buildContent(scene, inner, contentHeight(positive(inner.width())));
        scene.endClip();
    };
    return block;
}

// Symbol column and a text column: the permission and privacy cards.
DiagramBlock sideSymbolCard(const TextMeasurer& m, const QString& symbol, ToneRef symbolTone, const QString& title,
                            const QString& detail, double minHeight) {
    // Rebuilt for measuring and again for drawing, so both see the same wrapping at the same
    // width. The texts are copied into the function but the measurer is held by reference.
    auto column = [&m, title, detail](double width) {
        Stack s;
        s.spacing = 3;
        // Takes off a symbol column of 20 and a gap of 12. The drawing code below passes the full
        // inner width here and starts the text at 32, so the three numbers have to change
        // together.
        const double w = positive(width - 20 - 12);
        s.entries.push_back(textEntry(m, title, font(11, QFont::DemiBold), ink, w));
        s.entries.push_back(textEntry(m, detail, font(10), inkSecondary, w));
        return s;
    };
    // The content is at least as tall as the 14 high symbol, even if the texts are shorter.
    return surfaceCard(
        minHeight, [column](double width) { return std::max(14.0, column(width).height()); },
        [column, symbol, symbolTone](Scene& scene, const QRectF& inner, double) {
            // An inset of 3 centres the 14 wide symbol in its column of 20.
            scene.symbol(symbol, QRectF(inner.left() + 3, inner.top(), 14, 14), symbolTone);
            column(inner.width())
                .build(scene, QRectF(inner.left() + 32, inner.top(), positive(inner.width() - 32), 0), Qt::AlignLeft);
        });
}

} // namespace

// A centred card with a symbol above a title and a detail. Both texts are limited to two lines,
// which bounds the height when a long model name meets a narrow column.
DiagramBlock stationCard(const TextMeasurer& m, const QString& symbol, const QString& title, const QString& detail) {
    auto column = [&m, symbol, title, detail](double width) {
        Stack s;
        s.spacing = 5;
        s.entries.push_back(symbolEntry(symbol, 20, accent));
        s.entries.push_back(textEntry(m, title, font(11, QFont::DemiBold), ink, width, 2));
        s.entries.push_back(textEntry(m, detail, font(9), inkTertiary, width, 2));
        return s;
    };
    return surfaceCard(
        92, [column](double width) { return column(width).height(); },
        [column](Scene& scene, const QRectF& inner, double contentHeight) {
            // Centres the content in a card that is taller than it needs: at the minimum of 92 the
            // inside is 68, so content of 50 starts 9 down. Content taller than the rectangle
            // starts at the top instead of above it.
            const double top = inner.top() + std::max(0.0, (inner.height() - contentHeight) / 2);
            column(inner.width()).build(scene, QRectF(inner.left(), top, inner.width(), contentHeight), Qt::AlignHCenter);
        });
}

// An arrow between two blocks. Its width is fixed, so it takes no part in sharing out the row, and
// its small height lets layoutRow centre it against the cards.
DiagramBlock flowConnector() {
    DiagramBlock block;
    block.fixedWidth = connectorWidth;
    block.height = [](double) { return 8.0; };
    block.build = [](Scene& scene, const QRectF& rect) {
        const double mid = rect.center().y();
        QPainterPath bar;
        bar.addRect(QRectF(rect.left(), mid - 0.5, 12, 1));
        scene.fill(bar, hairline);
        // The chevron: a 5 × 8 open angle, drawn as a thin filled outline.
        QPainterPath chevron;
        // The chevron starts where the bar ends. Three points trace the outer edge to the tip at
        // 5, and three lead back along the inner edge, whose corner is at 3; the area between them
        // is the visible stroke.
        const double x = rect.left() + 12;
        chevron.moveTo(x, mid - 4);
        chevron.lineTo(x + 5, mid);
        chevron.lineTo(x, mid + 4);
        chevron.lineTo(x, mid + 2.4);
        chevron.lineTo(x + 3, mid);
        chevron.lineTo(x, mid - 2.4);
        chevron.closeSubpath();
        scene.fill(chevron, inkTertiary);
    };
    return block;
}

DiagramBlock permissionCard(const TextMeasurer& m, const QString& symbol, const QString& title, const QString& detail) {
    return sideSymbolCard(m, symbol, accent, title, detail, 74);
}

DiagramBlock privacyCard(const TextMeasurer& m, const QString& symbol, ToneRef symbolTone, const QString& title,
                         const QString& detail) {
    return sideSymbolCard(m, symbol, symbolTone, title, detail, 64);
}

// A label above a value, aligned left and centred vertically. Unlike a station card it passes no
// line limit of its own, so longer words make the card taller.
DiagramBlock wordCard(const TextMeasurer& m, const QString& label, const QString& value) {
    auto column = [&m, label, value](double width) {
        Stack s;
        s.spacing = 4;
        s.entries.push_back(textEntry(m, label, font(9, QFont::DemiBold), inkTertiary, width));
        s.entries.push_back(textEntry(m, value, font(11, QFont::Medium), ink, width));
        return s;
    };
    return surfaceCard(
        76, [column](double width) { return column(width).height(); },
        [column](Scene& scene, const QRectF& inner, double contentHeight) {
            const double top = inner.top() + std::max(0.0, (inner.height() - contentHeight) / 2);
            column(inner.width()).build(scene, QRectF(inner.left(), top, inner.width(), contentHeight), Qt::AlignLeft);
        });
}

// A key tile with a caption below. The texts are measured here, once, at a width settled in
// advance, so the returned block ignores the width passed to its height function and keeps no
// reference to the measurer.
DiagramBlock keyColumn(const TextMeasurer& m, const QString& key, const QString& caption, double widest) {
    // Key names in the system font, as everywhere else the program names a key.
    const QFont tileFont = font(13, QFont::DemiBold);
    // The tile needs 12 on either side of the name. The column is at least 86 wide and at most
    // `cap`, while the tile keeps its natural width if that is smaller. A name of 40 gives a tile
    // of 64 centred in a column of 86; a name of 120 with `widest` 100 gives column and tile of
    // 100, with 76 left for the name.
    const double natural = m.measureLine(key, tileFont, 1e6).size.width() + 24;
    const double cap = std::max(86.0, positive(widest));
    DiagramBlock block;
    block.fixedWidth = std::min(cap, std::max(86.0, natural));
    const double width = block.fixedWidth;
    const MeasuredText tileText = m.measureLine(key, tileFont, positive(std::min(natural, width) - 24));
    const MeasuredText captionText = m.measureLine(caption, font(10, QFont::DemiBold), width);
    // The tile's 42, a gap of 8 and the caption; the drawing below uses the same figures.
    block.height = [captionText](double) { return 42 + 8 + captionText.size.height(); };
    block.build = [=](Scene& scene, const QRectF& rect) {
        const double tileWidth = std::min(natural, width);
        const QRectF tile(rect.center().x() - tileWidth / 2, rect.top(), tileWidth, 42);
        scene.fill(continuousRoundedRect(tile, 11), fillTone);
        scene.clip(continuousRoundedRect(tile, 11));
        scene.text(QRectF(tile.left() + 12, tile.center().y() - tileText.size.height() / 2, positive(tileWidth - 24),
                          tileText.size.height()),
                   tileText, tileFont, ink, Qt::AlignHCenter);
        scene.endClip();
        scene.innerStroke({}, tile, 11, 1, hairline);
        scene.text(QRectF(rect.left(), tile.bottom() + 8, width, captionText.size.height()), captionText,
                   font(10, QFont::DemiBold), inkSecondary, Qt::AlignHCenter);
    };
    return block;
}

DiagramBlock audioBars() {
    DiagramBlock block;
    // Bars of 3 that start every 6 units span 39 when there are seven of them. The drawing centres
    // that span by going back half of it, 19.5, from the middle.
    block.fixedWidth = 39;
    block.height = [](double) { return 38.0; };
    block.build = [](Scene& scene, const QRectF& rect) {
        const double left = rect.center().x() - 19.5;
        for (std::size_t i = 0; i < audioBarHeights.size(); ++i) {
            const double h = audioBarHeights[i];
            scene.fill(capsule(QRectF(left + 6 * static_cast<double>(i), rect.center().y() - h / 2, 3, h)), accent);
        }
    };
    return block;
}

// Returns the height of the row. The rectangle gives only the position and width, since its height
// is not read, and a null scene measures without drawing.
double layoutRow(const std::vector<DiagramBlock>& blocks, double spacing, const QRectF& rect, Scene* scene) {
    const double total = positive(rect.width());
    double fixed = 0;
    int shared = 0;
    for (const auto& b : blocks) {
        // A negative fixed width marks a block that shares the remaining space. Zero counts as a
        // real fixed width.
        if (b.fixedWidth >= 0)
            fixed += b.fixedWidth;
        else
            ++shared;
    }
    const double gaps = spacing * static_cast<double>(std::max<std::size_t>(blocks.size(), 1) - 1);
    // For the four stations and three connectors of the voice diagram in a content width of 552,
    // connectors take 51 and the six gaps of 8 take 48, which leaves 113.25 for each station.
    // Fixed blocks are not shrunk when space runs out; the shared ones fall to 0 first.
    const double share = shared > 0 ? positive(total - fixed - gaps) / shared : 0;
    std::vector<double> widths, heights;
    double rowHeight = 0;
    for (const auto& b : blocks) {
        widths.push_back(b.fixedWidth >= 0 ? b.fixedWidth : share);
        heights.push_back(b.height(widths.back()));
        rowHeight = std::max(rowHeight, heights.back());
    }
    // Drawing has to wait until the heights are complete, because the tallest block decides where
    // the others are centred. Beside cards of 92, a connector of 8 starts 42 down and so points at
    // their middle.
    if (scene) {
        double x = rect.left();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const QRectF cell(x, rect.top() + (rowHeight - heights[i]) / 2, widths[i], heights[i]);
            blocks[i].build(*scene, cell);
            x += widths[i] + spacing;
        }
    }
    return rowHeight;
}

// ---- Diagrams ----

namespace {

// Collects a diagram from top to bottom. `y` is the lower edge of what has been added so far, in
// the card's own coordinates. Code that draws into the scene directly has to call gap() first and
// then advance `y` by the height it used, as the methods here do.
struct DiagramBuilder {
    DiagramBuilder(const TextMeasurer& measurer, double width) : m(measurer), contentWidth(width) {}
    const TextMeasurer& m;
    double contentWidth;
    double y = framePadding;
    Scene scene;
    bool first = true;

    // Adds spacing before an item instead of after it, so the first item sits right at the frame
    // padding and nothing is left over below the last.
    void gap() {
        if (!first)
            y += rowSpacing;
        first = false;
    }
    void text(const QString& t, const QFont& f, ToneRef tone, double indent = 0) {
        gap();
        const MeasuredText measured = m.measure(t, f, positive(contentWidth - indent));
        scene.text(QRectF(framePadding + indent, y, positive(contentWidth - indent), measured.size.height()), measured,
                   f, tone);
        y += measured.size.height();
    }
    void title(const QString& t) { text(t, font(13, QFont::DemiBold), ink); }
    // Draws the blocks straight away, so they and the texts they refer to need not outlive the
    // call.
    void row(const std::vector<DiagramBlock>& blocks, double spacing) {
        gap();
        const QRectF rect(framePadding, y, contentWidth, 0);
        y += layoutRow(blocks, spacing, rect, &scene);
    }
    // A symbol beside a column of texts, on the frame's own background.
    void note(const QString& symbol, ToneRef tone, const std::vector<std::tuple<QString, QFont, ToneRef>>& texts,
              double spacing, bool centred) {
        // The symbol takes 13 and the texts follow after `spacing`, with 3 between them. The list
        // needs at least one text, because the number of gaps is its size less one.
        gap();
        const double textWidth = positive(contentWidth - 13 - spacing);
        std::vector<MeasuredText> measured;
        double h = 0;
        for (const auto& [t, f, c] : texts) {
            measured.push_back(m.measure(t, f, textWidth));
            h += measured.back().size.height();
        }
        h += 3 * static_cast<double>(texts.size() - 1);
        // The taller of symbol and texts sets the height. When centred, both are placed about its
        // middle, so a single text of 15 puts the symbol 1 down; otherwise both start at the top.
        const double rowHeight = std::max(13.0, h);
        scene.symbol(symbol, QRectF(framePadding, y + (centred ? (rowHeight - 13) / 2 : 0), 13, 13), tone);
        double ty = y + (centred ? (rowHeight - h) / 2 : 0);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            scene.text(QRectF(framePadding + 13 + spacing, ty, textWidth, measured[i].size.height()), measured[i],
                       std::get<1>(texts[i]), std::get<2>(texts[i]));
            ty += measured[i].size.height() + 3;
        }
        y += rowHeight;
    }
};

// Draws the strength ladder as rows joined by downward arrows, with the optional note and a
// closing line below. The row that matches `polish` is tinted, unless it is greyed.
void buildPolish(DiagramBuilder& b, const QString& polish, const QString& rewritingNote) {
    b.title(QStringLiteral("The same meaning, four editing strengths"));
    const auto& ladder = strengthLadder();
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        // An arrow has normal row spacing on both sides, so two ladder rows are 16 + 11 + 16 = 43
        // apart.
        if (i > 0) {
            b.gap();
            b.scene.symbol(QStringLiteral("arrow.down"), QRectF(framePadding + 18, b.y, 11, 11), inkTertiary);
            b.y += 11;
        }
        b.gap();
        // Levels this copy does not run are shown for what they are, greyed, never as its output.
        const bool greyed = !rewritingNote.isEmpty() && strengthRungRewrites(ladder[i]);
        // Grey wins over the tint: a level that is greyed is not marked as the chosen one, even
        // when `polish` names it. An empty note greys nothing.
        const bool tinted = !greyed && strengthRungTinted(ladder[i], polish);
        const QFont labelFont = font(10, QFont::DemiBold);
        const QFont sampleFont = font(12, tinted ? QFont::DemiBold : QFont::Normal);
        const MeasuredText label = b.m.measureLine(ladder[i].label, labelFont, 52);
        // Takes off the row's padding of 12 on both sides, the label column of 52 and the gap of
        // 16. The sample's left edge below is built from the same numbers.
        const double sampleWidth = positive(b.contentWidth - 24 - 52 - 16);
        const MeasuredText sample = b.m.measure(ladder[i].sample, sampleFont, sampleWidth);
        // Both cells sit on the first baseline of the taller one.
        const double baseline = std::max(label.firstBaseline, sample.firstBaseline);
        // The cell with the higher baseline is pushed down. With first baselines of 9 for the
        // label and 12 for the sample, the label starts 3 lower and the sample at 0. The 16 added
        // to the height is 8 above and 8 below.
        const double labelTop = baseline - label.firstBaseline, sampleTop = baseline - sample.firstBaseline;
        const double h = std::max(labelTop + label.size.height(), sampleTop + sample.size.height()) + 16;
        const QRectF rowRect(framePadding, b.y, b.contentWidth, h);
        const QPainterPath shape = continuousRoundedRect(rowRect, 11);
        if (tinted)
            b.scene.fill(shape, accent, 0.1);
        b.scene.clip(shape);
        b.scene.text(QRectF(rowRect.left() + 12, b.y + 8 + labelTop, 52, label.size.height()), label, labelFont,
                     tinted ? accent : inkTertiary);
        b.scene.text(QRectF(rowRect.left() + 12 + 52 + 16, b.y + 8 + sampleTop, sampleWidth, sample.size.height()),
                     sample, sampleFont, greyed ? inkTertiary : ink);
        b.scene.endClip();
        b.y += h;
    }
    if (!rewritingNote.isEmpty())
        b.text(rewritingNote, font(10), inkSecondary);
    b.text(QStringLiteral("Names, numbers, commitments, and intent remain protected at every level."), font(10),
           inkTertiary);
}

} // namespace

// Each kind of diagram fills the builder, and the common end of the function puts the result on a
// card. The width is made finite and not negative first, so the sums below start from a usable
// number.
SceneLayout tutorialDiagramLayout(const TutorialDiagram& d, double width, const TextMeasurer& m) {
    const double w = positive(width);
    DiagramBuilder b{m, positive(w - 2 * framePadding)};
    const double cw = b.contentWidth;
    switch (d.kind) {
    case TutorialDiagramKind::voicePath:
        b.title(QStringLiteral("What happens when you speak"));
        b.row({stationCard(m, QStringLiteral("mic.fill"), QStringLiteral("Your voice"), QStringLiteral("Memory only")),
               flowConnector(),
               stationCard(m, QStringLiteral("waveform"), d.speechModel, QStringLiteral("Hears the words")),
               flowConnector(),
               stationCard(m, QStringLiteral("wand.and.stars"), d.polish, QStringLiteral("Shapes the writing")),
               flowConnector(),
               stationCard(m, QStringLiteral("text.cursor"), QStringLiteral("Your app"),
                           QStringLiteral("Verified insertion"))},
              8);
        break;
    case TutorialDiagramKind::permissions:
        b.title(QStringLiteral("Three permissions, three narrow jobs"));
        b.row({permissionCard(m, QStringLiteral("keyboard"), QStringLiteral("Keyboard access"),
                              QStringLiteral("Knows when the shortcut is held")),
               permissionCard(m, QStringLiteral("mic"), QStringLiteral("Microphone"),
                              QStringLiteral("Listens only during dictation")),
               permissionCard(m, QStringLiteral("cursorarrow.and.square.on.square.dashed"),
                              QStringLiteral("Accessibility"), QStringLiteral("Inserts into the same verified field"))},
              12);
        // A single text, centred against its symbol; the models diagram instead aligns symbol and
        // texts at the top, since its note has a heading.
        b.note(QStringLiteral("lock.shield.fill"), {"success", 1},
               {{QStringLiteral("Fields marked secret are blocked. Screenshots and whole-window capture are never part of "
                                "dictation."),
                 font(11), inkSecondary}},
               8, true);
        break;
    case TutorialDiagramKind::shortcut: {
        b.title(QStringLiteral("One gesture from thought to text"));
        b.gap();
        // The preview is laid out at its final place in the card, so its scene is appended
        // unchanged and only the cursor has to move.
        const auto preview = keyboardPreviewLayout(d.shortcut, d.fnKeyShown, QPointF(framePadding, b.y), cw, m,
                                                   d.rightAltIsAltGr);
        b.scene.append(preview.scene);
        b.y += preview.bounds.height();
        const bool oneRow = cw >= oneGestureRowWidth;
        // Limits a key column to an equal share, so a long shortcut name cannot squeeze out its
        // neighbours. In one row, connectors take 51 and gaps 72, and at 560 a quarter of the rest
        // is 109.25. In two rows a key gets at most a third: at 401 that is 120, which leaves 240
        // for the block beside it. keyColumn still keeps its minimum of 86.
        const double keyWidest = oneRow ? positive(cw - 3 * connectorWidth - 6 * 12) / 4
                                        : positive(cw - connectorWidth - 2 * 12) / 3;
        DiagramBlock speaking;
        // Has to match the stack built below: the bars at 38, two texts and two gaps of 8, with
        // the same wording and fonts. A change on one side only would put the block off centre in
        // its row.
        speaking.height = [&m](double width) {
            return 38 + 8 + m.measure(QStringLiteral("Speak naturally"), font(12, QFont::DemiBold), width).size.height() +
                   8 +
                   m.measure(QStringLiteral("The engine streams while you talk"), font(10), width).size.height();
        };
        speaking.build = [&m](Scene& scene, const QRectF& rect) {
            Stack s;
            s.spacing = 8;
            // An entry with a drawing: the bars get a box of 38, which is the height audioBars
            // reports for itself.
            s.entries.push_back({{}, {}, accent, 38, {}, [](Scene& sc, const QRectF& r) { audioBars().build(sc, r); }});
            s.entries.push_back(textEntry(m, QStringLiteral("Speak naturally"), font(12, QFont::DemiBold), ink,
                                          rect.width()));
            s.entries.push_back(textEntry(m, QStringLiteral("The engine streams while you talk"), font(10), inkTertiary,
                                          rect.width()));
            s.build(scene, rect, Qt::AlignHCenter);
        };
        // Both columns come from the same shortcut and the same limit, so the two tiles have the
        // same width.
        DiagramBlock hold = keyColumn(m, d.shortcut, QStringLiteral("Hold"), keyWidest);
        DiagramBlock release = keyColumn(m, d.shortcut, QStringLiteral("Release"), keyWidest);
        DiagramBlock appears = stationCard(m, QStringLiteral("text.cursor"), QStringLiteral("Text appears"),
                                           QStringLiteral("Escape cancels safely"));
        // Seven blocks in one row leave the speaking column no room for its words in a narrow
        // frame; there the gesture reads in two rows, hold then speak, release then the text.
        if (oneRow) {
            b.row({hold, flowConnector(), speaking, flowConnector(), release, flowConnector(), appears}, 12);
        } else {
            b.row({hold, flowConnector(), speaking}, 12);
            b.row({release, flowConnector(), appears}, 12);
        }
        break;
    }
    case TutorialDiagramKind::polish:
        buildPolish(b, d.polish, d.rewritingNote);
        break;
    case TutorialDiagramKind::models:
        b.title(QStringLiteral("Speech and polish are separate choices"));
        b.row({stationCard(m, QStringLiteral("waveform"), d.speechModel, QStringLiteral("Audio \u2192 transcript")),
               flowConnector(),
               stationCard(m, QStringLiteral("doc.plaintext"), QStringLiteral("Raw transcript"),
                           QStringLiteral("Exact words heard")),
               flowConnector(),
               stationCard(m, QStringLiteral("wand.and.stars"), d.polish, QStringLiteral("Transcript \u2192 writing"))},
              12);
        b.note(QStringLiteral("arrow.triangle.branch"), {"info", 1},
               {{QStringLiteral("Fallback is temporary"), font(11, QFont::DemiBold), ink},
                {QStringLiteral("If the selected speech engine is unavailable, the pill names the engine actually used. "
                                "Your saved choice never changes silently."),
                 font(11), inkSecondary}},
               12, false);
        break;
    case TutorialDiagramKind::history:
        b.title(QStringLiteral("A correction becomes a reversible local rule"));
        b.row({wordCard(m, QStringLiteral("Heard"), QStringLiteral("bad guy \u2192 pot guy")), flowConnector(),
               stationCard(m, QStringLiteral("pencil"), QStringLiteral("Correct once"), QStringLiteral("Choose scope")),
               flowConnector(),
               stationCard(m, QStringLiteral("brain.head.profile"), QStringLiteral("Learn locally"),
                           QStringLiteral("Reversible rule")),
               flowConnector(), wordCard(m, QStringLiteral("Next time"), QStringLiteral("bad guy"))},
              8);
        b.text(QStringLiteral("Tolvane does not secretly retrain a foundation model. You can inspect, disable, or "
                              "delete every learned rule."),
               font(10), inkTertiary);
        break;
    case TutorialDiagramKind::privacy:
        b.title(QStringLiteral("What stays, what disappears"));
        b.row({privacyCard(m, QStringLiteral("waveform"), {"success", 1}, QStringLiteral("Audio"),
                           QStringLiteral("Discarded after success")),
               privacyCard(m, QStringLiteral("lock.doc"), {"info", 1}, QStringLiteral("History"),
                           QStringLiteral("Encrypted on this computer")),
               privacyCard(m, QStringLiteral("text.magnifyingglass"), {"warning", 1}, QStringLiteral("Context"),
                           QStringLiteral("Bounded and memory-only"))},
              12);
        b.text(QStringLiteral("Failed audio can remain encrypted for recovery for up to 24 hours, then it is purged."),
               font(10), inkTertiary);
        break;
    }
    SceneLayout out;
    // The cursor stands at the lower edge of the last item, so only the bottom padding is missing.
    out.height = b.y + framePadding;
    const QRectF card(0, 0, w, out.height);
    const QPainterPath shape = continuousRoundedRect(card, 16);
    // The surface goes in first and the collected content on top, clipped to the rounded card. The
    // hairline comes after the clip has ended, so content that reaches the edge cannot cover it.
    out.scene.fill(shape, surface);
    out.scene.clip(shape);
    out.scene.append(b.scene);
    out.scene.endClip();
    out.scene.innerStroke(shape, card, 16, 1, hairline);
    out.accessibleName = tutorialDiagramAccessibleName(d);
    return out;
}

} // namespace tolvane::ui
