// A harness's invariant: a broken one ends the process, which libFuzzer keeps
// as a finding and the replay test reports as a failure.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZT_FUZZ_CHECK(condition)                                                                                       \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition);                     \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
