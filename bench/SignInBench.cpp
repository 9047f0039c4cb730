// One frame of the sign-in screen's word river (band, both streams, nib, fade) into an image
// at device pixel ratios 1 and 2, beside its 253 characters drawn unrotated in the same run.
// Aim at ratio 2: a frame within 2 ms, and no more than 15 times the flat text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "WidgetBench.h"
#include "ui/settings/WordRiver.h"

using namespace tolvane::ui;

namespace {

QImage canvasFor(QSize size, int ratio) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

void riverFrame(benchmark::State& state) {
    const int ratio = static_cast<int>(state.range(0));
    const WordRiver& river = WordRiver::shared();
    QImage image = canvasFor({460, 190}, ratio);
    double t = 1000;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        river.paint(painter, QSizeF(1240, 190), 460, t);
        t += 1.0 / 30;
    }
}

void flatCharacters(benchmark::State& state) {
    const int ratio = static_cast<int>(state.range(0));
    const WordRiver& river = WordRiver::shared();
    QImage image = canvasFor({1200, 80}, ratio);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        river.paintFlat(painter);
    }
}

} // namespace

BENCHMARK(riverFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(flatCharacters)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return tolvane::bench::runWidgetBenchmarks(argc, argv);
}
