#include "path_listing.h"

#include <utility>
#include <vector>

#include "console.h"
#include "json/document.h"
#include "json/json_reader.h"
#include "listing_line.h"
#include "repeated_keys.h"
#include "second_reading.h"
#include "shape_table.h"
#include "strict_json.h"
#include "trace.h"
#include "value_text.h"

namespace tool {

namespace {

// The path's segments as the plugin cuts them: at every ".".
std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    std::size_t start = 0;
    for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
        out.push_back(path.substr(start, dot - start));
    }
    out.push_back(path.substr(start));
    return out;
}

// A value that is no array and no object with members, as the rules take it.
DocumentValue documentValue(const json::Value& v) {
    DocumentValue d;
    switch (v.kind()) {
        case json::Kind::Null: d.kind = Kind::Null; break;
        case json::Kind::True: d.kind = Kind::True; break;
        case json::Kind::False: d.kind = Kind::False; break;
        case json::Kind::Int:
            d.kind = Kind::Integer;
            d.integer = v.intValue();
            break;
        case json::Kind::Uint:
            d.kind = Kind::Unsigned;
            d.unsignedInteger = v.uintValue();
            break;
        case json::Kind::Float:
            d.kind = Kind::Float;
            d.real = v.floatValue();
            break;
        case json::Kind::String:
            d.kind = Kind::String;
            d.text.assign(v.stringData(), v.stringLength());
            break;
        case json::Kind::Array:
            d.kind = Kind::Array;
            d.elements = v.arraySize();
            break;
        case json::Kind::Object: d.kind = Kind::EmptyObject; break;
    }
    return d;
}

// The walk over the plugin's reading, in document order, with an explicit
// stack: no nesting the reader takes exhausts this one's.
class Lister {
public:
    Lister(const ListingRequest& request, std::FILE* out, ListingReport& report)
        : request_(request), prefix_(segmentsOf(request.prefix)), out_(out), report_(report) {}

    void list(const json::Value& root) {
        segments_.push_back(Segment{0, 0, 0, false, false, false, false, false});
        if (!visit(root)) return;
        while (!open_.empty()) {
            Open& o = open_.back();
            const bool isArray = o.container->kind() == json::Kind::Array;
            const std::uint32_t count = isArray ? o.container->arraySize() : o.container->memberCount();
            if (o.next == count) {
                close();
                continue;
            }
            const std::uint32_t i = o.next++;
            if (!isArray && o.marks[i] == kHiddenKey) continue;  // no path reaches it, nor anything below it
            const json::Value& child = isArray ? o.container->arrayElements()[i] : o.container->members()[i].value;
            if (!enter(o, i)) continue;
            if (!visit(child)) leave();
        }
    }

private:
    struct Open {
        const json::Value* container;  // an array, or an object with members
        std::uint32_t next;            // the next element or member
        std::vector<std::uint8_t> marks;  // an object's: RepeatMark of each member
        bool folds;                    // its elements fold into shapes
        std::size_t tableArray;        // then: its entry in the shape table
    };
    // One value on the path: what to restore when it ends.
    struct Segment {
        std::size_t textLength;
        std::size_t shape;
        std::size_t matched;
        bool dot, nul, repeated, folded, emptyKey;
    };

    std::size_t depth() const { return segments_.size() - 1; }  // the root has no segment

    // Lists a value whose segment is on the path; true when it is a
    // container left open, whose members come next.
    bool visit(const json::Value& v) {
        if (v.kind() == json::Kind::Array) {
            // Indexes the prefix names stay as they are, unless it names them N; those below it fold.
            const bool folds = request_.shape && (depth() >= prefix_.size() || prefix_[depth()] == "N");
            if (folds && foldedArrays_.empty()) shape_ = table_.shapeOf(pathText_, depth() == 0);
            const std::size_t tableArray = folds ? table_.arrayOf(shape_) : 0;
            sizeLine(v);  // counted among the elements of the array around it
            open_.push_back(Open{&v, 0, {}, folds, tableArray});
            if (folds) foldedArrays_.push_back(tableArray);
            return true;
        }
        if (v.kind() == json::Kind::Object && v.memberCount() > 0) {
            open_.push_back(Open{&v, 0, {}, false, 0});
            markRepeatedKeys(v, open_.back().marks);
            return true;
        }
        valueLine(documentValue(v));
        return false;
    }

    void close() {
        if (open_.back().folds) {
            foldedArrays_.pop_back();
            if (foldedArrays_.empty()) report_.lines += table_.flush(out_);
        }
        open_.pop_back();
        leave();
    }

    // The segment of member or element i of o joins the path; false, with
    // the path as it was, when nothing at or below it is wanted.
    bool enter(const Open& o, std::uint32_t i) {
        const bool inArray = o.container->kind() == json::Kind::Array;
        Segment s{pathText_.size(), shape_, matched_, false, false, false, false, false};
        std::string segment;
        std::string shape;
        if (inArray) {
            segment = std::to_string(i);
            s.folded = o.folds;
            shape = s.folded ? "N" : segment;
            if (s.folded) table_.countElement(o.tableArray);
        } else {
            const json::Value& key = o.container->members()[i].key;
            segment.assign(key.stringData(), key.stringLength());
            s.repeated = o.marks[i] == kLastOfKeys;
            s.dot = segment.find('.') != std::string::npos;
            s.nul = segment.find('\0') != std::string::npos;
            s.emptyKey = segment.empty() && depth() == 0;
            shape = segment;
        }
        const std::size_t at = depth();
        if (matched_ == at && at < prefix_.size() &&
            (segment == prefix_[at] || (inArray && request_.shape && prefix_[at] == "N"))) {
            ++matched_;
        }
        if (matched_ < prefix_.size() && matched_ <= at) return false;
        if (at > 0) pathText_ += '.';
        pathText_ += segment;
        if (!foldedArrays_.empty()) shape_ = table_.shapeBelow(shape_, shape);
        segments_.push_back(s);
        dots_ += s.dot;
        nuls_ += s.nul;
        repeated_ += s.repeated;
        folded_ += s.folded;
        return true;
    }

    void leave() {
        const Segment s = segments_.back();
        segments_.pop_back();
        pathText_.resize(s.textLength);
        shape_ = s.shape;
        matched_ = s.matched;
        dots_ -= s.dot;
        nuls_ -= s.nul;
        repeated_ -= s.repeated;
        folded_ -= s.folded;
    }

    // Whether the line at the current path, or at its "size", is at or below the prefix.
    bool wanted(bool sizeLine) const {
        if (matched_ == prefix_.size()) return true;
        return sizeLine && matched_ == depth() && depth() + 1 == prefix_.size() && prefix_.back() == "size";
    }

    Unreachable unreachable(bool sizeLine) const {
        if (nuls_ > 0) return Unreachable::KeyHasNul;
        if (dots_ > 0) return Unreachable::KeyHasDot;
        if (!sizeLine && depth() == 1 && segments_.back().emptyKey) return Unreachable::EmptyKeyAtRoot;
        return Unreachable::No;
    }

    std::string sizePath() const { return depth() == 0 ? "size" : pathText_ + ".size"; }

    void valueLine(const DocumentValue& v) {
        if (wanted(false)) line(false, v);
    }

    // An array's size line comes before its elements.
    void sizeLine(const json::Value& array) {
        if (wanted(true)) line(true, documentValue(array));
    }

    void line(bool isSize, const DocumentValue& v) {
        LineNotes notes;
        notes.unreachable = unreachable(isSize);
        notes.repeatedKey = repeated_ > 0;
        const bool reachable = notes.unreachable == Unreachable::No;
        if (reachable) notes.rules = notesOf(v);
        if (folded_ > 0) {
            // What the rules say is what every element of the kind gives; the plugin is asked for the first.
            const Reads expected =
                reachable ? expectedReads(v) : Reads{host::Value::undefined(), host::Value::undefined(),
                                                     host::Value::undefined()};
            const std::size_t at = table_.lineOf(shape_, isSize, foldedArrays_.back());
            const bool ask = reachable && table_.firstOfItsKind(at, v.kind, expected);
            if (ask) check(readAll(request_.handle, isSize ? sizePath() : pathText_), expected, notes);
            table_.add(at, v.kind, expected, notes, ask);
            return;
        }
        const std::string path = isSize ? sizePath() : pathText_;
        const Reads got = readAll(request_.handle, path);
        if (reachable) check(got, expectedReads(v), notes);
        print(isSize ? Reader::Int : lineReader(v.kind), path, got, notes, v);
    }

    void check(const Reads& got, const Reads& expected, LineNotes& notes) {
        notes.mismatch = mismatchText(got, expected);
        if (!notes.mismatch.empty()) ++report_.mismatches;
        forgetCalls();
    }

    void print(Reader reader, const std::string& path, const Reads& got, const LineNotes& notes,
               const DocumentValue& v) {
        bool escaped = false;
        line_ = std::string(readerName(reader)) + ":" + shownPath(path, escaped) + " = " + valueText(of(got, reader));
        std::size_t noteCount = 0;
        auto note = [&](const std::string& text) {
            if (text.empty()) return;
            line_ += noteCount++ == 0 ? "  # " : "; ";
            line_ += text;
        };
        note(unreachableText(notes.unreachable));
        if (notes.repeatedKey) note("repeated key: this later value is the one read");
        note(noteText(notes.rules, v, got));
        if (escaped) note("control bytes of the path shown as \\xNN");
        note(notes.mismatch);
        line_ += '\n';
        std::fwrite(line_.data(), 1, line_.size(), out_);
        ++report_.lines;
        forgetCalls();
    }

    // The host records every call for its tests; a listing makes millions.
    static void forgetCalls() {
        host::trace().reset();
        host::console().reset();
    }

    const ListingRequest& request_;
    const std::vector<std::string> prefix_;
    std::FILE* const out_;
    ListingReport& report_;

    std::vector<Segment> segments_;
    std::vector<Open> open_;
    std::string pathText_;   // the path of the current value
    std::size_t shape_ = 0;  // below a folded array: the shape of that path in the table
    std::size_t matched_ = 0;  // leading segments that match the prefix's
    std::size_t dots_ = 0, nuls_ = 0, repeated_ = 0, folded_ = 0;  // segments of each sort in the path
    ShapeTable table_;
    std::vector<std::size_t> foldedArrays_;  // the open arrays whose elements fold, innermost last
    std::string line_;
};

}  // namespace

ListingReport listPaths(const char* body, std::size_t length, const ListingRequest& request, std::FILE* out) {
    ListingReport report;
    json::Document document;
    if (!json::readDocument(body, length, document, report.error)) {
        report.listed = false;
        return report;
    }
    if (const std::optional<Leniency> leniency = firstLeniency(body, length)) {
        report.check = ListingReport::Check::NotStrict;
        report.checkText = leniency->what + " at line " + std::to_string(leniency->line) + ", column " +
                           std::to_string(leniency->column);
    } else {
        SecondReading again = readAgain(body, length, document.root());
        report.check = again.outcome == SecondReading::Outcome::Agrees      ? ListingReport::Check::Agrees
                       : again.outcome == SecondReading::Outcome::Differs ? ListingReport::Check::Differs
                                                                          : ListingReport::Check::Unreadable;
        report.checkText = std::move(again.text);
    }
    Lister(request, out, report).list(document.root());
    return report;
}

}  // namespace tool
