// The lenient JSON reader: one pass over the bytes, an explicit stack instead
// of recursion, values built straight into the document's arena.
#pragma once

#include <cstddef>
#include <string>

#include "json/json_value.h"

namespace json {

// Reads the whole text into doc's root. On failure returns false with a
// message that ends in the line and column where reading stopped; doc is
// then left for the caller to discard. Memory running out is such a failure
// too, with a message of its own; any other exception leaves to the caller.
bool readDocument(const char* text, size_t length, Document& doc, std::string& error);

}  // namespace json
