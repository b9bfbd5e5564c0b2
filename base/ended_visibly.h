// Makes the use of an object after it has ended a report, not a silent write:
// under AddressSanitizer an object that derives from ended_visibly<T> has its
// bytes poisoned once its last member has ended, and unpoisoned before its
// first member begins. Records that another thread writes derive from it, so
// that a thread which outlives its record is caught where it writes.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ZT461K_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZT461K_ASAN 1
#endif
#endif

#ifdef ZT461K_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zt461k {

template <typename T> class ended_visibly {
protected:
    ended_visibly() noexcept { mark(false); }
    ended_visibly(const ended_visibly&) noexcept { mark(false); }
    ended_visibly& operator=(const ended_visibly&) noexcept = default;
    ~ended_visibly() { mark(true); }

private:
    void mark([[maybe_unused]] bool ended) noexcept
    {
#ifdef ZT461K_ASAN
        if (ended)
            __asan_poison_memory_region(this, sizeof(T));
        else
            __asan_unpoison_memory_region(this, sizeof(T));
#endif
    }
};

} // namespace zt461k
