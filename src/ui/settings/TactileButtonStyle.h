#pragma once

#include <functional>

#include <QAbstractButton>
#include <QFont>
#include <QImage>

#include "ui/components/Palette.h"

class QVariantAnimation;

namespace tolvane::ui {

// The sign-in screen's solid buttons bring their own face; the style only answers the hand:
// brighter while hovered, darker and a touch smaller while pressed (pressing wins).
struct TactileButtonStyle {
    double brighten = 0.05;

    struct Look {
        double brightness = 0; // added to each colour channel, 0 to 1 scale
        double scale = 1;
        bool operator==(const Look&) const = default;
    };
    Look look(bool pressed, bool hovering) const;

    static constexpr double hoverSeconds = 0.13;
    static constexpr double pressSeconds = 0.09;
    static constexpr double pressedScale = 0.985;
};

// Adds `amount` (−1 to 1) to the red, green and blue of every pixel of a premultiplied image,
// as a brightness filter does; transparent pixels stay transparent.
void addBrightness(QImage& image, double amount);

// A button whose face a function paints; hover and press change it through TactileButtonStyle,
// animated. Clicks do not take the keyboard focus; Tab does, and then a ring shows.
class TactileButton final : public QAbstractButton {
    Q_OBJECT

public:
    // Paints the face into `bounds` with the button's title; `enabledLook` says whether to
    // draw it enabled.
    using Face = std::function<void(QPainter&, const QRectF& bounds, bool enabledLook, const QString& title)>;

    TactileButton(const QString& accessibleTitle, Face face, int height, QWidget* parent = nullptr);

    // The brightness and scale drawn now (they follow hover and press with an ease-out).
    TactileButtonStyle::Look currentLook() const { return current_; }
    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retarget(double seconds);

    Face face_;
    int height_;
    TactileButtonStyle style_;
    bool hovering_ = false;
    bool wasDown_ = false;
    TactileButtonStyle::Look current_;
    TactileButtonStyle::Look from_;
    TactileButtonStyle::Look to_;
    QVariantAnimation* animation_ = nullptr;
};

// A text-only button: underlined while hovered, dimmed to 0.55 while pressed, nothing animated.
class LinkButton final : public QAbstractButton {
    Q_OBJECT

public:
    LinkButton(const QString& title, QFont font, ColorToken colour, QWidget* parent = nullptr);

    void setColour(ColorToken colour);
    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ColorToken colour_;
    bool hovering_ = false;
};

// The screen's fonts, sized in logical pixels that may be fractional (13.5).
QFont signInFont(double pixels, QFont::Weight weight = QFont::Normal);
QFont signInSerifFont(double pixels, QFont::Weight weight);

} // namespace tolvane::ui
