// The same paths, read and written, with their text starting at every offset
// from a 16-byte boundary and ending right before an unreadable page: a real
// server's strings start and end anywhere, and no read of the path may go
// past its NUL.
#include <ostream>
#include <string>
#include <vector>

#include "json_test_support.h"

namespace {

using host::TextPlacement;

// A key of `length` bytes that no other key shares.
std::string key(char letter, size_t length) {
    std::string out(length, letter);
    out.back() = 'z';
    return out;
}

// The lengths that put a point or the NUL on either side of the 16, 32 and 64 byte marks.
const size_t kMarks[] = {15, 16, 17, 31, 32, 33, 63, 64, 65};

// x<L>: the int L; y<L>: {"v": L}; mid: {w<L-4>: {"v": L}} (its second point
// lies at byte L); long: a 61-byte key, and one of 100 bytes.
std::string documentText() {
    std::string body = R"({"a":{"b":1,"":2},"list":[10,20,30],"objs":[{"k":4},{"k":5}],"s":"text","n":null,"mid":{)";
    for (size_t mark : kMarks) {
        body += '"' + key('w', mark - 4) + R"(":{"v":)" + std::to_string(mark) + "},";
    }
    body.back() = '}';
    for (size_t mark : kMarks) {
        body += ",\"" + key('x', mark) + "\":" + std::to_string(mark);
        body += ",\"" + key('y', mark) + R"(":{"v":)" + std::to_string(mark) + "}";
    }
    body += ",\"" + key('l', 61) + R"(":{"list":[1,2,3,4]},")" + key('m', 100) + R"(":{"")" + ":6}}";
    return body;
}

struct PathCase {
    std::string name;
    std::string path;
    Value read;  // what jsonGetInt gives at offset 0
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

std::vector<PathCase> pathCases() {
    std::vector<PathCase> cases = {
        {"KeyDotKey", "a.b", integer(1)},
        {"EmptyLastKey", "a.", integer(2)},
        {"EmptyFirstKey", ".a", undefined()},
        {"EmptyMiddleKey", "a..b", undefined()},
        {"Size", "list.size", integer(3)},
        {"Index", "list.2", integer(30)},
        {"IndexThenKey", "objs.1.k", integer(5)},
        {"BadIndex", "list.x", undefined()},
        {"IndexOutOfRange", "list.3", undefined()},
        {"MissingKey", "a.missing", undefined()},
        {"MissingTopKey", "missing", undefined()},
        {"BelowAString", "s.x", undefined()},
        {"BelowNull", "n.x", undefined()},
        {"LongKeyThenSize", key('l', 61) + ".list.size", integer(4)},
        {"LongKeyThenIndex", key('l', 61) + ".list.3", integer(4)},
        {"LongKeyThenBadIndex", key('l', 61) + ".list.-7", undefined()},
        {"HundredByteKeyThenEmptyKey", key('m', 100) + ".", integer(6)},
        {"MissingLongKey", key('q', 70), undefined()},
        {"MissingKeyBelowLongKey", key('m', 100) + "." + key('q', 40), undefined()},
    };
    for (size_t mark : kMarks) {
        const std::string at = std::to_string(mark);
        cases.push_back({"EndsAt" + at, key('x', mark), integer(static_cast<int>(mark))});
        cases.push_back({"PointAt" + at, key('y', mark) + ".v", integer(static_cast<int>(mark))});
        cases.push_back({"SecondPointAt" + at, "mid." + key('w', mark - 4) + ".v", integer(static_cast<int>(mark))});
        cases.push_back({"MissingAfterPointAt" + at, key('y', mark) + ".u", undefined()});
    }
    return cases;
}

// Everything the script side sees of one path: each call's pushed values
// and console lines, in order.
struct Outcome {
    std::vector<std::vector<Value>> pushed;
    std::vector<std::string> lines;
};

std::vector<TextPlacement> placements() {
    std::vector<TextPlacement> out;
    for (unsigned offset = 0; offset < 16; ++offset) out.push_back(TextPlacement::atOffset(offset));
    out.push_back(TextPlacement::beforeUnreadablePage());
    return out;
}

class PathOffsets : public JsonTest, public ::testing::WithParamInterface<PathCase> {
protected:
    // Reads, writes an int, reads, writes a text, reads, on a fresh document.
    Outcome run(TextPlacement placement) {
        const int handle = document(documentText());
        script.setTextPlacement(placement);
        const std::string& path = GetParam().path;
        Outcome out;
        auto record = [&](const CallResult& r) {
            out.pushed.push_back(r.pushed);
            for (std::string& line : takeConsole()) out.lines.push_back(std::move(line));
        };
        record(get("jsonGetInt", handle, path));
        record(get("jsonGetFloat", handle, path));
        record(get("jsonGetString", handle, path));
        record(setInt(handle, path, -77));
        record(get("jsonGetInt", handle, path));
        record(setString(handle, path, "a text of more than sixteen bytes, " + GetParam().name));
        record(get("jsonGetString", handle, path));
        record(get("jsonGetInt", handle, "list.size"));
        script.setTextPlacement(TextPlacement::atOffset(0));
        release(handle);
        return out;
    }
};

TEST_P(PathOffsets, SameResultsAtEveryPlacement) {
    const Outcome reference = run(TextPlacement::atOffset(0));
    ASSERT_FALSE(reference.pushed.empty());
    ASSERT_EQ(reference.pushed[0], std::vector<Value>{GetParam().read}) << GetParam().path;
    for (const TextPlacement placement : placements()) {
        const Outcome seen = run(placement);
        EXPECT_EQ(seen.pushed, reference.pushed) << GetParam().path << ", " << host::describe(placement);
        EXPECT_EQ(seen.lines, reference.lines) << GetParam().path << ", " << host::describe(placement);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PathOffsets, ::testing::ValuesIn(pathCases()),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

}  // namespace
