// The recording pill in each of its looks, over the desktop's background colour so its shadow
// and border can be judged: recording with a voice and in silence, working, warning, a failure
// with its message and the fallback engine.
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/AppModel.h"
#include "dictation/DictationController.h"
#include "screens/ScreenCatalog.h"
#include "ui/components/Palette.h"
#include "ui/shell/RecordingPillView.h"

namespace tolvane::screens {

namespace {

// A patch of window background with the pill in its middle.
class Backdrop final : public QWidget {
public:
    Backdrop() { setFixedSize(160, 86); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ui::Palette::canvas().current());
    }
};

ScreenCase pillCase(std::string name, DictationState state, double level) {
    return {std::move(name),
            [state, level](ScreenHost& host) -> std::unique_ptr<QWidget> {
                auto backdrop = std::make_unique<Backdrop>();
                auto* pill = new ui::RecordingPillView(
                    host.model().dictation(), [] { return 412.35; }, [level] { return level; });
                pill->setParent(backdrop.get(), Qt::Widget);
                pill->move(30, 20);
                pill->setState(state);
                // A failure's message widens the pill.
                backdrop->setFixedSize(std::max(160, pill->width() + 60), std::max(86, pill->height() + 40));
                return backdrop;
            },
            true,
            {}};
}

ScreenCase notInField() {
    ScreenCase made = pillCase("paste-yourself", DictationState::idle(), 0.0);
    made.build = [inner = made.build](ScreenHost& host) {
        std::unique_ptr<QWidget> backdrop = inner(host);
        auto* pill = backdrop->findChild<ui::RecordingPillView*>();
        pill->setNote(QStringLiteral("Press Ctrl+V to paste. Your text is also in History."),
                      ui::PillNote::notInField);
        backdrop->setFixedSize(std::max(160, pill->width() + 60), std::max(86, pill->height() + 40));
        return backdrop;
    };
    return made;
}

std::vector<ScreenCase> pillScreens() {
    return {
        pillCase("recording", DictationState::listening(), 0.12),
        pillCase("recording-quiet", DictationState::listening(), 0.0),
        pillCase("recording-low", DictationState::listening(), 0.004),
        pillCase("working", DictationState::cleaning(), 0.12),
        pillCase("warning", DictationState::canceled(), 0.0),
        pillCase("error", DictationState::failed("The microphone stopped."), 0.0),
        pillCase("refused", DictationState::failed("No editable text field is focused."), 0.0),
        // Where the field cannot be written (a Wayland window), the text waits on the clipboard.
        notInField(),
        // Whisper chosen, PocketSphinx writing: the engine that takes the words is named.
        pillCase("fallback", DictationState::fallback("PocketSphinx"), 0.12),
    };
}

} // namespace

static const bool pillScreensRegistered = registerScreens("pill", pillScreens);

} // namespace tolvane::screens
