#pragma once

#include <functional>

#include "ui/onboarding/tutorial/Scene.h"
#include "ui/onboarding/tutorial/TutorialModel.h"

namespace tolvane::ui {

// One element of a row of cards: either of a fixed width (connectors, key columns) or sharing
// what the fixed ones leave. `height` answers for a width; `build` draws into a given rectangle.
struct DiagramBlock {
    double fixedWidth = -1; // below 0: shares the row's remaining width
    std::function<double(double width)> height;
    std::function<void(Scene& scene, const QRectF& rect)> build;
};

// The building blocks, each measured with the caller's measurer.
DiagramBlock stationCard(const TextMeasurer& m, const QString& symbol, const QString& title, const QString& detail);
DiagramBlock flowConnector();
DiagramBlock permissionCard(const TextMeasurer& m, const QString& symbol, const QString& title, const QString& detail);
DiagramBlock privacyCard(const TextMeasurer& m, const QString& symbol, ToneRef symbolTone, const QString& title,
                         const QString& detail);
DiagramBlock wordCard(const TextMeasurer& m, const QString& label, const QString& value);
// The tile over its caption, as the shortcut diagram stacks them; `widest` bounds a long name.
DiagramBlock keyColumn(const TextMeasurer& m, const QString& key, const QString& caption, double widest);
DiagramBlock audioBars();

inline constexpr std::array<double, 7> audioBarHeights = {12, 24, 34, 20, 30, 17, 10};

// Lays a row at `width`: fixed blocks keep their width, the others share the rest equally,
// each centred vertically on the row. Returns the row's height; draws when `scene` is given.
double layoutRow(const std::vector<DiagramBlock>& blocks, double spacing, const QRectF& rect, Scene* scene);

// The card of one diagram at a width: its scene, height and accessible name.
SceneLayout tutorialDiagramLayout(const TutorialDiagram& diagram, double width, const TextMeasurer& measurer);

// ---- Keyboards (TutorialKeyboards.cpp) ----

struct KeyGeometry {
    QRectF rect;
    KeyboardKey key;
    bool highlighted = false;
};

// The static drawing in the shortcut diagram, placed with its top-left at `origin`.
struct KeyboardPreviewLayout {
    std::vector<KeyGeometry> keys;
    QRectF bounds;
    Scene scene;
    QString accessibleName;
};
KeyboardPreviewLayout keyboardPreviewLayout(const QString& highlightedShortcut, bool fnKeyShown, QPointF origin,
                                            double width, const TextMeasurer& measurer, bool rightAltIsAltGr = false);

struct ShortcutKeyboardInput {
    QString highlightedShortcut;
    bool fnKeyShown = true;
    bool rightAltIsAltGr = false;
    bool isPressed = false;
    bool isProcessing = false;
    // How far the press has come in, 0 (released) to 1 (held).
    double pressProgress = 0;
    double glyphPhase = stillWaveformPhase;
};

struct ShortcutKeyboardLayout {
    std::vector<KeyGeometry> keys;
    QRectF glyphFrame;
    QRectF well;
    double height = 0;
    Scene scene;
    QString accessibleName;
};
ShortcutKeyboardLayout shortcutKeyboardLayout(const ShortcutKeyboardInput& input, double width,
                                              const TextMeasurer& measurer);
// Only the glyph, for a tick that repaints what moves.
Scene shortcutGlyphScene(const QRectF& frame, bool active, bool processing, double phase);

// ---- Voice journey (VoiceJourneyLayout.cpp) ----

struct VoiceJourneyLayout {
    Scene scene;
    double height = 0;
    QRectF moving; // what a tick repaints: the journey row and the progress line
    QString accessibleName;
    VoiceJourneyFrame frame;
};
VoiceJourneyLayout voiceJourneyLayout(const QString& speechModel, const QString& polish, double phase, double width,
                                      const TextMeasurer& measurer);

} // namespace tolvane::ui
