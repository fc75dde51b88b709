// Finding one value inside a document by a dotted path of keys and indexes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/document.h"
#if VELMORA_FAST_LAST_WALK
#include "json/walk_memory.h"
#endif

namespace json {

// Where a walk ended, and what stopped it when a segment met an array it
// cannot index.
struct PathEnd {
    enum class Fault {
        None,
        NotAnIndex,       // int32FromText refuses the segment
        IndexOutOfRange,  // arraySize is the array's element count
    };
    Value* value = nullptr;  // the value reached, or null
    int32_t size = -1;       // the array's element count when the walk ended at its "size"
    Fault fault = Fault::None;
    const char* segment = nullptr;  // the segment at fault, inside the path
    size_t segmentLength = 0;
    uint32_t arraySize = 0;
};

// Walks path (NUL-terminated) from the document's root; the empty path is the
// root. With createIfNotExists a missing key is added with a null value, and
// a null met on the way becomes an empty object, so nested keys can be
// written in one go. Throws std::bad_alloc when a key or an index cannot be
// made.
PathEnd walkPath(const char* path, bool createIfNotExists, Document& doc);

#if VELMORA_FAST_LAST_WALK
// The same walk for a read (createIfNotExists false), started from what
// memory kept of the last read's walk where this path shares its first
// segments and doc has not changed since; memory then keeps this walk.
PathEnd readPath(const char* path, Document& doc, WalkMemory& memory);
#endif

}  // namespace json
