// Bytes the process has allocated and not freed, for tests that bound the
// memory a body costs or check that the heap stops growing. Under
// AddressSanitizer the allocator is the sanitizer's, so it is asked instead.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
inline size_t heapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
inline size_t heapInUse() {
#if __GLIBC_PREREQ(2, 33)
    const struct mallinfo2 m = mallinfo2();
#else
    const struct mallinfo m = mallinfo();
#endif
    // Large blocks are mapped and count apart from the arenas.
    return size_t(m.uordblks) + size_t(m.hblkhd);
}
#endif
