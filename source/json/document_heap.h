// The storage writes give a document: strings from scripts, grown member
// runs and object indexes. Each is a heap block of its own, linked into the
// document's list so that the document frees whatever is left when it goes,
// and freed as soon as a write replaces it, so repeated writes do not grow a
// document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace json {

class DocumentHeap {
public:
    DocumentHeap() = default;
    DocumentHeap(const DocumentHeap&) = delete;
    DocumentHeap& operator=(const DocumentHeap&) = delete;
    ~DocumentHeap() { freeBlocks(); }

    // Frees every block; the heap is then empty.
    void freeBlocks() {
        for (Block* block = blocks_; block;) {
            Block* next = block->next;
            std::free(block);
            block = next;
        }
        blocks_ = nullptr;
    }

    // Nothing was ever written: no value below the root is heap-owned.
    bool empty() const { return blocks_ == nullptr; }

    // 8-byte aligned; throws std::bad_alloc.
    void* allocate(size_t bytes) {
        if (bytes > SIZE_MAX - sizeof(Block)) throw std::bad_alloc();
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + bytes));
        if (!block) throw std::bad_alloc();
        block->prev = nullptr;
        block->next = blocks_;
        if (blocks_) blocks_->prev = block;
        blocks_ = block;
        return block + 1;
    }
    // p came from allocate.
    void free(void* p) {
        Block* block = static_cast<Block*>(p) - 1;
        if (block->prev) {
            block->prev->next = block->next;
        } else {
            blocks_ = block->next;
        }
        if (block->next) block->next->prev = block->prev;
        std::free(block);
    }

private:
    struct Block {
        Block* prev;
        Block* next;
    };
    static_assert(sizeof(Block) % 8 == 0, "data behind the header stays aligned");

    Block* blocks_ = nullptr;
};

}  // namespace json
