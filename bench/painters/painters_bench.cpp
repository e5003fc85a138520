// Cost of one frame of the emblem at the home connect button's 80 px, per state, drawn into an
// image as a widget's backing store would be.
//   bench_painters [benchmark flags]

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/core/ui/bird_emblem_painter.h"

namespace {

using zavro::ui::BirdEmblemPainter;
using zavro::ui::BirdVisualState;

void BM_EmblemFrame80(benchmark::State& state) {
    const auto visual = static_cast<BirdVisualState>(state.range(0));
    QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
    double phase = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        BirdEmblemPainter(visual, phase).paint(painter, QSizeF(80, 80));
        painter.end();
        phase = phase + 0.016 >= 1 ? 0 : phase + 0.016;
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(zavro::ui::birdVisualStateText(visual).toStdString());
}
BENCHMARK(BM_EmblemFrame80)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
