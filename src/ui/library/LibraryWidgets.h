#pragma once

#include <optional>

#include <QLabel>
#include <QString>
#include <QWidget>

#include "ui/components/Palette.h"

namespace tolvane::ui {

// A plain box drawn as a continuous rounded rectangle: a fill, and optionally a 1-point stroke
// along its edge. Children are clipped to the shape by the padding the caller gives them.
class RoundedBox final : public QWidget {
    Q_OBJECT

public:
    RoundedBox(double radius, ColorToken fill, double fillOpacity = 1.0, std::optional<ColorToken> stroke = {},
               double strokeOpacity = 1.0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    ColorToken fill_;
    double fillOpacity_;
    std::optional<ColorToken> stroke_;
    double strokeOpacity_;
};

// Plain text over at most `maxLines` lines, the last ending in "…" when the text runs on.
// The whole text stays its accessible name.
class ClampedLabel final : public QWidget {
    Q_OBJECT

public:
    ClampedLabel(const QFont& font, ColorToken color, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text as painted at the current width.
    QStringList visibleLines() const { return linesFor(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    QString text_;
    ColorToken color_;
    int maxLines_;
};

// A symbol tinted with a colour token, drawn centred in its own size; hidden from assistive
// technologies, as decoration.
class SymbolView final : public QWidget {
    Q_OBJECT

public:
    SymbolView(const QString& symbol, int symbolPixels, ColorToken tint, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, ColorToken tint);
    // Draws a circle of `fill` behind the symbol, as large as the widget.
    void setCircle(std::optional<ColorToken> fill);
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int pixels_;
    ColorToken tint_;
    std::optional<ColorToken> circle_;
};

// A label for text from outside (entries, conflicts, notices): always plain, never links.
QLabel* plainLabel(const QString& text, const QFont& font, ColorToken color, QWidget* parent = nullptr);

} // namespace tolvane::ui
