#include "path_listing.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "console.h"
#include "listing_line.h"
#include "repeated_keys.h"
#include "shape_table.h"
#include "trace.h"
#include "value_text.h"

namespace tool {

namespace {

using Json = nlohmann::json;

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

// The second reading: keeps the path of the value being read and lists each
// value as it comes.
class Walk : public nlohmann::json_sax<Json> {
public:
    Walk(const ListingRequest& request, const RepeatedKeys& repeats, std::FILE* out, ListingReport& report)
        : request_(request), prefix_(segmentsOf(request.prefix)), repeats_(repeats), out_(out), report_(report) {}

    bool null() override { return scalar(DocumentValue{}); }
    bool boolean(bool b) override {
        DocumentValue v;
        v.kind = b ? Kind::True : Kind::False;
        return scalar(v);
    }
    bool number_integer(number_integer_t n) override {
        DocumentValue v;
        v.kind = Kind::Integer;
        v.integer = n;
        return scalar(v);
    }
    bool number_unsigned(number_unsigned_t n) override {
        DocumentValue v;
        if (n > static_cast<std::uint64_t>(INT64_MAX)) {
            v.kind = Kind::Unsigned;
            v.unsignedInteger = n;
        } else {
            v.kind = Kind::Integer;
            v.integer = static_cast<std::int64_t>(n);
        }
        return scalar(v);
    }
    bool number_float(number_float_t d, const string_t& literal) override {
        DocumentValue v;
        v.kind = Kind::Float;
        v.real = d;
        v.text = literal;
        return scalar(v);
    }
    bool string(string_t& s) override {
        DocumentValue v;
        v.kind = Kind::String;
        v.text = std::move(s);
        return scalar(v);
    }
    bool binary(binary_t&) override { return true; }  // JSON text has none

    bool start_object(std::size_t) override {
        if (!enter(true)) return true;
        containers_.push_back(Container{false, 0, {}, false, 0, 0});
        return true;
    }
    bool key(string_t& key) override {
        const std::uint64_t number = keys_++;
        pendingHidden_ = advanceTo(repeats_.hidden, hiddenAt_, number);
        pendingLast_ = advanceTo(repeats_.last, lastAt_, number);
        if (skip_ == 0) {
            pendingKey_ = std::move(key);
            ++containers_.back().count;
        }
        return true;
    }
    bool end_object() override {
        if (leaveSkipped()) return true;
        const Container object = containers_.back();
        containers_.pop_back();
        if (object.count == 0) {
            DocumentValue v;
            v.kind = Kind::EmptyObject;
            value(v);
        }
        leave();
        return true;
    }

    bool start_array(std::size_t) override {
        if (!enter(true)) return true;
        // Indexes the prefix names stay as they are; those below it fold.
        const bool folds = request_.shape && depth() >= prefix_.size();
        containers_.push_back(Container{true, 0, {}, folds, folds ? table_.arrayOf(shapeText_) : 0, 0});
        sizeLineStart();  // counted among the elements of the array around it
        if (folds) foldedArrays_.push_back(containers_.back().tableArray);
        return true;
    }
    bool end_array() override {
        if (leaveSkipped()) return true;
        const Container array = containers_.back();
        containers_.pop_back();
        if (array.folds) {
            foldedArrays_.pop_back();
            if (foldedArrays_.empty()) report_.lines += table_.flush(out_);
        }
        sizeLineEnd(array);
        leave();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // The first reading read the same bytes, so this is not reached; say so if it is.
        report_.readable = false;
        report_.error = e.what();
        return false;
    }

private:
    struct Container {
        bool isArray;
        std::uint64_t count;     // elements so far, or members
        Reads sizeGot;           // an array's: what the plugin gave for its size
        bool folds;              // its elements fold into shapes
        std::size_t tableArray;  // then: its entry in the shape table
        std::size_t sizeLine;    // and its size line's, when that folds too
    };
    // One open value: what to restore when it ends.
    struct Segment {
        std::size_t textLength;
        std::size_t shapeLength;
        std::size_t matched;
        bool dot, nul, repeated, folded, emptyKey;
    };

    static bool advanceTo(const std::vector<std::uint64_t>& list, std::size_t& at, std::uint64_t number) {
        while (at < list.size() && list[at] < number) ++at;
        return at < list.size() && list[at] == number;
    }

    std::size_t depth() const { return segments_.size() - 1; }  // the root has no segment

    bool scalar(const DocumentValue& v) {
        if (enter(false)) {
            value(v);
            leave();
        }
        return true;
    }

    // The start of a value: its segment joins the path, unless a repeated key
    // hides it (or a value around it), which then is skipped whole.
    bool enter(bool container) {
        const bool hidden = std::exchange(pendingHidden_, false);
        const bool last = std::exchange(pendingLast_, false);
        if (skip_ > 0 || hidden) {
            if (container) ++skip_;
            return false;
        }
        Segment s{pathText_.size(), shapeText_.size(), matched_, false, false, last, false, false};
        if (!segments_.empty()) {
            Container& parent = containers_.back();
            std::string segment;
            std::string shape;
            if (parent.isArray) {
                segment = std::to_string(parent.count++);
                s.folded = parent.folds;
                shape = s.folded ? "N" : segment;
                if (s.folded) table_.countElement(parent.tableArray);
            } else {
                segment = std::move(pendingKey_);
                s.dot = segment.find('.') != std::string::npos;
                s.nul = segment.find('\0') != std::string::npos;
                s.emptyKey = segment.empty() && depth() == 0;
                shape = segment;
            }
            const std::size_t at = depth();
            if (matched_ == at && at < prefix_.size() && segment == prefix_[at]) ++matched_;
            if (at > 0) {
                pathText_ += '.';
                shapeText_ += '.';
            }
            pathText_ += segment;
            shapeText_ += shape;
        }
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
        shapeText_.resize(s.shapeLength);
        matched_ = s.matched;
        dots_ -= s.dot;
        nuls_ -= s.nul;
        repeated_ -= s.repeated;
        folded_ -= s.folded;
    }

    bool leaveSkipped() {
        if (skip_ == 0) return false;
        --skip_;
        return true;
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

    // A value that is no array: read it through the plugin, then list it.
    void value(const DocumentValue& v) {
        if (!wanted(false)) return;
        const Reads got = readAll(request_.handle, pathText_);
        LineNotes notes;
        notes.unreachable = unreachable(false);
        notes.repeatedKey = repeated_ > 0;
        if (notes.unreachable == Unreachable::No) {
            notes.rules = notesOf(v);
            notes.mismatch = mismatchText(got, expectedReads(v));
        }
        if (!notes.mismatch.empty()) ++report_.mismatches;
        if (folded_ > 0) {
            table_.add(shapeText_, false, foldedArrays_.back(), v.kind, got, notes);
        } else {
            print(lineReader(v.kind), pathText_, got, notes, v);
        }
        forgetCalls();
    }

    // An array's size line comes before its elements, with the size the
    // plugin gives; whether that is the document's is known at its end.
    void sizeLineStart() {
        Container& array = containers_.back();
        if (!wanted(true)) return;
        array.sizeGot = readAll(request_.handle, sizePath());
        LineNotes notes;
        notes.unreachable = unreachable(true);
        notes.repeatedKey = repeated_ > 0;
        if (folded_ > 0) {
            array.sizeLine = table_.add(shapeText_, true, foldedArrays_.back(), Kind::Array, array.sizeGot, notes);
        } else {
            DocumentValue v;
            v.kind = Kind::Array;
            print(Reader::Int, sizePath(), array.sizeGot, notes, v);
        }
        forgetCalls();
    }

    void sizeLineEnd(const Container& array) {
        if (!wanted(true) || unreachable(true) != Unreachable::No) return;
        DocumentValue v;
        v.kind = Kind::Array;
        v.elements = array.count;
        LineNotes notes;
        notes.mismatch = mismatchText(array.sizeGot, expectedReads(v));
        if (notes.mismatch.empty()) return;
        ++report_.mismatches;
        if (folded_ > 0) {
            table_.countMismatch(array.sizeLine);
        } else {
            notes.repeatedKey = repeated_ > 0;
            print(Reader::Int, sizePath(), array.sizeGot, notes, v);  // again, now with what is wrong
        }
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
    }

    // The host records every call for its tests; a listing makes millions.
    static void forgetCalls() {
        host::trace().reset();
        host::console().reset();
    }

    const ListingRequest& request_;
    const std::vector<std::string> prefix_;
    const RepeatedKeys& repeats_;
    std::FILE* const out_;
    ListingReport& report_;

    std::vector<Segment> segments_;
    std::vector<Container> containers_;
    std::string pathText_;   // the path of the current value
    std::string shapeText_;  // the same with folded indexes as N
    std::size_t matched_ = 0;  // leading segments that match the prefix's
    std::size_t dots_ = 0, nuls_ = 0, repeated_ = 0, folded_ = 0;  // segments of each sort in the path
    std::string pendingKey_;
    bool pendingHidden_ = false;
    bool pendingLast_ = false;
    std::uint64_t keys_ = 0;
    std::size_t hiddenAt_ = 0, lastAt_ = 0;
    std::size_t skip_ = 0;  // open containers inside a hidden member
    ShapeTable table_;
    std::vector<std::size_t> foldedArrays_;  // the open arrays whose elements fold, innermost last
    std::string line_;
};

}  // namespace

ListingReport listPaths(const char* body, std::size_t length, const ListingRequest& request, std::FILE* out) {
    ListingReport report;
    RepeatedKeys repeats;
    if (!findRepeatedKeys(body, length, repeats, report.error)) {
        report.readable = false;
        return report;
    }
    Walk walk(request, repeats, out, report);
    Json::sax_parse(body, body + length, &walk);
    return report;
}

}  // namespace tool
