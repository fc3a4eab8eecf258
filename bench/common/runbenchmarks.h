#pragma once
// Registers the benchmarks that time themselves and runs them with the command line's options,
// as every benchmark program's main ends.

#include <QByteArray>
#include <benchmark/benchmark.h>

namespace tavrin::bench {

// A benchmark that sets its own time (the paired steps), reported in milliseconds.
template<typename F, typename... A>
benchmark::internal::Benchmark *RegisterTimed(const QByteArray &name, F f, A... args)
{
    return benchmark::RegisterBenchmark(name.constData(), f, args...)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

inline int RunBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tavrin::bench
