// The lenient JSON reader: one pass over the bytes, an explicit stack instead
// of recursion, values built straight into the document's arena.
#pragma once

#include <cstddef>
#include <string>

#include "json/document.h"

namespace json {

// Reads the whole text into doc's root. On failure returns false with a
// message: a syntax or number error ends in the line and column where
// reading stopped, running out of memory says only that. doc is then left
// for the caller to discard, and frees whatever the reader gave it. Any
// other exception leaves to the caller.
bool readDocument(const char* text, size_t length, Document& doc, std::string& error);

}  // namespace json
