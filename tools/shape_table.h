// The --shape view: the lines of array elements folded into one per path
// shape (each index written N), counted, with the kinds a script meets where
// the elements differ. What each element gives comes from the accessors'
// rules on the plugin's reading; the first element of each kind on a line is
// read through the plugin too, as the check that the rules hold there, so
// that the view costs plugin reads by the shapes, not by the elements and
// their paths. A shape is named by a number built segment by segment, so
// that an element costs its own segment, whatever the length of the path
// above it. A table holds the lines below one outermost array until that
// array ends; it grows with the shapes, not with the elements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "listing_line.h"

namespace tool {

class ShapeTable {
public:
    // The shape of an outermost folded array: its path (`atRoot` for the document itself).
    std::size_t shapeOf(const std::string& path, bool atRoot);
    // The shape one segment below another ("N" for a folded index).
    std::size_t shapeBelow(std::size_t parent, const std::string& segment);

    // The array whose elements a line counts, named by its own shape.
    std::size_t arrayOf(std::size_t shape);
    void countElement(std::size_t array) { ++elements_[array]; }

    // The line of a shape (the size line of an array shape), added when new.
    std::size_t lineOf(std::size_t shape, bool sizeLine, std::size_t array);
    // Whether no value of this kind whose readers give what `expected` says
    // joined the line yet.
    bool firstOfItsKind(std::size_t line, Kind kind, const Reads& expected) const;
    // One value at a folded path: what the rules say its readers give, its
    // notes, and whether the plugin was asked for it too (a mismatch in the
    // notes is then what it said otherwise).
    void add(std::size_t line, Kind kind, const Reads& expected, const LineNotes& notes, bool readThroughPlugin);

    // Prints the lines in the order their shapes first came, then forgets
    // everything, shapes included; returns how many it printed.
    std::size_t flush(std::FILE* out);

private:
    // The elements of one kind whose three reads give a value (bits in kReaders order) or not.
    struct Outcome {
        Kind kind;
        unsigned gives;
        std::uint64_t count;
    };
    struct Line {
        std::size_t shape;
        bool sizeLine;
        std::size_t array;
        std::vector<Outcome> outcomes;
        std::uint64_t rules[kNoteCount] = {};
        std::uint64_t unreachable = 0;
        Unreachable why = Unreachable::No;
        std::uint64_t repeatedKey = 0;
        std::uint64_t read = 0;  // elements read through the plugin
        std::uint64_t mismatches = 0;
    };
    // A shape: the one above it and its last segment, or a whole path.
    struct Shape {
        std::size_t parent;  // kNoParent for a whole path
        std::string text;    // the segment, or the path
        bool atRoot;         // the document itself: what is below it has no dot in front
    };
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

    static unsigned givesOf(const Reads& reads);
    std::string shapeText(std::size_t shape) const;
    std::string text(const Line& line) const;

    std::vector<Shape> shapes_;
    std::map<std::pair<std::size_t, std::string>, std::size_t> shapeIndex_;
    std::vector<Line> lines_;
    std::unordered_map<std::size_t, std::size_t> lineIndex_;  // shape * 2, plus 1 for a size line
    std::vector<std::uint64_t> elements_;
    std::unordered_map<std::size_t, std::size_t> arrayIndex_;  // by shape
};

}  // namespace tool
