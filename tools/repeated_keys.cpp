#include "repeated_keys.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tool {

void markRepeatedKeys(const json::Value& object, std::vector<std::uint8_t>& marks) {
    const std::uint32_t count = object.memberCount();
    const json::Member* members = object.members();
    marks.assign(count, kOnlyKey);
    // Sorted by their bytes, members of one key lie together, in member
    // order: no set of keys, however chosen, costs more than n log n compares.
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    auto less = [members](std::uint32_t a, std::uint32_t b) {
        const json::Value& x = members[a].key;
        const json::Value& y = members[b].key;
        const std::uint32_t n = std::min(x.stringLength(), y.stringLength());
        const int c = std::memcmp(x.stringData(), y.stringData(), n);
        if (c != 0) return c < 0;
        if (x.stringLength() != y.stringLength()) return x.stringLength() < y.stringLength();
        return a < b;
    };
    std::sort(order.begin(), order.end(), less);
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        const json::Value& x = members[order[i]].key;
        const json::Value& y = members[order[i + 1]].key;
        if (!y.stringEquals(x.stringData(), x.stringLength())) continue;
        marks[order[i]] = kHiddenKey;
        marks[order[i + 1]] = kLastOfKeys;
    }
}

}  // namespace tool
