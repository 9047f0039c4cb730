/*
 * Lays out text by arithmetic on the font's pixel size, with no glyph metrics. measure() wraps
 * greedily at spaces and newlines and can cap the lines, while measureLine() keeps one line and
 * shortens it; both start from empty(), which sets the line metrics. Fonts must be sized in
 * pixels, since pixelSize() is -1 for one sized in points.
 */
#pragma once

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QStringList>

#include "ui/onboarding/tutorial/Scene.h"

namespace tolvane::test {

// Every character is half the font's pixel size wide and every line 1.25 times its size tall,
// so tests know each position exactly, whatever fonts the machine has.
class FixedTextMeasurer final : public ui::TextMeasurer {
public:
    static double charWidth(const QFont& font) { return font.pixelSize() * 0.5; }
    static double lineHeight(const QFont& font) { return font.pixelSize() * 1.25; }

    ui::MeasuredText measure(const QString& text, const QFont& font, double width, int maxLines = 0) const override {
        ui::MeasuredText out = empty(font);
        if (text.isEmpty())
            return out;
        const double cw = charWidth(font);
        // At 16 px a character is 8 wide, so a width of 100 holds 12. The minimum of 1 keeps the
        // word-cutting loop advancing; a width of zero or less means no wrapping.
        const qsizetype perLine = width > 0 ? std::max<qsizetype>(1, static_cast<qsizetype>(std::floor(width / cw)))
                                            : std::numeric_limits<qsizetype>::max();
        QStringList lines;
        for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
            QString line;
            for (const QString& word : paragraph.split(QLatin1Char(' '))) {
                QString rest = word;
                // An empty word, from a leading or doubled space, adds nothing, so runs of spaces
                // collapse to one.
                while (!rest.isEmpty() || line.isEmpty()) {
                    const QString candidate = line.isEmpty() ? rest : line + QLatin1Char(' ') + rest;
                    if (candidate.size() <= perLine) {
                        line = candidate;
                        rest.clear();
                        break;
                    }
                    // The same word is retried on a fresh line, so only one longer than a whole
                    // line is cut below.
                    if (!line.isEmpty()) {
                        lines.append(line);
                        line.clear();
                        continue;
                    }
                    lines.append(rest.left(perLine));
                    rest = rest.mid(perLine);
                }
            }
            lines.append(line);
        }
        if (maxLines > 0 && lines.size() > maxLines) {
            lines = lines.mid(0, maxLines);
            QString& last = lines.last();
            // With 5 per line, "hello" becomes "hell" plus the ellipsis, but "hi" keeps both
            // letters.
            last = last.left(std::max<qsizetype>(0, std::min(last.size(), perLine - 1))) + QChar(0x2026);
        }
        double widest = 0;
        for (const QString& l : lines)
            widest = std::max(widest, static_cast<double>(l.size()) * cw);
        out.lines = lines;
        out.size = {widest, out.lineHeight * static_cast<double>(lines.size())};
        return out;
    }

    ui::MeasuredText measureLine(const QString& text, const QFont& font, double width) const override {
        ui::MeasuredText out = empty(font);
        const double cw = charWidth(font);
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const auto fits = static_cast<qsizetype>(std::floor(std::max(0.0, width) / cw));
        if (line.size() > fits)
            line = line.left(std::max<qsizetype>(0, fits - 1)) + QChar(0x2026);
        out.lines = {line};
        // Clamped because a lone ellipsis can be wider than the width given.
        out.size = {std::min(static_cast<double>(line.size()) * cw, std::max(0.0, width)), out.lineHeight};
        return out;
    }

private:
    static ui::MeasuredText empty(const QFont& font) {
        ui::MeasuredText out;
        out.lineHeight = lineHeight(font);
        out.firstBaseline = font.pixelSize();
        return out;
    }
};

} // namespace tolvane::test
