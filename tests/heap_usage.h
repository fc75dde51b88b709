// Bytes the process has allocated and not freed, plugin and host together,
// for tests that bound the memory a body costs or check that the heap stops
// growing. Under AddressSanitizer the allocator is the sanitizer's, whose
// mallinfo reports nothing, so the sanitizer is asked instead.
#pragma once

#include <cstddef>

#include "address_sanitizer.h"

#if VELMORA_ADDRESS_SANITIZER
extern "C" size_t __sanitizer_get_current_allocated_bytes();
inline size_t heapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
inline size_t heapInUse() {
    // Large blocks are mapped and count apart from the arenas.
#if __GLIBC_PREREQ(2, 33)
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#else
    const struct mallinfo m = mallinfo();  // int fields: read as unsigned past 2 GiB
    return size_t(unsigned(m.uordblks)) + size_t(unsigned(m.hblkhd));
#endif
}
#endif
