#pragma once

// What the benchmarks of the real windows share: the application they run in (Qt's offscreen
// platform unless the caller names another, e.g.
//   scripts/with-desktop env QT_QPA_PLATFORM=xcb build/rel/bench/bench_idle),
// a frame painted the way the window system would ask for it, the bare widget every first paint
// is set beside, and the calendar the pages read their days in.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QSize>
#include <QWidget>

#include <memory>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace tolvane::bench {

// Renders `widget` into an image of its size, as one frame on screen.
inline void paintFrame(QWidget& widget) {
    QImage frame(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
}

// A plain QWidget of `size` built, shown and painted: what any page's first paint costs at least.
inline void firstPaintOfABareWidget(benchmark::State& state, QSize size) {
    for (auto _ : state) {
        QWidget widget;
        widget.resize(size);
        widget.show();
        paintFrame(widget);
    }
}

// A Gregorian calendar in New York for en_US, so the day sections do not follow the machine's zone.
inline std::unique_ptr<icu::Calendar> newYorkCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    return std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone("America/New_York"),
                                                    icu::Locale("en_US"), status);
}

// The body of main(): the widgets' application, then the benchmarks the command line selects.
inline int runWidgetBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tolvane::bench
