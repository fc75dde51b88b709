// Which members of an object a repeated key hides. The plugin's reader keeps
// every member of an object in document order, repeated keys included, and
// a lookup finds the last of them: the earlier ones no path reaches.
#pragma once

#include <cstdint>
#include <vector>

#include "json/json_value.h"

namespace tool {

enum RepeatMark : std::uint8_t {
    kOnlyKey = 0,      // no other member has its key
    kHiddenKey = 1,    // a later member has the same key
    kLastOfKeys = 2,   // the member read, whose key came before
};

// One mark per member of `object`, in member order.
void markRepeatedKeys(const json::Value& object, std::vector<std::uint8_t>& marks);

}  // namespace tool
