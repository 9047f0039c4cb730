#pragma once

#include <vector>

#include <optional>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "model/CleanupLevel.h"
#include "model/DictationState.h"

// What the recording pill does with a dictation state, as plain values: no window is needed to
// run any of it (QtCore only).
namespace tolvane::ui {

// The pill's title (heard through its accessible name, never drawn) and its colour family.
struct RecordingPillPresentation {
    // `fallback` records as `recording` does, on another engine than the chosen one.
    enum class Tone { recording, fallback, working, warning, error, idle };

    QString title;
    Tone tone = Tone::idle;

    bool operator==(const RecordingPillPresentation&) const = default;

    // `refusal`: a failed state that is a press refused before anything was attempted.
    static RecordingPillPresentation forState(const DictationState& state, bool refusal = false);
};

// What the pill does when the dictation controller's state moves from `last` (the state the pill
// last acted on) to `next`.
struct PillStep {
    // False when `next` equals `last` (payload included): nothing else below applies then.
    bool changed = false;
    // On entering `inserting`.
    bool playDoneCue = false;
    // What screen readers are told; none for the quiet moves.
    std::optional<QString> announcement;
    bool visible = false;

    bool operator==(const PillStep&) const = default;
};

// `activeLevel`: the dictation controller's active cleanup level (an Ultra dictation is announced
// as such when it starts listening). `refusal`: `next` fails a press refused before anything was
// attempted, which is said as the refusal it is.
PillStep pillStep(const DictationState& last, const DictationState& next,
                  std::optional<CleanupLevel> activeLevel, bool refusal = false);

// Whether the pill shows its bars during `state` (not for idle, and not for failed, which
// shows its message instead for a while).
bool pillShows(const DictationState& state);

// The bars' loudness: the level curve while recording, 0 under every other tone.
double pillEnergy(RecordingPillPresentation::Tone tone, double audioLevel);

// How far above the bottom of the usable area the pill floats.
inline constexpr double pillBottomGap = 44;

// The panel's top-left corner on a screen whose usable area (without panels and docks) is
// `available`, in Qt's coordinates (y grows downward): centred across, its bottom edge
// `pillBottomGap` above the bottom of the usable area.
QPointF pillOrigin(const QRectF& available, QSizeF panel);
// The same, moved up clear of `keepClear` (the controls a window asks the user to take next)
// when the usual place would cover one, `pillBottomGap` above the highest it would cover; where
// the usable area leaves no room above, the usual place.
QPointF pillOrigin(const QRectF& available, QSizeF panel, const std::vector<QRectF>& keepClear);

// Which screen the pill appears on. While the pill stays visible it keeps the screen it appeared
// on; when it appears it takes the screen under the pointer (remembered, possibly none), and the
// target falls back to the primary screen. `Screen` is a nullable handle (a pointer).
template <typename Screen> struct PillScreenChoice {
    Screen remembered; // the presentation screen after this placement
    Screen target;     // where to place the pill now; null: leave it where it is
};

template <typename Screen>
PillScreenChoice<Screen> choosePillScreen(bool visible, Screen remembered, Screen underPointer,
                                          Screen primary) {
    if (!visible)
        remembered = underPointer;
    Screen target = remembered ? remembered : (underPointer ? underPointer : primary);
    return {remembered, target};
}

} // namespace tolvane::ui
