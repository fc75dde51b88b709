// Finding one value inside a document by a dotted path of keys and indexes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/json_value.h"

namespace json {

// Walks path from the document's root. Returns the value reached, or null.
// sizeOut is -1 unless the walk ended at "size" on an array, which gives that
// array's element count instead of a value. With createIfNotExists a missing
// key is added with a null value, and a null met on the way becomes an empty
// object, so nested keys can be written in one go. Bad array indexes are
// reported on the console.
Value* resolvePath(const char* path, size_t length, bool createIfNotExists, Document& doc, int32_t& sizeOut);

// resolvePath on the path in script argument 1 of the running script call.
Value* jsonGet(bool createIfNotExists, Document& doc, int32_t& sizeOut);

}  // namespace json
