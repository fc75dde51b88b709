/*
 * Folds values into counted lines and prints them as text. Shapes, lines and arrays are indices
 * into three vectors, with maps that find an index again. A caller gets a shape, then its array
 * and line, and passes each value to add(), which keeps counts and not the values; at flush()
 * text() picks a reader for each line and words it from those counts. flush() empties everything
 * together, so no index may be kept across it.
 */
#include "shape_table.h"

#include <algorithm>

namespace tool {

// There is no lookup here: the same path given twice makes two shapes, whose lines do not fold
// together.
std::size_t ShapeTable::shapeOf(const std::string& path, bool atRoot) {
    shapes_.push_back(Shape{kNoParent, path, atRoot});
    return shapes_.size() - 1;
}

std::size_t ShapeTable::shapeBelow(std::size_t parent, const std::string& segment) {
    // The next free index is offered with the pair. emplace keeps the old index where the pair is
    // known; only a new pair gets a Shape, pushed at exactly that index.
    const auto [at, added] = shapeIndex_.emplace(std::make_pair(parent, segment), shapes_.size());
    if (added) shapes_.push_back(Shape{parent, segment, false});
    return at->second;
}

std::string ShapeTable::shapeText(std::size_t shape) const {
    std::vector<std::size_t> chain;
    // The walk goes from the last segment up to the whole path, so the loop below runs backwards:
    // a.b, N and c give a.b.N.c.
    for (std::size_t s = shape; s != kNoParent; s = shapes_[s].parent) chain.push_back(s);
    std::string out;
    for (std::size_t i = chain.size(); i-- > 0;) {
        const Shape& s = shapes_[chain[i]];
        if (s.parent != kNoParent && !shapes_[s.parent].atRoot) out += '.';
        out += s.text;
    }
    return out;
}

std::size_t ShapeTable::arrayOf(std::size_t shape) {
    const auto [at, added] = arrayIndex_.emplace(shape, elements_.size());
    if (added) elements_.push_back(0);
    return at->second;
}

std::size_t ShapeTable::lineOf(std::size_t shape, bool sizeLine, std::size_t array) {
    // Shape 3 has key 6 for its value line and 7 for its size line, so the two never meet. The
    // array is stored only when the line is new; later calls do not change it.
    const auto [at, added] = lineIndex_.emplace(shape * 2 + sizeLine, lines_.size());
    if (added) {
        lines_.emplace_back();
        lines_.back().shape = shape;
        lines_.back().sizeLine = sizeLine;
        lines_.back().array = array;
    }
    return at->second;
}

unsigned ShapeTable::givesOf(const Reads& reads) {
    // Bit i stands for the reader kReaders[i]: int and float giving a value and string undefined
    // make 3.
    unsigned gives = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!reads[i].is(host::Value::Kind::Undefined)) gives |= 1u << i;
    }
    return gives;
}

bool ShapeTable::firstOfItsKind(std::size_t line, Kind kind, const Reads& expected) const {
    // Compares whether each reader gives something, not what it gives. Ask before add() takes the
    // value in, since add() records the pair and the answer turns false.
    const unsigned gives = givesOf(expected);
    const std::vector<Outcome>& outcomes = lines_[line].outcomes;
    return std::none_of(outcomes.begin(), outcomes.end(),
                        [&](const Outcome& o) { return o.kind == kind && o.gives == gives; });
}

void ShapeTable::add(std::size_t at, Kind kind, const Reads& expected, const LineNotes& notes,
                     bool readThroughPlugin) {
    Line& line = lines_[at];
    const unsigned gives = givesOf(expected);
    auto outcome = std::find_if(line.outcomes.begin(), line.outcomes.end(),
                                [&](const Outcome& o) { return o.kind == kind && o.gives == gives; });
    if (outcome == line.outcomes.end()) {
        line.outcomes.push_back(Outcome{kind, gives, 1});
    } else {
        ++outcome->count;
    }
    for (unsigned n = 0; n < kNoteCount; ++n) {
        if (notes.rules & (1u << n)) ++line.rules[n];
    }
    if (notes.unreachable != Unreachable::No) {
        ++line.unreachable;
        line.why = notes.unreachable;
    }
    if (notes.repeatedKey) ++line.repeatedKey;
    // Adds 1 for true. text() sets the mismatches against this count, not against all elements.
    line.read += readThroughPlugin;
    if (!notes.mismatch.empty()) ++line.mismatches;
}

std::size_t ShapeTable::flush(std::FILE* out) {
    // Lines refer to shapes and arrays by index, so all are printed before anything is cleared.
    for (const Line& line : lines_) {
        const std::string t = text(line);
        std::fwrite(t.data(), 1, t.size(), out);
    }
    const std::size_t printed = lines_.size();
    shapes_.clear();
    shapeIndex_.clear();
    lines_.clear();
    lineIndex_.clear();
    elements_.clear();
    arrayIndex_.clear();
    return printed;
}

std::string ShapeTable::text(const Line& line) const {
    // The reader of the kind most elements have; where no reader takes any of
    // the kinds, the one a script author would try for the commonest.
    Reader reader = Reader::Int;
    // A size line keeps the int reader. A value line must have had an add() before flush(), as
    // front() needs an outcome.
    if (!line.sizeLine) {
        std::uint64_t taken[3] = {};
        const Outcome* commonest = &line.outcomes.front();
        for (const Outcome& o : line.outcomes) {
            if (o.kind == Kind::Integer || o.kind == Kind::Float || o.kind == Kind::String) {
                taken[static_cast<std::size_t>(lineReader(o.kind))] += o.count;
            }
            if (o.count > commonest->count) commonest = &o;
        }
        // max_element returns the first of equals, so a tie goes to the earlier reader: counts of
        // 2, 0, 2 choose int, and 1, 0, 4 choose string.
        const std::uint64_t* most = std::max_element(std::begin(taken), std::end(taken));
        reader = *most > 0 ? kReaders[static_cast<std::size_t>(most - taken)] : lineReader(commonest->kind);
    }

    // What that reader gives, by kind, the commonest first.
    struct Class {
        Kind kind;
        bool gives;
        std::uint64_t count;
    };
    std::vector<Class> classes;
    std::uint64_t total = 0;
    for (const Outcome& o : line.outcomes) {
        // Only the chosen reader's bit matters from here, so outcomes of one kind that differ in
        // another bit merge: for int, gives of 1 and 3 are one class.
        const bool gives = (o.gives >> static_cast<unsigned>(reader)) & 1u;
        auto c = std::find_if(classes.begin(), classes.end(),
                              [&](const Class& k) { return k.kind == o.kind && k.gives == gives; });
        if (c == classes.end()) {
            classes.push_back(Class{o.kind, gives, o.count});
        } else {
            c->count += o.count;
        }
        total += o.count;
    }
    // Stable, so equal counts stay in the order they first came.
    std::stable_sort(classes.begin(), classes.end(), [](const Class& a, const Class& b) { return a.count > b.count; });
    auto label = [&](const Class& c) {
        // Tested first, since the wordings below all say that the reader gives a value.
        if (!c.gives) return std::string("undefined (") + kindName(c.kind) + ")";
        if (c.kind == Kind::String && reader != Reader::String) return std::string(readerName(reader)) + " from a string's text";
        if (lineReader(c.kind) != reader) return std::string(readerName(reader)) + " from " + kindName(c.kind);
        return std::string(readerName(reader));
    };

    bool escaped = false;
    std::string out = std::string(readerName(reader)) + ":" + shownPath(shapeText(line.shape), escaped) + (line.sizeLine ? ".size" : "");
    out += "  # " + std::to_string(total) + " of " + std::to_string(elements_[line.array]) + " elements";
    // A single class that gives a value adds no label here; a single undefined one does, as the
    // counts would not show it.
    if (classes.size() == 1 && !classes.front().gives) out += ": " + label(classes.front());
    if (classes.size() > 1) {
        for (std::size_t i = 0; i < classes.size(); ++i) {
            out += (i == 0 ? ": " : ", ") + label(classes[i]) + " in " + std::to_string(classes[i].count);
        }
    }
    for (unsigned n = 0; n < kNoteCount; ++n) {
        const char* note = foldedNoteText(1u << n);
        // A rule without a folded text is counted but not printed.
        if (line.rules[n] == 0 || note == nullptr) continue;
        out += std::string("; ") + note + " in " + std::to_string(line.rules[n]);
    }
    if (line.unreachable > 0) out += std::string("; ") + unreachableText(line.why) + " in " + std::to_string(line.unreachable);
    if (line.repeatedKey > 0) out += "; a repeated key's later value, the one read, in " + std::to_string(line.repeatedKey);
    if (line.mismatches > 0) {
        const std::string read = std::to_string(line.read);
        // With 3 read and 2 mismatches this says "2 of the 3"; a single read is tested first, so
        // that it is not worded as "all 1".
        out += "; the plugin differs from the document in " +
               (line.read == 1             ? std::string("the element read through it")
                : line.mismatches == line.read ? "all " + read + " elements read through it"
                                               : std::to_string(line.mismatches) + " of the " + read +
                                                     " elements read through it") +
               " (the listing without --shape reads every one)";
    }
    if (escaped) out += "; control bytes of the path shown as \\xNN";
    return out + "\n";
}

}  // namespace tool
