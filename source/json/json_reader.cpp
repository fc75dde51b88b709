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

inline bool isWhitespace(char c) { return kWhitespace.is[static_cast<unsigned char>(c)]; }
// The digit's value, or 10 and above for any other byte.
inline unsigned digitOf(char c) { return unsigned(static_cast<unsigned char>(c)) - unsigned('0'); }
inline bool isDigit(char c) { return digitOf(c) < 10; }

// Scratch space reused across parses; large buffers are given back so that
// one huge body does not pin its peak for the life of the server.
constexpr size_t kScratchKeepBytes = size_t(1) << 20;

// Byte masks and length/tag bytes that turn 16 bytes of input into an
// inline string value of each length in one store.
struct InlineStringTables {
    alignas(16) uint8_t keep[Value::kInlineCapacity + 1][16] = {};
    alignas(16) uint8_t tail[Value::kInlineCapacity + 1][16] = {};
    constexpr InlineStringTables() {
        for (uint32_t length = 0; length <= Value::kInlineCapacity; ++length) {
            for (uint32_t i = 0; i < length; ++i) keep[length][i] = 0xFF;
            tail[length][Value::kInlineLengthByte] = static_cast<uint8_t>(length);
            tail[length][15] = Value::inlineStringTag();
        }
    }
};
constexpr InlineStringTables kInlineStrings;
static_assert(sizeof(Value) == 16 || sizeof(void*) != 4, "an inline string is one 16-byte store");

constexpr uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
// Powers of ten that doubles hold exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// w followed by the n digits at s; the caller keeps the result below 10^20.
inline uint64_t appendDigits(uint64_t w, const char* s, size_t n) {
    while (n > 0) {
        const size_t k = n < 9 ? n : 9;  // nine digits fit 32 bits, which i386 multiplies cheaply
        uint32_t chunk = 0;
        for (size_t i = 0; i < k; ++i) chunk = chunk * 10 + digitOf(s[i]);
        w = w * kPow10[k] + chunk;
        s += k;
        n -= k;
    }
    return w;
}

// Multiplying and dividing by exact powers of ten is exactly rounded only
// when the thread rounds to nearest; the server never changes that, but an
// exact result must not depend on it.
inline bool roundsToNearest() {
    static volatile float smallest = 1.17549435e-38f;
    const float x = smallest;
    return x + 1.0f == 1.0f - x;
}

// w * 10^q, negated when asked, exactly rounded. False when only the full
// decimal comparison can decide; the caller then converts the text.
inline bool decimalToDouble(bool negative, uint64_t w, int64_t q, double& out) {
    if (q >= -22 && q <= 22 && w <= (uint64_t(1) << 53) && roundsToNearest()) {
        // Clinger's case: w and 10^|q| are exact doubles, one operation rounds.
        double d = static_cast<double>(static_cast<int64_t>(w));
        d = q < 0 ? d / kExactPow10[-q] : d * kExactPow10[q];
        out = negative ? -d : d;
        return true;
    }
    const fast_float::adjusted_mantissa am =
        fast_float::compute_float<fast_float::binary_format<double>>(q, w);
    if (am.power2 < 0) return false;
    fast_float::to_float(negative, am, out);
    return true;
}

class Reader {
public:
    Reader(const char* text, size_t length, Document& doc, std::vector<Value>& stack, std::vector<uint32_t>& frames,
           std::string& scratch)
        : begin_(text), p_(text), end_(text + length), doc_(doc), stack_(stack), frames_(frames), scratch_(scratch) {
        if (stack_.size() < 64) stack_.resize(64);
        base_ = stack_.data();
        top_ = base_;
        limit_ = base_ + stack_.size();
    }

    bool read(std::string& error);

private:
    static constexpr uint32_t kObjectFrame = 0x80000000u;

    void skipWhitespace() {
        // Most tokens are followed by nothing or by one blank; runs are indentation.
        if (p_ == end_ || !isWhitespace(*p_)) return;
        ++p_;
        if (p_ == end_ || !isWhitespace(*p_)) return;
        skipWhitespaceRun();
    }
    void skipWhitespaceRun();
    bool fail(const char* message) {
        message_ = message;
        return false;
    }
    void push(const Value& v) {
        if (top_ == limit_) grow();
        *top_++ = v;
    }
    void grow();
    uint32_t depth() const { return static_cast<uint32_t>(top_ - base_); }
    bool readValue();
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
    std::vector<Value>& stack_;  // storage of the value stack; its size is the stack's capacity
    Value* base_;
    Value* top_;
    Value* limit_;
    std::vector<uint32_t>& frames_;  // start of each open container on the stack, flagged for objects
    std::string& scratch_;
    const char* message_ = nullptr;
};

void Reader::grow() {
    const size_t used = size_t(top_ - base_);
    stack_.resize(stack_.size() * 2);
    base_ = stack_.data();
    top_ = base_ + used;
    limit_ = base_ + stack_.size();
}

void Reader::skipWhitespaceRun() {
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i nul = _mm_setzero_si128();
    const __m128i belowTab = _mm_set1_epi8('\t' - 1);
    const __m128i aboveReturn = _mm_set1_epi8('\r' + 1);
    while (end_ - p_ >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        // Bytes from 0x80 up compare as negative, so the range test leaves them out.
        const __m128i blank = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, space), _mm_cmpeq_epi8(chunk, nul)),
            _mm_and_si128(_mm_cmpgt_epi8(chunk, belowTab), _mm_cmplt_epi8(chunk, aboveReturn)));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
        if (other) {
            p_ += __builtin_ctz(other);
            return;
        }
        p_ += 16;
    }
    while (p_ < end_ && isWhitespace(*p_)) ++p_;
}

bool Reader::read(std::string& error) {
    if (p_ == end_) {
        doc_.root() = Value::makeNull();
        return true;
    }
    doc_.planArena(size_t(end_ - begin_));
    bool ok = [&] {
        for (;;) {
            // A value is expected here.
            skipWhitespace();
            if (p_ == end_) return fail("Unexpected end of data.");
            const char first = *p_;
            if (first == '[') {
                ++p_;
                skipWhitespace();
                if (p_ < end_ && *p_ == ']') {
                    ++p_;
                    push(Value::makeArray(nullptr, 0));
                } else {
                    frames_.push_back(depth());
                    continue;
                }
            } else if (first == '{') {
                ++p_;
                skipWhitespace();
                if (p_ < end_ && *p_ == '}') {
                    ++p_;
                    push(Value::makeObject(nullptr, 0));
                } else {
                    frames_.push_back(depth() | kObjectFrame);
                    if (!readKey()) return false;
                    continue;
                }
            } else if (!readValue()) {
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
        doc_.root() = top_[-1];
        doc_.finishArena();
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
    const size_t count = depth() - start;
    Value* elements = doc_.arenaValues(count);
    std::memcpy(static_cast<void*>(elements), base_ + start, count * sizeof(Value));
    frames_.pop_back();
    top_ = base_ + start;
    *top_++ = Value::makeArray(elements, static_cast<uint32_t>(count));
}

void Reader::closeObject(uint32_t start) {
    // Keys and values alternate on the stack, which is the member layout.
    const size_t count = (depth() - start) / 2;
    Member* members;
    if (count > kIndexThreshold) {
        Value* slots = doc_.arenaValues(1 + 2 * count);
        std::memset(static_cast<void*>(slots), 0, sizeof(Value));
        auto* header = reinterpret_cast<ObjectBody*>(slots);
        header->capacity = static_cast<uint32_t>(count);
        members = reinterpret_cast<Member*>(slots + 1);
    } else {
        members = reinterpret_cast<Member*>(doc_.arenaValues(2 * count));
    }
    std::memcpy(static_cast<void*>(members), base_ + start, count * sizeof(Member));
    frames_.pop_back();
    top_ = base_ + start;
    *top_++ = Value::makeObject(members, static_cast<uint32_t>(count));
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

bool Reader::readValue() {
    const char c = *p_;
    if (c == '"') return readString();
    if (c == '-' || isDigit(c)) return readNumber();
    return readWord();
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
            push(word.kind == Kind::Null ? Value::makeNull() : Value::makeBool(word.kind == Kind::True));
            return true;
        }
    }
    return fail("Syntax error: value, object or array expected.");
}

void Reader::pushString(const char* data, size_t length) {
    if (length > UINT32_MAX - 1) throw std::bad_alloc();
    if (length <= Value::kInlineCapacity) {
        push(Value::makeInlineString(data, static_cast<uint32_t>(length)));
        return;
    }
    char* buffer = doc_.arenaText(length + 1);
    std::memcpy(buffer, data, length);
    buffer[length] = '\0';
    push(Value::makeStoredString(buffer, static_cast<uint32_t>(length)));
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
        const size_t length = size_t(special - start);
        p_ = special + 1;
        if (length <= Value::kInlineCapacity && end_ - start >= 16) {
            // Sixteen readable bytes: mask the text and add length and tag in registers.
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
            v = _mm_and_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kInlineStrings.keep[length])));
            v = _mm_or_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kInlineStrings.tail[length])));
            if (top_ == limit_) grow();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(top_), v);
            ++top_;
        } else {
            pushString(start, length);
        }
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

// One scan of the literal: the significant digits (up to 19 of them) go into
// a 64-bit integer, the decimal exponent beside it. Doubles then come from
// that pair, exactly rounded; only literals with more than 19 significant
// digits, or the rare pair that needs the full decimal comparison, are
// converted again from the text.
bool Reader::readNumber() {
    const char* const start = p_;
    const char* const end = end_;
    const char* p = p_;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end || !isDigit(*p)) {
        p_ = p;
        return fail("Digit expected");
    }
    while (p < end && *p == '0') ++p;  // leading zeros carry no digits
    const char* const intDigits = p;
    while (p < end && isDigit(*p)) ++p;
    const size_t intCount = size_t(p - intDigits);

    const char* fraction = nullptr;
    size_t fractionCount = 0;
    bool isFloat = false;
    if (p < end && *p == '.') {
        isFloat = true;
        ++p;
        if (p == end || !isDigit(*p)) {
            p_ = p;
            return fail("Digit expected");
        }
        fraction = p;
        while (p < end && isDigit(*p)) ++p;
        fractionCount = size_t(p - fraction);
    }
    int64_t exponent = 0;
    if (p < end && (*p | 0x20) == 'e') {
        isFloat = true;
        ++p;
        bool exponentNegative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            exponentNegative = *p == '-';
            ++p;
        }
        if (p == end || !isDigit(*p)) {
            p_ = p;
            return fail("Digit expected");
        }
        for (; p < end && isDigit(*p); ++p) {
            if (exponent < 0x10000000) exponent = exponent * 10 + digitOf(*p);  // past this, only 0 or infinity
        }
        if (exponentNegative) exponent = -exponent;
    }

    if (isFloat) {
        // Zeros after the point count as digits only once one is not a zero.
        const char* digits = intDigits;
        size_t leadingZeros = 0;
        if (intCount == 0) {
            while (leadingZeros < fractionCount && fraction[leadingZeros] == '0') ++leadingZeros;
        }
        const size_t significant = intCount + fractionCount - leadingZeros;
        double d;
        bool converted = false;
        if (significant <= 19) {
            uint64_t w = appendDigits(0, digits, intCount);
            w = appendDigits(w, fraction + leadingZeros, fractionCount - leadingZeros);
            converted = decimalToDouble(negative, w, exponent - int64_t(fractionCount), d);
        }
        if (!converted) {
            const auto result = fast_float::from_chars(start, p, d);
            if (result.ptr != p) {
                p_ = p;
                return fail("Syntax error: malformed number.");
            }
        }
        if (std::isinf(d)) {
            p_ = start;
            return fail("Range error");
        }
        p_ = p;
        push(Value::makeFloat(d));  // below the smallest double: a zero of the same sign
        return true;
    }

    uint64_t magnitude = 0;
    bool overflow = intCount > 20;
    if (intCount <= 19) {
        magnitude = appendDigits(0, intDigits, intCount);
    } else if (intCount == 20) {
        magnitude = appendDigits(0, intDigits, 19);
        const unsigned last = digitOf(intDigits[19]);
        constexpr uint64_t kTenth = UINT64_MAX / 10;  // 1844674407370955161, remainder 5
        if (magnitude > kTenth || (magnitude == kTenth && last > UINT64_MAX % 10)) {
            overflow = true;
        } else {
            magnitude = magnitude * 10 + last;
        }
    }
    if (overflow || (negative && magnitude > (uint64_t(1) << 63))) {
        p_ = start;
        return fail("Overflow in integral conversion");
    }
    p_ = p;
    if (negative) {
        push(Value::makeInt(static_cast<int64_t>(0 - magnitude)));
    } else {
        push(magnitude <= uint64_t(INT64_MAX) ? Value::makeInt(static_cast<int64_t>(magnitude))
                                              : Value::makeUint(magnitude));
    }
    return true;
}

}  // namespace

bool readDocument(const char* text, size_t length, Document& doc, std::string& error) {
    thread_local std::vector<Value> stack;
    thread_local std::vector<uint32_t> frames;
    thread_local std::string scratch;
    bool ok;
    try {
        frames.clear();
        Reader reader(text, length, doc, stack, frames, scratch);
        ok = reader.read(error);
    } catch (const std::bad_alloc&) {
        error = "Out of memory while reading the document.";
        ok = false;
    }
    // The stack keeps its size (its contents are dead); resizing it back
    // up on every parse would rewrite all of it.
    if (stack.size() * sizeof(Value) > kScratchKeepBytes) std::vector<Value>().swap(stack);
    frames.clear();
    if (frames.capacity() * sizeof(uint32_t) > kScratchKeepBytes) std::vector<uint32_t>().swap(frames);
    if (scratch.capacity() > kScratchKeepBytes) std::string().swap(scratch);
    return ok;
}

}  // namespace json
