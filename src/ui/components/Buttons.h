#pragma once

#include <QPushButton>

#include "ui/components/Palette.h"

namespace tolvane::ui {

// The button looks: signal for the one primary action of a page or card, quiet for every
// other action, destructive for the confirming button of an action that destroys data.
enum class ButtonKind { signal, quiet, destructive };

struct ButtonState {
    bool enabled = true;
    bool pressed = false;
    bool hovered = false;
};

// Everything a button's look depends on, decided from its kind and state alone.
struct ButtonLook {
    enum class Gloss { whiteFade, surfaceSheen };
    enum class Rim { white, surfaceRim };

    ColorToken face;
    ColorToken label;
    Gloss gloss;
    double glossTopOpacity; // the white gloss's opacity at the top edge; 0 without gloss
    Rim rim;
    double rimOpacity;     // the white rim's opacity
    bool rimAdds;          // the rim is added to what is under it (plus-lighter)
    double opacity;        // of the whole button
    QFont::Weight weight;
    int horizontalPadding;
    int minimumHeight;
};

ButtonLook buttonLook(ButtonKind kind, ButtonState state);

// Whether `widget` should draw its focus ring now: it has the focus and the keyboard put it
// there (a screen that merely opens with something focused shows no ring).
bool showsFocusRing(const QWidget& widget);
// Starts following how the focus moves (done with the first appearance; idempotent).
void trackKeyboardFocus();

// A push button drawn in one of the two looks. Nothing is animated: the face, label colour
// and opacity change at once. A button inside a disabled container is drawn disabled.
class StyledButton final : public QPushButton {
    Q_OBJECT

public:
    StyledButton(ButtonKind kind, const QString& text, QWidget* parent = nullptr);

    ButtonKind kind() const { return kind_; }
    bool isHovering() const { return hovering_; }
    ButtonLook currentLook() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ButtonKind kind_;
    bool hovering_ = false;
};

// A button that is only its label, with no face or border ("Dismiss" on a notice).
class PlainButton final : public QPushButton {
    Q_OBJECT

public:
    PlainButton(const QString& text, QFont font, ColorToken color, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ColorToken color_;
};

} // namespace tolvane::ui
