#pragma once

#include <array>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "base/Clock.h"

// The values behind the onboarding's explanatory pictures: what each diagram says, which key the
// drawn keyboard lights, and where the voice journey stands at a moment. QtCore only, so the
// rules run without a window.
namespace tolvane::ui {

enum class TutorialDiagramKind { voicePath, permissions, shortcut, polish, models, history, privacy };

inline constexpr std::array<TutorialDiagramKind, 7> allTutorialDiagramKinds = {
    TutorialDiagramKind::voicePath, TutorialDiagramKind::permissions, TutorialDiagramKind::shortcut,
    TutorialDiagramKind::polish,    TutorialDiagramKind::models,      TutorialDiagramKind::history,
    TutorialDiagramKind::privacy,
};

struct TutorialDiagram {
    TutorialDiagramKind kind = TutorialDiagramKind::voicePath;
    QString shortcut;
    QString speechModel;
    QString polish;
    // Whether the keyboard drawing has a laptop's Fn key (never lit: no lane uses it).
    bool fnKeyShown = true;
    // Whether the user's layout makes Right Alt its AltGr key: the key is then labelled so.
    bool rightAltIsAltGr = false;
    // The polish ladder: why this copy does not run the levels that rewrite (they are drawn
    // greyed under it); empty where it runs them.
    QString rewritingNote = QString();

    bool operator==(const TutorialDiagram&) const = default;
};

// What a screen reader hears for the whole diagram: its own label for the voice path and the
// shortcut, otherwise the diagram's texts in reading order joined by ", ".
QString tutorialDiagramAccessibleName(const TutorialDiagram& diagram);

// One rung of the editing-strength ladder.
struct StrengthRung {
    QString label;
    QString sample;
};
const std::array<StrengthRung, 4>& strengthLadder();
// The rungs an AI Cleanup model writes: "Refine" and "Ultra".
bool strengthRungRewrites(const StrengthRung& rung);
// Exact, case-sensitive comparison: only "Refine" and "Ultra" tint a rung.
bool strengthRungTinted(const StrengthRung& rung, const QString& polish);

// ---- The drawn keyboard ----

// A key has what it shows and the text the highlight test looks for in the shortcut's label; an
// empty match text never lights.
struct KeyboardKey {
    QString caption;
    QString match;

    bool isSpace() const { return match == QStringLiteral("space"); }
    bool operator==(const KeyboardKey&) const = default;
};
using KeyboardRows = std::vector<std::vector<KeyboardKey>>;

// The key a shortcut name designates ("Right Ctrl" → "right ctrl"); the Mac names an earlier
// build stored read as the same keys ("Fn / Globe" → "right ctrl").
QString shortcutKeyLabel(const QString& shortcutName);
// Three letter rows and a PC bottom row: ctrl, fn (when shown), super, alt, space, the right
// alt (labelled "alt gr" where the user's layout makes it AltGr), ctrl; the lane keys are the
// left ctrl, the right alt and the right ctrl.
KeyboardRows keyboardRows(bool fnKeyShown, bool rightAltIsAltGr = false);
bool isKeyHighlighted(const KeyboardKey& key, const QString& highlightedShortcut);

enum class ShortcutCardState { idle, pressed, processing };
// Pressed wins over processing.
ShortcutCardState shortcutCardState(bool isPressed, bool isProcessing);

// A colour by its palette token name, with an opacity; resolved when painting.
struct ToneRef {
    const char* token = "";
    double opacity = 1.0;
    bool operator==(const ToneRef& other) const;
};

struct ShortcutStatus {
    QString title;
    QString subtitle;
    ToneRef keyNameColor;
    ToneRef outlineColor;
    double outlineWidth = 1;
};
ShortcutStatus shortcutStatus(ShortcutCardState state);

QString keyboardAccessibleName(const QString& highlightedShortcut, ShortcutCardState state);
QString keyboardPreviewAccessibleName(const QString& highlightedShortcut);

// The level glyph beside the status: nine bars, moving only while the key is held.
inline constexpr double waveformCycleSeconds = 1.4;
inline constexpr double stillWaveformPhase = 0.5;
double waveformPhase(Date now);
std::array<double, 9> waveformBarHeights(bool active, double phase);
ToneRef waveformColor(bool active, bool processing);

// ---- The voice journey ----

inline constexpr double voiceJourneyCycleSeconds = 7.2;
inline constexpr double stillVoiceJourneyPhase = 0.72;
// How long the stage label takes to cross over to the next one.
inline constexpr double stageLabelCrossfadeSeconds = 0.2;

// Position in the loop, 0 up to 1, counted from 1 January 2001; a clock before that still gives
// a phase in range.
double voiceJourneyPhase(Date now);

struct VoiceJourneyFrame {
    double phase = 0;
    double spokenOpacity = 1;
    double writtenOpacity = 0.16;
    double writtenOffset = 0;
    QString label;
    // The label being replaced and how far the new one has come in (1: the crossfade is over).
    QString previousLabel;
    double labelBlend = 1;
    std::array<double, 11> bars{};
    double fillWidth = 0;
    double dotX = 0;

    static VoiceJourneyFrame at(double phase, double progressWidth);
};

QString voiceJourneyAccessibleName(const QString& speechModel, const QString& polish);
// The written line of the journey and its caption, as the named polish level writes the spoken one.
std::pair<QString, QString> voiceJourneyWritten(const QString& polish);
QString voiceJourneyFooterModels(const QString& speechModel, const QString& polish);

// A number forced into [0, 1), NaN to 0, so a damaged clock never draws outside the card.
double boundedPhase(double phase);

} // namespace tolvane::ui
