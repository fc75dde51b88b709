// The paths a script can give to reach every value of a body, read with the
// plain form of the plugin's reader linked into the executable: the root
// (the empty path), each member by its key and each element by its index,
// each array's "size" query. The last of repeated keys stands for them all.
#pragma once

#include <string>
#include <vector>

namespace twin {

// None when the body does not parse.
std::vector<std::string> documentPaths(const std::string& body);

}  // namespace twin
