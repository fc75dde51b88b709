// Where the emulated host puts the texts that Plugin_Scr_GetString hands
// out. A real server's strings start at any address, and one may end right
// before a page that cannot be read; code that scans text in blocks must be
// right at every such place.
#pragma once

#include <cstddef>
#include <string>

namespace host {

struct TextPlacement {
    // From a 16-byte boundary, 0 to 15.
    static TextPlacement atOffset(unsigned offset) { return {offset, false}; }
    // The NUL is the last readable byte: the page after it is unmapped for reading.
    static TextPlacement beforeUnreadablePage() { return {0, true}; }

    unsigned offset;
    bool pageEnd;
};

std::string describe(TextPlacement placement);

// One argument's text and its NUL, placed as asked, in storage of exactly
// that size: under AddressSanitizer a read past the NUL is a report, and at
// the page end it is a fault.
class ArgumentText {
public:
    ArgumentText(const std::string& bytes, TextPlacement placement);
    ~ArgumentText();
    ArgumentText(const ArgumentText&) = delete;
    ArgumentText& operator=(const ArgumentText&) = delete;

    char* data() { return text_; }
    // Overwrites the bytes, as a host reusing its string memory would.
    void scribble();

private:
    char* block_ = nullptr;
    std::size_t blockSize_ = 0;
    bool mapped_ = false;
    char* text_ = nullptr;
    std::size_t size_ = 0;  // the bytes and the NUL
};

}  // namespace host
