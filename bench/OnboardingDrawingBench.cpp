// One frame of the onboarding's moving pictures: the layout of the scene and its paint into an
// image, at device pixel ratios 1 and 2, beside a plain fill of the same area in the same run.
// Aim: under a quarter of a 60 Hz frame (4.2 ms) on one core.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "WidgetBench.h"
#include "ui/components/Palette.h"
#include "ui/onboarding/tutorial/ScenePainter.h"
#include "ui/onboarding/tutorial/TutorialLayout.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// The image has size times ratio pixels, but painters on it keep working in logical units: 440 by
// 300 at ratio 2 gives 880 by 600 pixels, still addressed as 440 by 300.
QImage canvasFor(QSizeF size, int ratio) {
    QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

void pressedKeyboard(benchmark::State& state) {
    const int ratio = static_cast<int>(state.range(0));
    const LayoutTextMeasurer measurer;
    ShortcutKeyboardInput in;
    in.highlightedShortcut = QStringLiteral("Control");
    in.isPressed = true;
    in.pressProgress = 1;
    // This first layout only supplies the height of the canvas and is not timed. The loop lays the
    // scene out again for each frame, since layout is part of the measured cost.
    QImage image = canvasFor({440, shortcutKeyboardLayout(in, 440, measurer).height}, ratio);
    double phase = 0;
    for (auto _ : state) {
        in.glyphPhase = phase;
        // The phase runs 0, 0.03 and so on up to about 0.99, then returns to 0, so it stays below
        // 1 and successive frames differ.
        phase = phase >= 0.97 ? 0 : phase + 0.03;
        const auto layout = shortcutKeyboardLayout(in, 440, measurer);
        QPainter painter(&image);
        paintScene(painter, layout.scene, AppearanceVariant::light);
    }
}

void voiceJourney(benchmark::State& state) {
    const int ratio = static_cast<int>(state.range(0));
    const LayoutTextMeasurer measurer;
    QImage image = canvasFor({790, voiceJourneyLayout(QStringLiteral("Speech model"), QStringLiteral("Refine"), 0, 790, measurer).height}, ratio);
    double phase = 0;
    for (auto _ : state) {
        // The phase moves on before the layout, so the first timed frame is at 0.005, while the
        // canvas height above was taken at phase 0.
        phase = phase >= 0.995 ? 0 : phase + 0.005;
        const auto layout = voiceJourneyLayout(QStringLiteral("Speech model"), QStringLiteral("Refine"), phase, 790,
                                               measurer);
        QPainter painter(&image);
        paintScene(painter, layout.scene, AppearanceVariant::light);
    }
}

// The first argument is the pixel ratio and the second the logical width; the height is fixed at
// 300.
void plainFill(benchmark::State& state) {
    const int ratio = static_cast<int>(state.range(0));
    const double width = static_cast<double>(state.range(1));
    QImage image = canvasFor({width, 300}, ratio);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(QRectF(0, 0, width, 300), Qt::white);
    }
}

} // namespace

BENCHMARK(pressedKeyboard)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(voiceJourney)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
// The widths 440 and 790 are those of the keyboard and the journey, each at both ratios, so each
// scene has a fill of its own width to compare with.
BENCHMARK(plainFill)->Args({1, 440})->Args({2, 440})->Args({1, 790})->Args({2, 790})->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return tolvane::bench::runWidgetBenchmarks(argc, argv);
}
