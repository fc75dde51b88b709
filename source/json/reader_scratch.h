// Storage the reader keeps per thread between parses: its value stack and
// its stack of open containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "json/limits.h"

namespace json {

// Grown by doubling with realloc. A size the address space cannot hold is
// refused before it is reached, as std::bad_alloc like any refused
// allocation.
template <typename T>
struct Scratch {
    T* data = nullptr;
    size_t capacity = 0;  // in elements

    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::free(data); }

    // Twice the room, keeping the contents.
    void grow() {
        if (capacity > SIZE_MAX / sizeof(T) / 2) throw std::bad_alloc();
        const size_t wanted = capacity ? capacity * 2 : limits::kScratchFirstCapacity;
        T* grown = static_cast<T*>(std::realloc(data, wanted * sizeof(T)));
        if (!grown) throw std::bad_alloc();
        data = grown;
        capacity = wanted;
    }
    // Between parses.
    void giveBackIfLarge() {
        if (capacity * sizeof(T) <= limits::kScratchKeptBytes) return;
        std::free(data);
        data = nullptr;
        capacity = 0;
    }
};

}  // namespace json
