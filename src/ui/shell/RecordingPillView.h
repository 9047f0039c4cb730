#pragma once

#include <functional>

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "model/DictationState.h"
#include "ui/components/NeonBarWave.h"
#include "ui/components/Palette.h"
#include "ui/shell/RecordingPillState.h"

class QVariantAnimation;

namespace tolvane {
class DictationController;
}

namespace tolvane::ui {

// Whether the words of the take a note tells of are in the field.
enum class PillNote { inField, notInField };

// How the pill draws one frame of a state.
struct PillLook {
    NeonBarWave wave;
    double waveOpacity = 1;
    ColorToken border;
    double borderWidth = 1;
};

// The rim while recording: the bars' green, so a silent take still reads as listening.
QColor pillRecordingBorder();

// `time`: the animation clock in seconds (0 under reduce motion, so the bars stand still and
// only follow the level).
PillLook pillLook(const DictationState& state, double audioLevel, bool reduceMotion, double time);

// The pill panel: a frameless window that floats above every other, is never activated and
// never takes the keyboard focus, 100 × 46 with the 84 × 30 capsule in its middle (the rest is
// the shadow's room). It draws no text while a dictation runs: its title is its accessible
// name. A failure is the one exception: the user spoke and nothing was inserted, so the
// capsule widens to say why (its message beside a warning mark, on at most two lines) with
// the error border, where the user is looking rather than only inside the dashboard.
//
// The bars redraw at most 30 times a second, and only while the panel is on screen, the state
// is a live one (not idle, not failed) and motion is not reduced; under reduce motion the bars
// are redrawn only when the level changes (again at most 30 times a second). The level is read
// here, from the dictation controller, and nowhere else.
class RecordingPillView final : public QWidget {
    Q_OBJECT

public:
    // Seconds on any origin; by default since 1 January 2001.
    using Clock = std::function<double()>;
    // The microphone level; by default the dictation controller's `audioLevel`.
    using Level = std::function<double()>;
    static constexpr int frameIntervalMs = 1000 / 30 + 1;
    static constexpr QSize panelSize{100, 46};
    // The capsule of the bars, in its panel.
    static constexpr QRect capsuleRect{8, 8, 84, 30};
    // How far the bars keep from each rounded end of the capsule.
    static constexpr int waveInset = 10;
    // Where the bars are drawn in a capsule at `pill`; `named` when an engine's name follows them.
    static QRectF waveBounds(const QRectF& pill, bool named);
    // A failure's message wraps beyond this width.
    static constexpr int failureTextWidth = 360;
    static inline const QString toolTipText = QStringLiteral("Release to insert · Esc cancels");
    // What the accessible description says while no announcement is current.
    static inline const QString hintText =
        QStringLiteral("Release the shortcut to insert. Press Escape to cancel.");

    // How the pill's window can be shown without ever taking the keyboard focus: a window the
    // X11 window manager keeps out of the focus, one nothing manages (a Wayland compositor
    // activates any window it manages, Xwayland's included), or none at all (a Wayland window
    // of our own would be activated, and Wayland offers no window that cannot be).
    enum class WindowKind { managed, unmanaged, none };

    explicit RecordingPillView(DictationController& dictation, Clock clock = {}, Level level = {});
    RecordingPillView(DictationController& dictation, Clock clock, Level level, WindowKind kind);

    // `refusal`: the failed `state` is a press refused before anything was attempted.
    void setState(const DictationState& state, bool refusal = false);
    const DictationState& state() const { return state_; }
    // The accessible value (the state's display text).
    QString accessibleValue() const { return QString::fromStdString(state_.displayText()); }

    bool isAnimating() const { return frames_.isActive(); }
    // The capsule as drawn now: the bars' one, or the wider one of a failure's message.
    QRect currentCapsule() const { return capsule_; }
    // The message a failure shows; empty for every other state.
    QString failureText() const;
    // A sentence about where a finished take's words went, drawn like a failure's message
    // until the next state: beside a check mark when they are in the field ("Pasted. Your text
    // is also in History."), beside a warning mark when they are not ("Couldn't insert. Your
    // text is saved in History.").
    void setNote(const QString& note, PillNote kind = PillNote::inField);
    QString note() const { return note_; }
    PillNote noteKind() const { return noteKind_; }
    // What the next redraw draws.
    PillLook look() const;

    // Cuts the window to the capsule (no compositor: transparent pixels would show black) or not.
    void setCapsuleMask(bool masked);

    static WindowKind windowKindFor(const QString& platformName, bool waylandDesktop);
    WindowKind windowKind() const { return windowKind_; }
    // Refuses to show where no window can be kept out of the focus.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    WindowKind windowKind_;
    void updateTimer();
    void levelChanged();
    void fitToState();
    void paintFailure(QPainter& painter, const QRectF& pill);
    const QImage& shadow();

    QPointer<DictationController> dictation_;
    Clock clock_;
    Level level_;
    DictationState state_;
    bool onScreen_ = false;
    bool reduceMotion_ = false;
    QTimer frames_;
    // Under reduce motion: one redraw for the level changes of a frame's time.
    QTimer levelFrame_;
    // The border and the bars' opacity ease from these to the new tone's.
    ColorToken fromBorder_;
    double fromOpacity_ = 1;
    QVariantAnimation* toneChange_;
    QImage shadow_;
    QRect capsule_ = capsuleRect;
    QString note_;
    PillNote noteKind_ = PillNote::inField;
};

} // namespace tolvane::ui
