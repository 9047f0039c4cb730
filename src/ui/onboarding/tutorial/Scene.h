#pragma once

#include <optional>
#include <vector>

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "ui/onboarding/tutorial/TutorialModel.h"

// A picture as a flat list of paint steps, built without a window and painted later, so the
// geometry of every diagram can be checked exactly and drawn in any appearance.
namespace tolvane::ui {

// A text broken into lines for one font and width.
struct MeasuredText {
    QStringList lines;
    QSizeF size;
    double firstBaseline = 0;
    double lineHeight = 0;
    // A line ended inside a word ("Microphon / e"): the width was too narrow for the text,
    // even at the smallest font the measurer would step down to.
    bool brokeWord = false;
    // The font the lines were measured in when a word fitted only in a smaller one than the
    // font asked for; the text is drawn in it.
    std::optional<QFont> font;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // Breaks `text` at `width` (0 or less: one unbroken line); with `maxLines` > 0 the last kept
    // line ends in an ellipsis when the text goes on. A word wider than `width` is set in a
    // smaller font rather than broken in two, down to a floor.
    virtual MeasuredText measure(const QString& text, const QFont& font, double width, int maxLines = 0) const = 0;
    // One line, cut with an ellipsis to fit `width`.
    virtual MeasuredText measureLine(const QString& text, const QFont& font, double width) const = 0;
};

// The measurer the widgets use: Qt's own line breaking and font metrics.
class LayoutTextMeasurer final : public TextMeasurer {
public:
    MeasuredText measure(const QString& text, const QFont& font, double width, int maxLines = 0) const override;
    MeasuredText measureLine(const QString& text, const QFont& font, double width) const override;

private:
    MeasuredText measureIn(const QString& text, const QFont& font, double width, int maxLines) const;
};

struct SceneItem {
    enum class Type { fill, stroke, text, symbol, glow, clip, endClip };
    Type type = Type::fill;
    QPainterPath path;
    QRectF rect;
    ToneRef tone;
    double width = 0;
    double opacity = 1;
    QFont font;
    QStringList lines;
    double lineHeight = 0;
    double firstBaseline = 0;
    Qt::Alignment align = Qt::AlignLeft;
    QString symbol;
    double radius = 0;
};

struct Scene {
    std::vector<SceneItem> items;

    void fill(const QPainterPath& path, ToneRef tone, double opacity = 1);
    // An outline whose inner half only shows, as a stroke clipped to its own shape would.
    void innerStroke(const QPainterPath& path, const QRectF& rect, double radius, double width, ToneRef tone,
                     double opacity = 1);
    void text(const QRectF& rect, const MeasuredText& measured, const QFont& font, ToneRef tone,
              Qt::Alignment align = Qt::AlignLeft, double opacity = 1);
    void symbol(const QString& name, const QRectF& rect, ToneRef tone, double opacity = 1);
    void glow(const QRectF& rect, double radius, double blur, ToneRef tone, double opacity);
    void clip(const QPainterPath& path);
    void endClip();
    void append(const Scene& other);
};

// A layout's result: what to draw, how tall it is, and what a screen reader hears.
struct SceneLayout {
    Scene scene;
    double height = 0;
    QString accessibleName;
};

} // namespace tolvane::ui
