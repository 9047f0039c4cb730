// The onboarding's explanatory pictures: every diagram kind with typical, very long and empty
// names, the practice keyboard in each state and lane, and the voice journey at four moments.

#include <QPalette>
#include <QTest>

#include "screens/ScreenCatalog.h"
#include "ui/components/Palette.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/tutorial/TutorialWidgets.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;

// The picture on the canvas colour, at exactly `width` and the height it asks for.
std::unique_ptr<QWidget> framed(QWidget* content, int width) {
    // The pointer starts null and is filled in by canvasPage, so it may be used only after that
    // call. Adding the content to the page's layout makes the page its parent, and the returned
    // unique_ptr then frees both.
    QVBoxLayout* layout = nullptr;
    auto page = canvasPage(layout, QMargins(20, 20, 20, 20), 0);
    // The width is chosen first and the height derived from it, because wrapped text needs more
    // height on a narrower picture. Fixing both keeps the layout from stretching the picture to
    // hide text that does not fit.
    content->setFixedSize(width, content->heightForWidth(width));
    layout->addWidget(content);
    // The extra 40 is the 20 pixel margin on both sides, so a 440 wide picture gives a page 480
    // wide. Change it together with the margins above, or the picture no longer fills its page
    // exactly.
    page->setFixedSize(width + 40, content->height() + 40);
    return page;
}

// Runs as a prepare step, once the widget exists. It keeps the host's dark or light choice and
// sets the other two theme values itself; the theme is one shared instance, so the widget is asked
// to repaint with the new colours.
void highContrast(QWidget& widget, ScreenHost& host) {
    Theme::instance().apply({host.setting().dark, true, false});
    widget.update();
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. A value without a case gets the empty string, and its screens would be called
// "diagram--typical-440" whichever kind they show.
const char* kindName(TutorialDiagramKind kind) {
    switch (kind) {
    case TutorialDiagramKind::voicePath: return "voice-path";
    case TutorialDiagramKind::permissions: return "permissions";
    case TutorialDiagramKind::shortcut: return "shortcut";
    case TutorialDiagramKind::polish: return "polish";
    case TutorialDiagramKind::models: return "models";
    case TutorialDiagramKind::history: return "history";
    case TutorialDiagramKind::privacy: return "privacy";
    }
    return "";
}

// The name is put together from everything that varies, so that cases stay apart: the polish kind
// with variant "ultra" at 440 becomes "diagram-polish-ultra-440", and a contrast picture ends in
// "-contrast". Two calls with the same kind, variant, width and contrast would collide.
ScreenCase diagramCase(TutorialDiagram diagram, std::string variant, int width, bool contrast = false) {
    std::string name = std::string("diagram-") + kindName(diagram.kind) + "-" + variant + "-" + std::to_string(width) +
                       (contrast ? "-contrast" : "");
    // The diagram is captured by value because the picture is built later, when the temporaries it
    // was made from are gone. Without contrast the prepare function is empty.
    return {std::move(name),
            [diagram, width](ScreenHost&) { return framed(new TutorialDiagramView(diagram), width); }, true,
            contrast ? std::function<void(QWidget&, ScreenHost&)>(highContrast) : nullptr};
}

// A clock set to one moment of the journey's cycle: 0.5 lies half of voiceJourneyCycleSeconds
// after a fixed base. Nothing here moves it on, so an animated widget shows the same moment in
// each run.
std::shared_ptr<ManualWallClock> clockAtPhase(double phase) {
    const double seconds = 978307200.0 + phase * voiceJourneyCycleSeconds;
    // The sum is a double, so it is cast explicitly to the clock's own tick, which cuts off any
    // smaller fraction.
    return std::make_shared<ManualWallClock>(
        Date{} + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

ScreenCase keyboardCase(std::string name, QString shortcut, bool fn, bool pressed, bool processing, int width,
                        bool contrast = false) {
    // Width and contrast become part of the name here, so callers may reuse one base name for
    // several sizes.
    return {std::move(name) + "-" + std::to_string(width) + (contrast ? "-contrast" : ""),
            [=](ScreenHost&) {
                // Each keyboard gets the same phase, 0.3, so that anything it draws by the clock
                // matches from picture to picture.
                auto* keyboard = new InteractiveShortcutKeyboard(nullptr, clockAtPhase(0.3));
                keyboard->setHighlightedShortcut(shortcut);
                keyboard->setFnKeyShown(fn);
                keyboard->setProcessing(processing);
                keyboard->setPressed(pressed);
                return framed(keyboard, width);
            },
            true,
            [contrast](QWidget& widget, ScreenHost& host) {
                // Waits until the key has finished moving, so the picture shows it at rest. The
                // wait ends at once when nothing is animating, and after two seconds the picture
                // is taken anyway, which is why the result is dropped.
                if (auto* keyboard = widget.findChild<InteractiveShortcutKeyboard*>())
                    (void)QTest::qWaitFor([keyboard] { return !keyboard->isPressAnimating(); }, 2000);
                if (contrast)
                    highContrast(widget, host);
            }};
}

ScreenCase journeyCase(double phase, int width, QString speech = QStringLiteral("Speech model"),
                       QString polish = QStringLiteral("Refine"), std::string suffix = {}) {
    // The cast cuts instead of rounding. The phases used here come out whole (0.72 gives 72), but
    // 0.29 times 100 falls just below 29 in binary and would be named 28.
    const std::string name = "voice-journey-" + std::to_string(static_cast<int>(phase * 100)) + "-" +
                             std::to_string(width) + suffix;
    return {name,
            [=](ScreenHost&) {
                return framed(new VoiceJourneyAnimation(speech, polish, nullptr, clockAtPhase(phase)), width);
            },
            true,
            {}};
}

std::vector<ScreenCase> tutorialScreens() {
    std::vector<ScreenCase> cases;
    // 33 characters repeated 12 times make 396, far more than one line of either width can hold.
    const QString longName = QString(QStringLiteral("Extraordinarily long engine name ")).repeated(12);
    // Each kind gets five pictures: typical at both widths, long and empty at the narrow one, and
    // typical again at 790 in high contrast.
    for (auto kind : allTutorialDiagramKinds) {
        const QString shortcut = QStringLiteral("Right Alt");
        for (int width : {440, 790})
            cases.push_back(diagramCase({kind, shortcut, QStringLiteral("Speech model"), QStringLiteral("Refine")},
                                        "typical", width));
        cases.push_back(diagramCase({kind, longName, longName, longName}, "long", 440));
        cases.push_back(diagramCase({kind, {}, {}, {}}, "empty", 440));
        cases.push_back(
            diagramCase({kind, shortcut, QStringLiteral("Speech model"), QStringLiteral("Refine")}, "typical", 790,
                        true));
    }
    // The fifth field is given only here; the other diagrams leave it at its default.
    cases.push_back(diagramCase({TutorialDiagramKind::shortcut, QStringLiteral("Right Ctrl"), {}, {}, false},
                                "fn-hidden", 440));
    cases.push_back(diagramCase({TutorialDiagramKind::polish, {}, {}, QStringLiteral("Ultra")}, "ultra", 440));
    for (int width : {440, 790}) {
        cases.push_back(
            keyboardCase("keyboard-control-idle", QStringLiteral("Left Ctrl"), true, false, false, width));
        cases.push_back(
            keyboardCase("keyboard-control-pressed", QStringLiteral("Left Ctrl"), true, true, false, width));
    }
    // Each std::pair deduces const char* for its name, so names of different lengths still share
    // the one type a braced list needs. It is also why "keyboard-" is made a std::string before
    // the lane is added.
    for (const auto& [lane, label] : {std::pair{"right-ctrl", QStringLiteral("Right Ctrl")},
                                      std::pair{"left-ctrl", QStringLiteral("Left Ctrl")},
                                      std::pair{"right-alt", QStringLiteral("Right Alt")}}) {
        cases.push_back(keyboardCase(std::string("keyboard-") + lane + "-pressed", label, true, true, false, 440));
        cases.push_back(
            keyboardCase(std::string("keyboard-") + lane + "-processing", label, true, false, true, 440));
    }
    cases.push_back(
        keyboardCase("keyboard-fn-hidden-idle", QStringLiteral("Right Ctrl"), false, false, false, 440));
    // Same base name and width as a picture from the loop above; only the "-contrast" ending keeps
    // the two apart.
    cases.push_back(
        keyboardCase("keyboard-control-pressed", QStringLiteral("Left Ctrl"), true, true, false, 440, true));
    for (int width : {440, 790})
        for (double phase : {0.0, 0.5, 0.72, 0.95})
            cases.push_back(journeyCase(phase, width));
    // Empty engine and polish names at a moment already pictured with names. Without the suffix
    // both would be called "voice-journey-72-440".
    cases.push_back(journeyCase(0.72, 440, {}, {}, "-empty"));
    return cases;
}

// Registration is a side effect of initialising this constant, before any code that lists the
// screens from main. The function itself is passed, not the cases it returns.
const bool tutorialScreensRegistered = registerScreens("tutorial", tutorialScreens);

} // namespace
} // namespace tolvane::screens
