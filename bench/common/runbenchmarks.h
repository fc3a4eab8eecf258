#pragma once
// Runs the registered benchmarks with the command line's options, as every benchmark program's
// main ends.

#include <benchmark/benchmark.h>

namespace tavrin::bench {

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
