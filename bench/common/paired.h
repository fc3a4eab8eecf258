#pragma once
// Ours and the floor timed by turns within one benchmark, each iteration running both (in
// alternating order), so that a busy machine slows both alike. Reports their means per
// iteration as the counters ours_ms and floor_ms; the benchmark's own time is ours.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace tavrin::bench {

class Paired
{
public:
    explicit Paired(benchmark::State &state)
        : m_state(state)
    { }
    Paired(const Paired &) = delete;
    Paired &operator=(const Paired &) = delete;
    ~Paired()
    {
        using benchmark::Counter;
        m_state.counters["ours_ms"] = Counter(m_ours * 1e3, Counter::kAvgIterations);
        m_state.counters["floor_ms"] = Counter(m_floor * 1e3, Counter::kAvgIterations);
    }

    // A timed step with untimed preparation before it and clean-up after it. A step that times
    // itself leaves timed empty and returns its seconds from measured.
    struct Step
    {
        std::function<void()> before;
        std::function<void()> timed;
        std::function<void()> after;
        std::function<double()> measured = {};
    };

    // One iteration: each step runs once; the order changes every iteration.
    void iteration(const Step &ours, const Step &floor)
    {
        double oursSeconds = 0;
        if (m_flip) {
            m_floor += Run(floor);
            oursSeconds = Run(ours);
        } else {
            oursSeconds = Run(ours);
            m_floor += Run(floor);
        }
        m_ours += oursSeconds;
        m_flip = !m_flip;
        m_state.SetIterationTime(oursSeconds);
    }

    // Wall-clock seconds of one call.
    static double Time(const std::function<void()> &f)
    {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    static double Run(const Step &step)
    {
        if (step.before)
            step.before();
        const double seconds = step.measured ? step.measured() : Time(step.timed);
        if (step.after)
            step.after();
        return seconds;
    }

    benchmark::State &m_state;
    double m_ours = 0;
    double m_floor = 0;
    bool m_flip = false;
};

} // namespace tavrin::bench
