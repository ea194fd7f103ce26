// The main of the benchmarks whose work draws text (the caption stamp): Qt's fonts need a GUI
// application, and the offscreen platform needs no display. The window face stands in as the
// program itself substitutes it.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    QFont::insertSubstitution(QString::fromUtf8("ＭＳ Ｐゴシック"), "IPAPGothic");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
