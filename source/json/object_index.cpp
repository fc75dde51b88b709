// The hash index of a large object: chained buckets, and a balanced tree in
// place of any chain that grows long, so that no set of keys, however chosen,
// costs more than a logarithmic walk per lookup or insert.
#include <cstring>
#include <new>

#include "json/json_value.h"
#include "json/key_hash.h"

namespace json {

// One heap block: this header, heads[bucketMask + 1], then links[capacity + 1].
// A node is a member position + 1, so that 0 is no node; arrays indexed by
// node keep a slot 0, and the height of no node is 0. A head is 0 for an
// empty bucket, else its first node, with kTreeRoot set when the bucket holds
// a tree. links[] chains a bucket's nodes; in a tree it holds the left child,
// and right[], order[] and height[] the rest, in a second heap block made
// when the first chain grows long.
struct KeyIndex {
    uint32_t bucketMask;
    uint32_t capacity;
    uint32_t* right;  // null while no bucket is a tree

    uint32_t* heads() { return reinterpret_cast<uint32_t*>(this + 1); }
    uint32_t* links() { return heads() + bucketMask + 1; }
    uint32_t* orders() { return right + capacity + 1; }
    uint8_t* heights() { return reinterpret_cast<uint8_t*>(orders() + capacity + 1); }
};

namespace {

constexpr uint32_t kTreeRoot = 0x80000000u;
// Chains this long are still cheaper to walk than a tree.
constexpr uint32_t kChainLimit = 16;
// Objects hold fewer than 2^28 members (each takes 32 bytes of a 32-bit
// address space), so a tree is at most 1.44 * 28 levels deep.
constexpr uint32_t kMaxMembers = 1u << 28;
constexpr int kMaxDepth = 64;

// Ties of the tree order are broken by the key bytes, then the length.
int compareKeys(const char* text, uint32_t length, const Value& key) {
    const uint32_t keyLength = key.stringLength();
    const int order = std::memcmp(text, key.stringData(), length < keyLength ? length : keyLength);
    if (order) return order;
    return length < keyLength ? -1 : (length > keyLength ? 1 : 0);
}

// An AVL tree over the index's node arrays.
struct Tree {
    uint32_t* left;
    uint32_t* right;
    uint32_t* order;
    uint8_t* height;

    void update(uint32_t n) {
        const uint8_t l = height[left[n]], r = height[right[n]];
        height[n] = static_cast<uint8_t>(1 + (l > r ? l : r));
    }
    uint32_t rotateRight(uint32_t n) {
        const uint32_t l = left[n];
        left[n] = right[l];
        right[l] = n;
        update(n);
        update(l);
        return l;
    }
    uint32_t rotateLeft(uint32_t n) {
        const uint32_t r = right[n];
        right[n] = left[r];
        left[r] = n;
        update(n);
        update(r);
        return r;
    }
    // The subtree at n with its balance restored after one insert below it.
    uint32_t balance(uint32_t n) {
        update(n);
        const int tilt = int(height[left[n]]) - int(height[right[n]]);
        if (tilt > 1) {
            if (height[left[left[n]]] < height[right[left[n]]]) left[n] = rotateLeft(left[n]);
            return rotateRight(n);
        }
        if (tilt < -1) {
            if (height[right[right[n]]] < height[left[right[n]]]) right[n] = rotateRight(right[n]);
            return rotateLeft(n);
        }
        return n;
    }

    // Returns the new root. A node of an equal key is replaced by the new
    // one, so the later of repeated keys is the one found.
    uint32_t insert(const Member* members, uint32_t root, uint32_t node) {
        const Value& key = members[node - 1].key;
        const char* text = key.stringData();
        const uint32_t length = key.stringLength();
        const uint32_t sought = order[node] = treeHash(text, length);
        uint32_t* path[kMaxDepth];  // the links that lead to the new node
        int depth = 0;
        uint32_t* link = &root;
        while (*link) {
            const uint32_t n = *link;
            const int side =
                sought != order[n] ? (sought < order[n] ? -1 : 1) : compareKeys(text, length, members[n - 1].key);
            if (side == 0) {
                left[node] = left[n];
                right[node] = right[n];
                height[node] = height[n];
                *link = node;
                return root;
            }
            path[depth++] = link;
            link = side < 0 ? &left[n] : &right[n];
        }
        left[node] = 0;
        right[node] = 0;
        height[node] = 1;
        *link = node;
        while (depth > 0) {
            link = path[--depth];
            *link = balance(*link);
        }
        return root;
    }
};

}  // namespace

KeyIndex* Document::buildIndex(Member* members, uint32_t count, uint32_t capacity) {
    if (capacity > kMaxMembers) throw std::bad_alloc();
    uint32_t buckets = 1;
    while (buckets < capacity) buckets *= 2;
    const size_t bytes = sizeof(KeyIndex) + (size_t(buckets) + capacity + 1) * sizeof(uint32_t);
    auto* index = static_cast<KeyIndex*>(heapAllocate(bytes));
    std::memset(static_cast<void*>(index), 0, bytes);
    index->bucketMask = buckets - 1;
    index->capacity = capacity;
    index->right = nullptr;
    try {
        for (uint32_t i = 0; i < count; ++i) indexInsert(*index, members, i);
    } catch (...) {
        releaseIndex(index);
        throw;
    }
    return index;
}

void Document::releaseIndex(KeyIndex* index) {
    if (index->right) heapFree(index->right);
    heapFree(index);
}

// Throws std::bad_alloc, with the index unchanged, when a first tree cannot
// get its arrays.
void Document::indexInsert(KeyIndex& index, Member* members, uint32_t position) {
    const Value& key = members[position].key;
    const char* text = key.stringData();
    const uint32_t length = key.stringLength();
    const uint32_t node = position + 1;
    uint32_t* links = index.links();
    uint32_t& head = index.heads()[hashKey(text, length) & index.bucketMask];
    if (!(head & kTreeRoot)) {
        uint32_t chained = 0;
        for (uint32_t* link = &head; *link; link = &links[*link], ++chained) {
            if (members[*link - 1].key.stringEquals(text, length)) {
                links[node] = links[*link];  // the later of repeated keys takes the earlier one's place
                *link = node;
                return;
            }
        }
        if (chained < kChainLimit) {
            links[node] = head;
            head = node;
            return;
        }
    }
    if (!index.right) {
        const size_t nodes = size_t(index.capacity) + 1;
        index.right = static_cast<uint32_t*>(heapAllocate(nodes * (2 * sizeof(uint32_t) + 1)));
        std::memset(static_cast<void*>(index.right), 0, nodes * (2 * sizeof(uint32_t) + 1));
    }
    Tree tree{links, index.right, index.orders(), index.heights()};
    uint32_t root;
    if (head & kTreeRoot) {
        root = head & ~kTreeRoot;
    } else {
        root = 0;
        for (uint32_t n = head; n;) {
            const uint32_t next = links[n];  // the tree reuses the link as a left child
            root = tree.insert(members, root, n);
            n = next;
        }
    }
    head = tree.insert(members, root, node) | kTreeRoot;
}

Member* Document::findMemberByIndex(KeyIndex& index, Member* members, const char* key, uint32_t length) {
    uint32_t node = index.heads()[hashKey(key, length) & index.bucketMask];
    const uint32_t* links = index.links();
    if (!(node & kTreeRoot)) {
        for (; node; node = links[node]) {
            if (members[node - 1].key.stringEquals(key, length)) return &members[node - 1];
        }
        return nullptr;
    }
    const uint32_t* right = index.right;
    const uint32_t* orders = index.orders();
    const uint32_t sought = treeHash(key, length);
    for (node &= ~kTreeRoot; node;) {
        if (sought != orders[node]) {
            node = sought < orders[node] ? links[node] : right[node];
            continue;
        }
        const int side = compareKeys(key, length, members[node - 1].key);
        if (side == 0) return &members[node - 1];
        node = side < 0 ? links[node] : right[node];
    }
    return nullptr;
}

Value* Document::findLargeMember(Value& object, const char* key, uint32_t length) {
    ObjectBody* body = object.objectHeader();
    if (!body->index) body->index = buildIndex(object.members(), object.memberCount(), body->capacity);
    Member* found = findMemberByIndex(*body->index, object.members(), key, length);
    return found ? &found->value : nullptr;
}

}  // namespace json
