#pragma once

#include <functional>
#include <string>

#include <QGraphicsEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include "app/ModifierShortcut.h"
#include "ui/components/Motion.h"
#include "ui/components/PageComponents.h"
#include "ui/onboarding/OnboardingSession.h"

namespace tolvane::ui {

// A practice field: a plain-text editor over one of the coordinator's texts. Every edit, typed
// or inserted by a dictation over the accessibility bus, goes to `write`; when the model then
// holds another text (the edit came outside the field's step and was dropped), the field shows
// the model's text again. The field takes the keyboard focus when the screen's focused field
// names it, and names it while it has the focus. Return inserts a line break.
class PracticeEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    using Read = std::function<std::string()>;
    using Write = std::function<void(std::string)>;

    PracticeEditor(OnboardingSession& session, PracticeField field, const QString& name, const QString& hint,
                   Read read, Write write, QWidget* parent = nullptr);

    // Shows the model's text when it differs from the field's.
    void refresh();
    PracticeField field() const { return field_; }
    // As tall as its minimum height: a practice field holds a sentence or two, not a page, and
    // grows only when its layout has height to spare.
    QSize sizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void edited();
    void followFocus();

    OnboardingSession& session_;
    PracticeField field_;
    Read read_;
    Write write_;
    bool refreshing_ = false;
};

// The practice hint under a field, in the warning colour; absent while there is none. On every
// announcement, while its window is active, it takes the text as its accessible name and reports
// the name change, also when the text is the one already shown, so a screen reader speaks it.
class PracticeMessageLabel final : public QLabel {
    Q_OBJECT

public:
    explicit PracticeMessageLabel(OnboardingSession& session, QWidget* parent = nullptr);

private:
    void showMessage();
    void announce(const QString& text);
    void applyColour();

    OnboardingSession& session_;
};

// A round marker of an instruction: a check when done, else its number.
class StepMarker final : public QWidget {
    Q_OBJECT

public:
    explicit StepMarker(int number, QWidget* parent = nullptr);
    void setState(bool done, bool current);
    bool isDone() const { return done_; }
    bool isCurrent() const { return current_; }
    QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
    bool done_ = false;
    bool current_ = false;
};

// A rounded card behind its children: a fill and an outline, each a token at an opacity.
class PracticeCard : public QWidget {
    Q_OBJECT

public:
    struct Look {
        ColorToken fill;
        double fillOpacity = 1;
        ColorToken stroke;
        double strokeOpacity = 1;
        double strokeWidth = 1;
        double radius = 11;
    };
    explicit PracticeCard(Look look, QWidget* parent = nullptr);
    void setLook(Look look);
    const Look& look() const { return look_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

// Shows `widget` with an opacity fade (none under reduce motion).
void fadeIn(QWidget& widget);

// Draws its widget `progress` of the way in: at 0 hidden just above its own top edge and
// transparent, at 1 in place and opaque. What lies outside the widget is not drawn over.
class SlideInEffect final : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit SlideInEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}
    double progress() const { return progress_; }
    void setProgress(double progress);

protected:
    void draw(QPainter* painter) override;

private:
    double progress_ = 0;
};

// Shows `widget` moving in from its top edge while it fades in, on `spring` (none under reduce
// motion); the widget is drawn without any effect once it has arrived.
void slideInFromTop(QWidget& widget, Spring spring);

} // namespace tolvane::ui
