#include "json/json_reader.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "fast_float/fast_float.h"

namespace json {
namespace {

// Space, tab, line feed, vertical tab, form feed, carriage return and NUL.
struct WhitespaceTable {
    bool is[256] = {};
    constexpr WhitespaceTable() {
        is[' '] = is['\t'] = is['\n'] = is['\v'] = is['\f'] = is['\r'] = is[0] = true;
    }
};
constexpr WhitespaceTable kWhitespace;

// Scratch space reused across parses; large buffers are given back so that
// one huge body does not pin its peak for the life of the server.
constexpr size_t kScratchKeepBytes = size_t(1) << 20;

template <typename T>
void trimScratch(std::vector<T>& v) {
    v.clear();
    if (v.capacity() * sizeof(T) > kScratchKeepBytes) std::vector<T>().swap(v);
}

class Reader {
public:
    Reader(const char* text, size_t length, Document& doc, std::vector<Value>& values,
           std::vector<uint32_t>& frames, std::string& scratch)
        : begin_(text), p_(text), end_(text + length), doc_(doc), values_(values), frames_(frames),
          scratch_(scratch) {}

    bool read(std::string& error);

private:
    static constexpr uint32_t kObjectFrame = 0x80000000u;

    void skipWhitespace() {
        while (p_ < end_ && kWhitespace.is[static_cast<unsigned char>(*p_)]) ++p_;
    }
    bool fail(const char* message) {
        message_ = message;
        return false;
    }
    bool readScalar();
    bool readString();
    bool readEscapedString(const char* start);
    bool readEscape();
    bool readHex4(uint32_t& out);
    bool readNumber();
    bool readWord();
    bool readKey();
    void closeArray(uint32_t start);
    void closeObject(uint32_t start);
    void pushString(const char* data, size_t length);
    std::string describeStop() const;

    const char* begin_;
    const char* p_;
    const char* end_;
    Document& doc_;
    std::vector<Value>& values_;
    std::vector<uint32_t>& frames_;  // start of each open container in values_, flagged for objects
    std::string& scratch_;
    const char* message_ = nullptr;
};

bool Reader::read(std::string& error) {
    if (p_ == end_) {
        doc_.root() = Value::makeNull();
        return true;
    }
    doc_.reserveArena(size_t(end_ - begin_) + 64);
    bool ok = [&] {
        for (;;) {
            // A value is expected here.
            skipWhitespace();
            if (p_ == end_) return fail("Unexpected end of data.");
            if (*p_ == '[') {
                ++p_;
                skipWhitespace();
                if (p_ < end_ && *p_ == ']') {
                    ++p_;
                    values_.push_back(Value::makeArray(nullptr, 0));
                } else {
                    frames_.push_back(static_cast<uint32_t>(values_.size()));
                    continue;
                }
            } else if (*p_ == '{') {
                ++p_;
                skipWhitespace();
                if (p_ < end_ && *p_ == '}') {
                    ++p_;
                    values_.push_back(Value::makeObject(nullptr, 0));
                } else {
                    frames_.push_back(static_cast<uint32_t>(values_.size()) | kObjectFrame);
                    if (!readKey()) return false;
                    continue;
                }
            } else if (!readScalar()) {
                return false;
            }
            // A value is complete: close containers or move to the next member.
            for (;;) {
                if (frames_.empty()) return true;  // whatever follows is not examined
                const uint32_t frame = frames_.back();
                skipWhitespace();
                if (p_ == end_) return fail("Unexpected end of data.");
                const char c = *p_;
                if (frame & kObjectFrame) {
                    if (c == ',') {
                        ++p_;
                        skipWhitespace();
                        if (p_ < end_ && *p_ == '}') {
                            ++p_;
                            closeObject(frame & ~kObjectFrame);
                            continue;
                        }
                        if (!readKey()) return false;
                        break;
                    }
                    if (c == '}') {
                        ++p_;
                        closeObject(frame & ~kObjectFrame);
                        continue;
                    }
                    return fail("Missing ',' or '}' in object declaration.");
                }
                if (c == ',') {
                    ++p_;
                    skipWhitespace();
                    if (p_ < end_ && *p_ == ']') {
                        ++p_;
                        closeArray(frame);
                        continue;
                    }
                    break;
                }
                if (c == ']') {
                    ++p_;
                    closeArray(frame);
                    continue;
                }
                return fail("Missing ',' or ']' in array declaration.");
            }
        }
    }();
    if (ok) {
        doc_.root() = values_.back();
        return true;
    }
    error = message_;
    error += describeStop();
    return false;
}

std::string Reader::describeStop() const {
    size_t line = 1;
    const char* lineStart = begin_;
    for (const char* q = begin_; q < p_; ++q) {
        if (*q == '\n') {
            ++line;
            lineStart = q + 1;
        }
    }
    return " (line " + std::to_string(line) + ", column " + std::to_string(size_t(p_ - lineStart) + 1) + ")";
}

void Reader::closeArray(uint32_t start) {
    const size_t count = values_.size() - start;
    auto* elements = static_cast<Value*>(doc_.arenaAllocate(count * sizeof(Value)));
    std::memcpy(static_cast<void*>(elements), values_.data() + start, count * sizeof(Value));
    values_.resize(start);
    frames_.pop_back();
    values_.push_back(Value::makeArray(elements, static_cast<uint32_t>(count)));
}

void Reader::closeObject(uint32_t start) {
    // Keys and values alternate on the stack, which is the member layout.
    const size_t count = (values_.size() - start) / 2;
    auto* body = static_cast<ObjectBody*>(doc_.arenaAllocate(sizeof(ObjectBody) + count * sizeof(Member)));
    body->capacity = static_cast<uint32_t>(count);
    body->indexRefused = 0;
    body->index = nullptr;
    std::memcpy(static_cast<void*>(body + 1), values_.data() + start, count * sizeof(Member));
    values_.resize(start);
    frames_.pop_back();
    values_.push_back(Value::makeObject(body, static_cast<uint32_t>(count)));
}

bool Reader::readKey() {
    if (p_ == end_) return fail("Unexpected end of data.");
    if (*p_ != '"') return fail("Missing '}' or object member name.");
    if (!readString()) return false;
    skipWhitespace();
    if (p_ == end_) return fail("Unexpected end of data.");
    if (*p_ != ':') return fail("Missing ':' after object member name.");
    ++p_;
    return true;
}

bool Reader::readScalar() {
    switch (*p_) {
        case '"': return readString();
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return readNumber();
        default: return readWord();
    }
}

bool Reader::readWord() {
    struct Word {
        const char* text;
        size_t length;
        Kind kind;
    };
    static constexpr Word kWords[] = {{"true", 4, Kind::True}, {"false", 5, Kind::False}, {"null", 4, Kind::Null}};
    for (const Word& word : kWords) {
        if (size_t(end_ - p_) < word.length) continue;
        size_t i = 0;
        // Letters compare without regard to case: True, NULL and fAlSe are words too.
        while (i < word.length && (static_cast<unsigned char>(p_[i]) | 0x20) == static_cast<unsigned char>(word.text[i])) ++i;
        if (i == word.length) {
            p_ += word.length;
            values_.push_back(word.kind == Kind::Null ? Value::makeNull() : Value::makeBool(word.kind == Kind::True));
            return true;
        }
    }
    return fail("Syntax error: value, object or array expected.");
}

void Reader::pushString(const char* data, size_t length) {
    if (length > UINT32_MAX - 1) throw std::bad_alloc();
    if (length <= Value::kInlineCapacity) {
        values_.push_back(Value::makeInlineString(data, static_cast<uint32_t>(length)));
        return;
    }
    auto* buffer = static_cast<char*>(doc_.arenaAllocate(length + 1));
    std::memcpy(buffer, data, length);
    buffer[length] = '\0';
    values_.push_back(Value::makeStoredString(buffer, static_cast<uint32_t>(length)));
}

// Position of the first quote, backslash or byte below 0x20 at or after p,
// or end when there is none.
inline const char* findStringSpecial(const char* p, const char* end) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
            _mm_cmpeq_epi8(_mm_min_epu8(chunk, control), chunk));
        const int mask = _mm_movemask_epi8(special);
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        ++p;
    }
    return end;
}

bool Reader::readString() {
    const char* start = ++p_;  // past the opening quote
    const char* special = findStringSpecial(start, end_);
    if (special < end_ && *special == '"') {
        pushString(start, size_t(special - start));
        p_ = special + 1;
        return true;
    }
    return readEscapedString(start);
}

bool Reader::readEscapedString(const char* start) {
    scratch_.clear();
    p_ = start;
    for (;;) {
        const char* special = findStringSpecial(p_, end_);
        scratch_.append(p_, special);
        p_ = special;
        if (p_ == end_) return fail("Missing '\"' at the end of a string.");
        const char c = *p_;
        if (c == '"') {
            ++p_;
            pushString(scratch_.data(), scratch_.size());
            return true;
        }
        if (c == '\\') {
            if (!readEscape()) return false;
        } else if (c == '\0') {
            scratch_.push_back('\0');  // a raw NUL is kept as it is
            ++p_;
        } else {
            return fail("Illegal control character.");
        }
    }
}

bool Reader::readHex4(uint32_t& out) {
    if (end_ - p_ < 4) {
        p_ = end_;
        return fail("Bad unicode escape sequence in string: four hexadecimal digits expected.");
    }
    out = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
        const char c = *p_;
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = uint32_t(c - '0');
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            digit = uint32_t((c | 0x20) - 'a' + 10);
        } else {
            return fail("Bad unicode escape sequence in string: hexadecimal digit expected.");
        }
        out = out * 16 + digit;
    }
    return true;
}

bool Reader::readEscape() {
    ++p_;  // the backslash
    if (p_ == end_) return fail("Missing '\"' at the end of a string.");
    const char c = *p_++;
    switch (c) {
        case '"': scratch_.push_back('"'); return true;
        case '\\': scratch_.push_back('\\'); return true;
        case '/': scratch_.push_back('/'); return true;
        case 'b': scratch_.push_back('\b'); return true;
        case 'f': scratch_.push_back('\f'); return true;
        case 'n': scratch_.push_back('\n'); return true;
        case 'r': scratch_.push_back('\r'); return true;
        case 't': scratch_.push_back('\t'); return true;
        case 'u': break;
        default: --p_; return fail("Bad escape sequence in string.");
    }
    uint32_t code;
    if (!readHex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("Bad unicode escape sequence in string: lone low surrogate.");
    if (code >= 0xD800 && code <= 0xDBFF) {
        uint32_t low;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            return fail("Bad unicode escape sequence in string: low surrogate expected after high surrogate.");
        }
        p_ += 2;
        if (!readHex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
            return fail("Bad unicode escape sequence in string: low surrogate expected after high surrogate.");
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
        scratch_.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        scratch_.push_back(static_cast<char>(0xC0 | (code >> 6)));
        scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        scratch_.push_back(static_cast<char>(0xE0 | (code >> 12)));
        scratch_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        scratch_.push_back(static_cast<char>(0xF0 | (code >> 18)));
        scratch_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        scratch_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return true;
}

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

bool Reader::readNumber() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !isDigit(*p_)) return fail("Digit expected");
    uint64_t magnitude = 0;
    bool overflow = false;
    while (p_ < end_ && isDigit(*p_)) {
        const uint64_t digit = uint64_t(*p_ - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
        ++p_;
    }
    bool isFloat = false;
    if (p_ < end_ && *p_ == '.') {
        isFloat = true;
        ++p_;
        if (p_ == end_ || !isDigit(*p_)) return fail("Digit expected");
        while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ | 0x20) == 'e') {
        isFloat = true;
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_ || !isDigit(*p_)) return fail("Digit expected");
        while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (isFloat) {
        double d;
        const auto result = fast_float::from_chars(start, p_, d);
        if (result.ptr != p_) return fail("Syntax error: malformed number.");
        if (std::isinf(d)) {
            p_ = start;
            return fail("Range error");
        }
        values_.push_back(Value::makeFloat(d));  // below the smallest double: a zero of the same sign
        return true;
    }
    if (negative) {
        if (overflow || magnitude > (uint64_t(1) << 63)) {
            p_ = start;
            return fail("Overflow in integral conversion");
        }
        values_.push_back(Value::makeInt(static_cast<int64_t>(0 - magnitude)));
        return true;
    }
    if (overflow) {
        p_ = start;
        return fail("Overflow in integral conversion");
    }
    values_.push_back(magnitude <= uint64_t(INT64_MAX) ? Value::makeInt(static_cast<int64_t>(magnitude))
                                                       : Value::makeUint(magnitude));
    return true;
}

}  // namespace

bool readDocument(const char* text, size_t length, Document& doc, std::string& error) {
    thread_local std::vector<Value> values;
    thread_local std::vector<uint32_t> frames;
    thread_local std::string scratch;
    bool ok;
    try {
        Reader reader(text, length, doc, values, frames, scratch);
        ok = reader.read(error);
    } catch (const std::bad_alloc&) {
        error = "Out of memory while reading the document.";
        ok = false;
    }
    trimScratch(values);
    trimScratch(frames);
    if (scratch.capacity() > kScratchKeepBytes) std::string().swap(scratch);
    return ok;
}

}  // namespace json
