// Property checks for the fuzz targets. A broken property aborts, so libFuzzer keeps the
// input as a crash artifact just as it does for a sanitizer report.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                             \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "PROPERTY VIOLATED: %s\n  %s\n  at %s:%d\n", what, #condition, \
                         __FILE__, __LINE__);                                                   \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)
