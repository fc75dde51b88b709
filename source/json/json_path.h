// Finding one value inside a document by a dotted path of keys and indexes.
#pragma once

#include <cstdint>

#include "json/document.h"

namespace json {

// Walks the path in script argument 1 of the running script call from the
// document's root (a null path is the empty one). Returns the value reached,
// or null.
// sizeOut is -1 unless the walk ended at "size" on an array, which gives that
// array's element count instead of a value. With createIfNotExists a missing
// key is added with a null value, and a null met on the way becomes an empty
// object, so nested keys can be written in one go. Bad array indexes are
// reported on the console.
Value* jsonGet(bool createIfNotExists, Document& doc, int32_t& sizeOut);

}  // namespace json
