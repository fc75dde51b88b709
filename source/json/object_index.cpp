// The index's buckets, chains and trees (object_index.h).
#include "json/object_index.h"

#include <cstring>
#include <new>

#include "json/key_hash.h"

namespace json {
namespace {

// A tree is at most 1.44 * 28 levels deep (limits::kIndexedMembersLimit).
constexpr int kMaxDepth = 64;

// Ties of the tree order are broken by the key bytes, then the length.
int compareKeys(const char* text, uint32_t length, const Value& key) {
    const uint32_t keyLength = key.stringLength();
    // Compares the bytes both keys have; if these agree, the shorter key sorts first, so "ab"
    // comes before "abc".
    const int order = std::memcmp(text, key.stringData(), length < keyLength ? length : keyLength);
    if (order) return order;
    return length < keyLength ? -1 : (length > keyLength ? 1 : 0);
}

// An AVL tree over the index's node arrays.
struct Tree {
    // The index's own links[], so a node's chain link is lost once the node is inserted here.
    uint32_t* left;
    uint32_t* right;
    uint32_t* order;
    uint8_t* height;

    // Needs correct child heights; slot 0 has height 0, so a leaf gets 1 without a null test.
    void update(uint32_t n) {
        const uint8_t l = height[left[n]], r = height[right[n]];
        height[n] = static_cast<uint8_t>(1 + (l > r ? l : r));
    }
    uint32_t rotateRight(uint32_t n) {
        const uint32_t l = left[n];
        left[n] = right[l];
        right[l] = n;
        // n now lies below l, so its height must be right before l's is computed from it.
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
            // With the inner grandchild taller, a single rotation would only move the tilt to the
            // other side. Inserting 3, 1, 2 first turns left[3] from 1 into 2, and rotating right
            // at 3 then leaves 2 on top.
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
                // The new node takes over children and height, so the shape is unchanged and
                // nothing needs rebalancing; the old node is no longer linked.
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
        // Climbs from the new node's parent to the root. A rotation changes which node heads a
        // subtree, so the result goes back into the link above, the last one being root itself.
        while (depth > 0) {
            link = path[--depth];
            *link = balance(*link);
        }
        return root;
    }
};

}  // namespace

ObjectIndex* ObjectIndex::build(DocumentHeap& heap, const Member* members, uint32_t count, uint32_t capacity) {
    if (capacity > limits::kIndexedMembersLimit) throw std::bad_alloc();
    // A power of two, so that bucketMask_ can pick a bucket with a bitwise and: at 4 members per
    // bucket, capacity 100 would give 32.
    uint32_t buckets = 1;
    while (size_t(buckets) * limits::kMembersPerBucket < capacity) buckets *= 2;
    const size_t bytes = sizeof(ObjectIndex) + (size_t(buckets) + capacity + 1) * sizeof(uint32_t);
    auto* index = new (heap.allocate(bytes)) ObjectIndex();
    std::memset(static_cast<void*>(index->heads()), 0, bytes - sizeof(ObjectIndex));
    index->bucketMask_ = buckets - 1;
    index->capacity_ = capacity;
    // Must be null before the first insert, which allocates the tree arrays when it finds no block
    // here.
    index->right_ = nullptr;
    try {
        // Ascending positions make the last of repeated keys win.
        for (uint32_t i = 0; i < count; ++i) index->insert(heap, members, i);
    } catch (...) {
        release(heap, index);
        throw;
    }
    return index;
}

void ObjectIndex::release(DocumentHeap& heap, ObjectIndex* index) {
    if (index->right_) heap.free(index->right_);
    heap.free(index);
}

void ObjectIndex::insert(DocumentHeap& heap, const Member* members, uint32_t position) {
    const Value& key = members[position].key;
    const char* text = key.stringData();
    const uint32_t length = key.stringLength();
    const uint32_t node = position + 1;
    uint32_t* links = this->links();
    uint32_t& head = heads()[hashKey(text, length) & bucketMask_];
    if (!(head & kTreeRoot)) {
        // The whole chain is searched before the limit is tested, since replacing an equal key
        // leaves the length as it was.
        uint32_t chained = 0;
        for (uint32_t* link = &head; *link; link = &links[*link], ++chained) {
            if (members[*link - 1].key.stringEquals(text, length)) {
                links[node] = links[*link];  // the later of repeated keys takes the earlier one's place
                *link = node;
                return;
            }
        }
        if (chained < limits::kChainLimit) {
            links[node] = head;
            head = node;
            return;
        }
    }
    // Allocated before any link or head changes, so a throw leaves the index as it was. The block
    // holds right, orders and heights, 9 bytes a node: capacity 100 gives 101 nodes, orders at
    // byte 404 and heights at 808.
    if (!right_) {
        const size_t nodes = size_t(capacity_) + 1;
        right_ = static_cast<uint32_t*>(heap.allocate(nodes * (2 * sizeof(uint32_t) + 1)));
        std::memset(static_cast<void*>(right_), 0, nodes * (2 * sizeof(uint32_t) + 1));
    }
    Tree tree{links, right_, orders(), heights()};
    uint32_t root;
    if (head & kTreeRoot) {
        root = head & ~kTreeRoot;
    } else {
        root = 0;
        // The chain holds no repeated keys, so the order in which its nodes move does not matter.
        for (uint32_t n = head; n;) {
            const uint32_t next = links[n];  // the tree reuses the link as a left child
            root = tree.insert(members, root, n);
            n = next;
        }
    }
    head = tree.insert(members, root, node) | kTreeRoot;
}

const Member* ObjectIndex::find(const Member* members, const char* key, uint32_t length) const {
    uint32_t node = heads()[hashKey(key, length) & bucketMask_];
    const uint32_t* links = this->links();
    if (!(node & kTreeRoot)) {
        for (; node; node = links[node]) {
            if (members[node - 1].key.stringEquals(key, length)) return &members[node - 1];
        }
        return nullptr;
    }
    const uint32_t* right = right_;
    const uint32_t* orders = this->orders();
    const uint32_t sought = treeHash(key, length);
    for (node &= ~kTreeRoot; node;) {
        // Must follow the same order as Tree::insert, or the walk misses the node; key bytes are
        // compared only when the hashes tie.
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

}  // namespace json
