// Bodies of a real document's shape at any size, for frames that receive a
// body of each size.
#pragma once

#include <cstddef>
#include <string>

namespace large {

// At most `bytes` of JSON text made of the document (one JSON value, as
// written): its longest leading part that ends after a complete value or an
// opening bracket, with the containers still open closed. For more bytes than
// the document has, an array of whole copies and such a leading part.
std::string leadingPart(const std::string& document, std::size_t bytes);

}  // namespace large
