#pragma once
// What the fuzz targets share: the input bytes as a text, and an invariant check that stops the
// run with the failed condition (so libFuzzer keeps the input), in every build type.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavrin::fuzz {

// UTF-8, so that seed files stay readable; malformed bytes become U+FFFD.
inline QString TextOf(const std::uint8_t *data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

[[noreturn]] inline void Fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
    std::abort();
}

} // namespace tavrin::fuzz

#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) \
            ::tavrin::fuzz::Fail(#condition, __FILE__, __LINE__); \
    } while (false)
