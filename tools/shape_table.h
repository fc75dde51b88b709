// The --shape view: the lines of array elements folded into one per path
// shape (each index written N), counted, with the kinds a script meets where
// the elements differ. A table holds the lines below one outermost array
// until that array ends; it grows with the shapes, not with the elements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "listing_line.h"

namespace tool {

class ShapeTable {
public:
    // The array whose elements a line of this shape counts, named by its own shape.
    std::size_t arrayOf(const std::string& shape);
    void countElement(std::size_t array) { ++elements_[array]; }

    // One value at a folded path: what the plugin's readers gave, and its
    // notes. Returns the line it joined.
    std::size_t add(const std::string& shape, bool sizeLine, std::size_t array, Kind kind, const Reads& got,
                    const LineNotes& notes);
    // A size the plugin gave that the array's end shows to be wrong.
    void countMismatch(std::size_t line) { ++lines_[line].mismatches; }

    bool empty() const { return lines_.empty(); }
    // Prints the lines in the order their shapes first came, then forgets
    // everything; returns how many it printed.
    std::size_t flush(std::FILE* out);

private:
    // The elements of one kind whose three reads gave a value (bits in kReaders order) or not.
    struct Outcome {
        Kind kind;
        unsigned gives;
        std::uint64_t count;
    };
    struct Line {
        std::string shape;
        bool sizeLine;
        std::size_t array;
        std::vector<Outcome> outcomes;
        std::uint64_t rules[kNoteCount] = {};
        std::uint64_t unreachable = 0;
        Unreachable why = Unreachable::No;
        std::uint64_t repeatedKey = 0;
        std::uint64_t mismatches = 0;
    };

    std::string text(const Line& line) const;

    std::vector<Line> lines_;
    std::unordered_map<std::string, std::size_t> lineIndex_;  // shape, with a mark for size lines
    std::vector<std::uint64_t> elements_;
    std::unordered_map<std::string, std::size_t> arrayIndex_;
};

}  // namespace tool
