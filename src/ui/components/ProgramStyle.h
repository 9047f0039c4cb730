#pragma once

#include <QProxyStyle>

namespace tolvane::ui {

// The few stock Qt controls the pages keep (scroll bars, combo boxes, splitter grips) drawn in
// the design tokens, so that none of them looks borrowed from another toolkit. Set once for
// the whole application (Theme installs it with the first appearance); each control then
// follows the appearance without a style sheet of its own.
class ProgramStyle final : public QProxyStyle {
    Q_OBJECT

public:
    ProgramStyle();

    // Makes this the application's style unless it already is.
    static void install();

    // Menus (the tray menu and its copy on the dashboard) in the current appearance: the
    // panel, its edge and separators, and the edge of a check box, each visible against the
    // panel in dark as in light.
    static QColor menuBackground();
    static QColor menuEdge();
    static QColor menuSeparator();
    static QColor menuIndicatorEdge();
    // An action carrying this property is a line to read: drawn as a label, not greyed.
    static constexpr const char* menuLabelProperty = "tolvaneMenuLabel";

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& point,
                                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

} // namespace tolvane::ui
