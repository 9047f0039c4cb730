#pragma once

#include <tuple>
#include <vector>

#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QSizeF>

#include "ui/settings/WordRiverGeometry.h"

class QPainter;

namespace tolvane::ui {

// The brand animation's drawing: a raw sentence drifting along a rising curve into a pen nib
// and its polished form leaving on a paper band. Fonts, glyph measurements and the shaped
// glyphs are made once per process; a frame only places them.
class WordRiver {
public:
    static const WordRiver& shared();

    const RiverGlyphs& rawGlyphs() const { return rawGlyphs_; }
    const RiverGlyphs& polishedGlyphs() const { return polishedGlyphs_; }
    const QFont& rawFont() const { return rawFont_; }
    const QFont& polishedFont() const { return polishedFont_; }

    // One frame in a view of `size` (whose origin is the painter's), its horizontal measures
    // scaled to `panelWidth`; nothing is drawn at or right of x = panelWidth.
    void paint(QPainter& painter, QSizeF size, double panelWidth, double t) const;

    // The sentences' characters drawn side by side with no curve, nib or mask: what drawing
    // the same text costs without the river.
    void paintFlat(QPainter& painter) const;

private:
    WordRiver();
    // The band and the nib do not move: drawn once per size and pixel ratio, fade included.
    const QImage& stillParts(const WordRiverGeometry& geometry, double shown, qreal ratio) const;
    void paintBandAndNib(QPainter& painter, const WordRiverGeometry& geometry) const;
    // The moving glyphs whose centres lie between fromX and toX (give or take a glyph).
    void paintStreams(QPainter& painter, const WordRiverGeometry& geometry, double t, double fromX, double toX) const;
    void paintStream(QPainter& painter, const std::vector<PlacedGlyph>& placed, const std::vector<QGlyphRun>& runs,
                     const std::vector<QPointF>& origins, double fromX, double toX) const;

    QFont rawFont_;
    QFont polishedFont_;
    RiverGlyphs rawGlyphs_;
    RiverGlyphs polishedGlyphs_;
    // Per glyph: the shaped run in its drawing font and where its baseline starts when its
    // centre is at the origin.
    std::vector<QGlyphRun> rawRuns_;
    std::vector<QPointF> rawOrigins_;
    std::vector<QGlyphRun> polishedRuns_;
    std::vector<QPointF> polishedOrigins_;
    // The last still picture made and what it was made for; the main thread alone paints.
    mutable QImage still_;
    mutable std::tuple<double, double, double, qreal> stillKey_{-1, -1, -1, -1};
};

} // namespace tolvane::ui
