/*
 * Builds one block per text, either a mapping that ends in an inaccessible page or a 16-byte
 * aligned heap allocation, and copies the bytes and their NUL to its very end. The constructor
 * notes in mapped_ which kind it made, so that the destructor can release it the matching way.
 */
#include "argument_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace host {

std::string describe(TextPlacement placement) {
    return placement.pageEnd ? "before an unreadable page" : "at offset " + std::to_string(placement.offset);
}

ArgumentText::ArgumentText(const std::string& bytes, TextPlacement placement) : size_(bytes.size() + 1) {
    if (placement.pageEnd) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: with 4096-byte pages, a size_ of 5 gives 4096 readable bytes,
        // and the text starts at offset 4091.
        const std::size_t readable = (size_ + page - 1) / page * page;
        blockSize_ = readable + page;
        void* map = mmap(nullptr, blockSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("mmap for an argument text failed");
        block_ = static_cast<char*>(map);
        mapped_ = true;
        if (mprotect(block_ + readable, page, PROT_NONE) != 0) {
            // A constructor that throws gets no destructor call, so the mapping is released here.
            munmap(block_, blockSize_);
            throw std::runtime_error("mprotect for an argument text failed");
        }
        text_ = block_ + readable - size_;
    } else {
        blockSize_ = (placement.offset & 15) + size_;
        block_ = static_cast<char*>(::operator new(blockSize_, std::align_val_t(16)));
        text_ = block_ + (placement.offset & 15);
    }
    // Points and NULs before the text: a scan that does not skip them finds them.
    for (char* p = block_; p != text_; ++p) *p = (p - block_) % 2 ? '\0' : '.';
    std::memcpy(text_, bytes.c_str(), size_);
}

ArgumentText::~ArgumentText() {
    if (mapped_) {
        munmap(block_, blockSize_);
    } else {
        ::operator delete(block_, std::align_val_t(16));
    }
}

// Leaves the NUL alone, so a later scan still ends inside the block.
void ArgumentText::scribble() { std::memset(text_, '\xdd', size_ - 1); }

}  // namespace host
