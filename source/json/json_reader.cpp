#include "json/json_reader.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "json/limits.h"
#include "json/number_literal.h"
#include "json/object_index.h"
#include "json/reader_scratch.h"

namespace json {
namespace {

// Space, tab, line feed, vertical tab, form feed, carriage return and NUL.
struct WhitespaceTable {
    bool is[256] = {};
    constexpr WhitespaceTable() {
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r', '\0'}) is[c] = true;
    }
};
constexpr WhitespaceTable kWhitespace;

inline bool isWhitespace(char c) { return kWhitespace.is[static_cast<unsigned char>(c)]; }

// An object that moved to a long run always has more members than a
// scanned one: the header slot the run keeps for it is the one the rule of
// object_index.h gives it.
static_assert(limits::kLongRunValues / 2 > limits::kScannedMembers, "long objects are indexed");

class Reader {
public:
    Reader(const char* text, size_t length, Document& doc, Scratch<Value>& stack, Scratch<uint32_t>& frames)
        : begin_(text), end_(text + length), doc_(doc), arena_(doc.arena()), stack_(stack), frames_(frames) {
        if (!stack_.data) stack_.grow();
        if (!frames_.data) frames_.grow();
        base_ = stack_.data;
        top_ = base_;
        frameBase_ = frames_.data;
        frameTop_ = frameBase_;
        frameLimit_ = frameBase_ + frames_.capacity;
        limitRun();
    }

    bool read(std::string& error);

private:
    // A frame is the stack height at which an open container's values start,
    // flagged for objects and for containers whose values went on into a
    // long run of the arena; no stack the address space holds is high enough
    // to reach the flags.
    static constexpr uint32_t kObjectFrame = 0x80000000u;
    static constexpr uint32_t kLongRunFrame = 0x40000000u;
    static constexpr uint32_t kStartMask = kLongRunFrame - 1;
    static_assert(SIZE_MAX / sizeof(Value) <= kStartMask, "stack heights leave the flag bits free");

    // The cursor goes from function to function as an argument and a
    // result: a member would be stored and loaded again around every call
    // and every 16-byte value store, which may alias it; a local stays in a
    // register. Each reader of a token takes the cursor at the token and
    // returns it past the token, or null once fail() has said why.
#if VELMORA_FAST_WHITESPACE_SCAN
    const char* skipWhitespace(const char* p) const {
        // Most tokens are followed by nothing or by one blank; runs are indentation.
        if (p == end_ || !isWhitespace(*p)) return p;
        ++p;
        if (p == end_ || !isWhitespace(*p)) return p;
        return skipWhitespaceRun(p);
    }
    const char* skipWhitespaceRun(const char* p) const;
#else
    const char* skipWhitespace(const char* p) const {
        while (p < end_ && isWhitespace(*p)) ++p;
        return p;
    }
#endif
    // Reading stops at `at`, for the reason given.
    const char* fail(const char* at, const char* message) {
        stop_ = at;
        message_ = message;
        return nullptr;
    }
    static char closerOf(uint32_t frame) { return (frame & kObjectFrame) ? '}' : ']'; }
    // The next free slot of the value stack, for the caller to fill.
    Value* pushSlot() {
        if (top_ == limit_) makeRoom();
        return top_++;
    }
    // A container opens; objectFlag is kObjectFrame or 0.
    void openFrame(uint32_t objectFlag) {
        // The container it opens in may have a long run to move first:
        // values it gains as containers close are pushed unchecked.
        if (frameTop_ != frameBase_ && stackHeight() - (frameTop_[-1] & kStartMask) >= limits::kLongRunValues) {
            moveToLongRun();
        }
        if (frameTop_ == frameLimit_) growFrames();
        *frameTop_++ = stackHeight() | objectFlag;
        limitRun();
    }
    // Pushes stop at limit_ when the stack is full or the innermost
    // container's run has reached limits::kLongRunValues, so the push path
    // has one check.
    // Once a container closes, its limit stays for its parent: at most one
    // more run's length before the parent's run is checked.
    void limitRun() {
        const size_t start = frameTop_ != frameBase_ ? (frameTop_[-1] & kStartMask) : 0;
        const size_t room = stack_.capacity - start;
        limit_ = base_ + start + (room < limits::kLongRunValues ? room : limits::kLongRunValues);
    }
    void makeRoom();
    void grow();
    void growFrames();
#if VELMORA_FAST_VALUE_STORES
    // Most containers hold a few values: a loop of 16-byte moves, which a
    // compiler does not turn back into a call of memcpy and its dispatch on
    // the length (parse/plugin/canada's pairs, citm_catalog's small objects).
    static void copyValues(Value* to, const Value* from, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        }
    }
#else
    static void copyValues(Value* to, const Value* from, size_t count) {
        std::memcpy(static_cast<void*>(to), from, count * sizeof(Value));
    }
#endif
    uint32_t stackHeight() const { return static_cast<uint32_t>(top_ - base_); }
    const char* readTree();
    template <bool kKey>
    const char* readString(const char* p);
    __attribute__((noinline)) const char* readEscapedString(const char* start, const char* firstSpecial);
    const char* readEscape(const char* p, char*& out);
    const char* readHex4(const char* p, uint32_t& out);
    const char* readNumber(const char* p);
#if VELMORA_FAST_INTEGER_RUN
    const char* readIntegerRun(const char* p);
#endif
    const char* readWord(const char* p);
    // On the path of every member, where a call shows (parse/plugin/citm_catalog).
    __attribute__((always_inline)) const char* readKey(const char* p);
    void moveToLongRun();
    Value* closeLongRun(uint32_t start, size_t& slots);
    void closeArray(uint32_t frame);
    void closeObject(uint32_t frame);
    void close(uint32_t frame) {
        if (frame & kObjectFrame) {
            closeObject(frame);
        } else {
            closeArray(frame);
        }
    }
    void pushStoredString(const char* data, size_t length);
    std::string describeStop() const;

    const char* begin_;
    const char* end_;
    Document& doc_;
    DocumentArena& arena_;
    Scratch<Value>& stack_;  // storage of the value stack
    Value* base_;
    Value* top_;
    Value* limit_;  // where the next push must make room first
    Scratch<uint32_t>& frames_;  // storage of the frame stack: one frame per open container
    uint32_t* frameBase_;
    uint32_t* frameTop_;
    uint32_t* frameLimit_;
    const char* message_ = nullptr;
    const char* stop_ = nullptr;  // where reading stopped, once it failed
    DecimalConversion decimals_;
};

void Reader::makeRoom() {
    if (frameTop_ != frameBase_ && stackHeight() - (frameTop_[-1] & kStartMask) >= limits::kLongRunValues) {
        moveToLongRun();
    } else if (top_ == base_ + stack_.capacity) {
        grow();
    }
    limitRun();
}

void Reader::grow() {
    const size_t used = size_t(top_ - base_);
    stack_.grow();
    base_ = stack_.data;
    top_ = base_ + used;
}

void Reader::growFrames() {
    const size_t used = size_t(frameTop_ - frameBase_);
    frames_.grow();
    frameBase_ = frames_.data;
    frameTop_ = frameBase_ + used;
    frameLimit_ = frameBase_ + frames_.capacity;
}

#if VELMORA_FAST_WHITESPACE_SCAN
// Indentation comes in runs of spaces: sixteen, then four bytes are compared
// with spaces at once, and any other blank is stepped over where it stands
// (bench row parse/plugin/citm_catalog). Each step is a branch the
// predictor takes ahead, not a count the next token's reads must wait for.
const char* Reader::skipWhitespaceRun(const char* p) const {
    const __m128i spaces = _mm_set1_epi8(' ');
    for (;;) {
        while (end_ - p >= 16 &&
               _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spaces)) == 0xFFFF) {
            p += 16;
        }
        uint32_t word;
        while (end_ - p >= 4 && (std::memcpy(&word, p, sizeof word), word == 0x20202020u)) p += 4;
        if (p == end_ || !isWhitespace(*p)) return p;
        ++p;
    }
}
#endif

bool Reader::read(std::string& error) {
    if (begin_ == end_) {
        doc_.root() = Value::makeNull();
        return true;
    }
    arena_.plan(size_t(end_ - begin_));
    if (readTree()) {
        doc_.root() = top_[-1];
        arena_.finish(doc_.root());
        return true;
    }
    error = message_;
    error += describeStop();
    return false;
}

// The whole tree, in two states, each a label: a value is expected at p,
// past any blank (value), or a value is complete and the innermost open
// container goes on or closes (complete). Returns the cursor past the root
// value: whatever follows is not examined.
const char* Reader::readTree() {
    const char* const end = end_;
    const char* p = skipWhitespace(begin_);
value:
    if (p == end) return fail(p, "Unexpected end of data.");
    if (*p == '[') {
        p = skipWhitespace(p + 1);
        if (p < end && *p == ']') {
            Value::storeContainer(pushSlot(), Kind::Array, nullptr, 0);
            ++p;
            goto complete;
        }
        openFrame(0);
        goto value;
    }
    if (*p == '{') {
        p = skipWhitespace(p + 1);
        if (p < end && *p == '}') {
            Value::storeContainer(pushSlot(), Kind::Object, nullptr, 0);
            ++p;
            goto complete;
        }
        openFrame(kObjectFrame);
        if (!(p = readKey(p))) return nullptr;
        goto value;
    }
    if (*p == '"') {
        p = readString<false>(p);
    } else if (*p == '-' || isDigit(*p)) {
        p = readNumber(p);
    } else {
        p = readWord(p);
    }
    if (!p) return nullptr;
complete:
    if (frameTop_ == frameBase_) return p;
    {
        const uint32_t frame = frameTop_[-1];
        p = skipWhitespace(p);
        if (p == end) return fail(p, "Unexpected end of data.");
        if (*p == ',') {
            p = skipWhitespace(p + 1);
            if (frame & kObjectFrame) {
                if (p == end || *p != '}') {
                    if (!(p = readKey(p))) return nullptr;
                    goto value;
                }
            } else if (p == end || *p != ']') {
#if VELMORA_FAST_INTEGER_RUN
                // Not after a float: the next number is most likely one too,
                // which the run would only look at and leave (bench row
                // parse/plugin/canada).
                if (p < end && (isDigit(*p) || *p == '-') && top_[-1].kind() != Kind::Float) {
                    const char* const after = readIntegerRun(p);
                    if (after != p) {
                        p = after;
                        goto complete;
                    }
                }
#endif
                goto value;
            }
            // A comma right before the close is let through.
        } else if (*p != closerOf(frame)) {
            return fail(p, (frame & kObjectFrame) ? "Missing ',' or '}' in object declaration."
                                                  : "Missing ',' or ']' in array declaration.");
        }
        ++p;
        close(frame);
        goto complete;
    }
}

std::string Reader::describeStop() const {
    size_t line = 1;
    const char* lineStart = begin_;
    for (const char* q = begin_; q < stop_; ++q) {
        if (*q == '\n') {
            ++line;
            lineStart = q + 1;
        }
    }
    return " (line " + std::to_string(line) + ", column " + std::to_string(size_t(stop_ - lineStart) + 1) + ")";
}

void Reader::moveToLongRun() {
    uint32_t& frame = frameTop_[-1];
    const uint32_t start = frame & kStartMask;
    const size_t count = stackHeight() - start;
    if (!(frame & kLongRunFrame)) {
        // An object's run keeps its first slot for the header.
        const size_t head = (frame & kObjectFrame) ? 1 : 0;
        arena_.openRun(head, head + count);
        frame |= kLongRunFrame;
    }
    arena_.appendToRun(base_ + start, count);
    top_ = base_ + start;
}

// The rest of the container's values join its long run, which becomes its
// storage. Returns the run's slots; slots is their number.
Value* Reader::closeLongRun(uint32_t start, size_t& slots) {
    arena_.appendToRun(base_ + start, stackHeight() - start);
    return arena_.closeRun(slots);
}

void Reader::closeArray(uint32_t frame) {
    const uint32_t start = frame & kStartMask;
    size_t count;
    Value* elements;
    if (frame & kLongRunFrame) {
        elements = closeLongRun(start, count);
    } else {
        count = stackHeight() - start;
        elements = arena_.values(count);
        copyValues(elements, base_ + start, count);
    }
    --frameTop_;
    top_ = base_ + start;
    // The container's own values just left the stack: there is room.
    Value::storeContainer(top_++, Kind::Array, elements, static_cast<uint32_t>(count));
}

void Reader::closeObject(uint32_t frame) {
    // Keys and values alternate on the stack, which is the member layout.
    const uint32_t start = frame & kStartMask;
    size_t count;
    Member* members;
    if (frame & kLongRunFrame) {
        size_t slots;
        Value* run = closeLongRun(start, slots);
        count = (slots - 1) / 2;
        members = membersBehindHeader(run, static_cast<uint32_t>(count));
    } else {
        count = (stackHeight() - start) / 2;
        if (isIndexed(static_cast<uint32_t>(count))) {
            members = membersBehindHeader(arena_.values(1 + 2 * count), static_cast<uint32_t>(count));
        } else {
            members = reinterpret_cast<Member*>(arena_.values(2 * count));
        }
        copyValues(reinterpret_cast<Value*>(members), base_ + start, 2 * count);
    }
    --frameTop_;
    top_ = base_ + start;
    Value::storeContainer(top_++, Kind::Object, members, static_cast<uint32_t>(count));
}

inline const char* Reader::readKey(const char* p) {
    if (p == end_) return fail(p, "Unexpected end of data.");
    if (*p != '"') return fail(p, "Missing '}' or object member name.");
    if (!(p = readString<true>(p))) return nullptr;
    p = skipWhitespace(p);
    if (p == end_) return fail(p, "Unexpected end of data.");
    if (*p != ':') return fail(p, "Missing ':' after object member name.");
    return skipWhitespace(p + 1);
}

const char* Reader::readWord(const char* p) {
    struct Word {
        const char* text;
        size_t length;
        Kind kind;
    };
    static constexpr Word kWords[] = {{"true", 4, Kind::True}, {"false", 5, Kind::False}, {"null", 4, Kind::Null}};
    for (const Word& word : kWords) {
        if (size_t(end_ - p) < word.length) continue;
        size_t i = 0;
        // Letters compare without regard to case: True, NULL and fAlSe are words too.
        while (i < word.length && (static_cast<unsigned char>(p[i]) | 0x20) == static_cast<unsigned char>(word.text[i])) ++i;
        if (i == word.length) {
            Value::storeLiteral(pushSlot(), word.kind);
            return p + word.length;
        }
    }
    return fail(p, "Syntax error: value, object or array expected.");
}

#if VELMORA_FAST_STRING_COPY
// Text of at least eight bytes, a string's or a run between escapes: libc's memcpy is a
// call and a dispatch on the length for every such string and most of
// them are short (bench row parse/plugin/twitter), so up to
// limits::kInlineCopyBytes the bytes move in overlapping 8- or 16-byte
// loads and stores, none of them past either end of the text.
inline void copyText(char* to, const char* from, size_t length) {
    static_assert(Value::kInlineCapacity >= 8, "stored text fills an 8-byte move");
    if (length <= 16) {
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + length - 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), head);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + length - 8), tail);
    } else if (length <= limits::kInlineCopyBytes) {
        for (size_t i = 0; i + 16 < length; i += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        }
        const size_t last = length - 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + last), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + last)));
    } else {
        std::memcpy(to, from, length);
    }
}

// The text between an escaped string's escapes, mostly short or empty.
inline void copyRun(char* to, const char* from, size_t length) {
    if (length >= 8) {
        copyText(to, from, length);
    } else {
        for (size_t i = 0; i < length; ++i) to[i] = from[i];
    }
}
#else
inline void copyText(char* to, const char* from, size_t length) { std::memcpy(to, from, length); }
inline void copyRun(char* to, const char* from, size_t length) { std::memcpy(to, from, length); }
#endif

inline void Reader::pushStoredString(const char* data, size_t length) {
    if (length > limits::kLongestString) throw std::bad_alloc();
    char* buffer = arena_.text(length + 1);
    copyText(buffer, data, length);
    buffer[length] = '\0';
    Value::storeStoredString(pushSlot(), buffer, static_cast<uint32_t>(length));
}

#if VELMORA_FAST_STRING_SCAN
// The bytes that end a string's plain text, as one load each.
struct StringSpecialTable {
    bool is[256] = {};
    constexpr StringSpecialTable() {
        for (int c = 1; c < 0x20; ++c) is[c] = true;
        is[unsigned('"')] = true;
        is[unsigned('\\')] = true;
    }
};
constexpr StringSpecialTable kStringSpecial;
#endif

// Position of the first quote, backslash or control byte from 0x01 to 0x1F
// at or after p, or end when there is none. NUL is an ordinary byte here.
// kStepped: a key, whose first sixteen bytes are looked at one at a time.
template <bool kStepped = false>
inline const char* findStringSpecial(const char* p, const char* end) {
#if VELMORA_FAST_STRING_SCAN
    // A key's end is a branch taken on each byte, which the predictor learns
    // from the keys before it; sixteen bytes a step give its end as a count
    // that the next token's reads must wait for (bench row
    // parse/plugin/citm_catalog).
    if (kStepped && end - p >= 16) {
        for (const char* const stop = p + 16; p < stop; ++p) {
            if (kStringSpecial.is[static_cast<unsigned char>(*p)]) return p;
        }
    }
    // Sixteen bytes a step: strings are most of a typical body (bench row
    // parse/plugin/twitter).
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Adding 0x7F moves 0x01-0x1F, and only them, to the signed bytes below -97.
    const __m128i shift = _mm_set1_epi8(0x7F);
    const __m128i controlBound = _mm_set1_epi8(-97);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
            _mm_cmpgt_epi8(controlBound, _mm_add_epi8(chunk, shift)));
        const int mask = _mm_movemask_epi8(special);
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || unsigned(c - 1) < 0x1F) return p;
        ++p;
    }
    return end;
}

// p at the opening quote.
template <bool kKey>
const char* Reader::readString(const char* p) {
    const char* const start = p + 1;
    const char* const special = findStringSpecial<kKey>(start, end_);
    if (special < end_ && *special == '"') {
        const size_t length = size_t(special - start);
        if (length > Value::kInlineCapacity) {
            pushStoredString(start, length);
        } else if (end_ - start >= 16) {
            Value::storeInlineString(pushSlot(), start, static_cast<uint32_t>(length));
        } else {
            // Too near the end for a 16-byte load.
            Value::storeShortString(pushSlot(), start, static_cast<uint32_t>(length));
        }
        return special + 1;
    }
    return readEscapedString(start, special);
}

// The end of a string's raw text from p on: its closing quote, a byte that
// cannot be in a string, or end. The byte after a backslash is stepped over.
inline const char* findStringEnd(const char* p, const char* end) {
    for (;;) {
        p = findStringSpecial(p, end);
        if (p == end || *p != '\\') return p;
        p += end - p >= 2 ? 2 : 1;
    }
}

// Decodes straight into arena text as long as the raw text: no escape is
// shorter than what it stands for, and decoding stops where the raw text
// ends, since a quote or a control byte cannot be part of an escape.
const char* Reader::readEscapedString(const char* start, const char* firstSpecial) {
    const size_t raw = size_t(findStringEnd(firstSpecial, end_) - start);
    if (raw > limits::kLongestString) throw std::bad_alloc();
    char* const text = arena_.reserveText(raw + 1);
    char* out = text;
    const char* p = start;
    for (const char* special = firstSpecial;; special = findStringSpecial(p, end_)) {
        const size_t plain = size_t(special - p);
        copyRun(out, p, plain);
        out += plain;
        p = special;
        if (p == end_) {
            fail(p, "Missing '\"' at the end of a string.");
            break;
        }
        const char c = *p;
        if (c == '"') {
            const size_t length = size_t(out - text);
            if (length <= Value::kInlineCapacity) {
                const Value inlined = Value::makeInlineString(text, static_cast<uint32_t>(length));
                arena_.keepText(0);
                *pushSlot() = inlined;
            } else {
                text[length] = '\0';
                char* kept = arena_.keepText(length + 1);
                Value::storeStoredString(pushSlot(), kept, static_cast<uint32_t>(length));
            }
            return p + 1;
        }
        if (c != '\\') {
            fail(p, "Illegal control character.");
            break;
        }
        if (!(p = readEscape(p, out))) break;
    }
    arena_.keepText(0);
    return nullptr;
}

const char* Reader::readHex4(const char* p, uint32_t& out) {
    if (end_ - p < 4) return fail(end_, "Bad unicode escape sequence in string: four hexadecimal digits expected.");
    out = 0;
    for (int i = 0; i < 4; ++i, ++p) {
        const char c = *p;
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = uint32_t(c - '0');
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            digit = uint32_t((c | 0x20) - 'a' + 10);
        } else {
            return fail(p, "Bad unicode escape sequence in string: hexadecimal digit expected.");
        }
        out = out * 16 + digit;
    }
    return p;
}

// p at the backslash.
const char* Reader::readEscape(const char* p, char*& out) {
    ++p;
    if (p == end_) return fail(p, "Missing '\"' at the end of a string.");
    switch (*p++) {
        case '"': *out++ = '"'; return p;
        case '\\': *out++ = '\\'; return p;
        case '/': *out++ = '/'; return p;
        case 'b': *out++ = '\b'; return p;
        case 'f': *out++ = '\f'; return p;
        case 'n': *out++ = '\n'; return p;
        case 'r': *out++ = '\r'; return p;
        case 't': *out++ = '\t'; return p;
        case 'u': break;
        default: return fail(p - 1, "Bad escape sequence in string.");
    }
    uint32_t code;
    if (!(p = readHex4(p, code))) return nullptr;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail(p, "Bad unicode escape sequence in string: lone low surrogate.");
    if (code >= 0xD800 && code <= 0xDBFF) {
        uint32_t low;
        if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') {
            return fail(p, "Bad unicode escape sequence in string: low surrogate expected after high surrogate.");
        }
        if (!(p = readHex4(p + 2, low))) return nullptr;
        if (low < 0xDC00 || low > 0xDFFF) {
            return fail(p, "Bad unicode escape sequence in string: low surrogate expected after high surrogate.");
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return p;
}

// One scan of the literal's syntax; number_literal.h makes its value of the
// digits found.
const char* Reader::readNumber(const char* const start) {
    const char* const end = end_;
    const char* p = start;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end || !isDigit(*p)) return fail(p, "Digit expected");
    while (p < end && *p == '0') ++p;  // leading zeros carry no digits
    const char* const intDigits = p;
    uint64_t digits = 0;
    p = scanDigits(p, end, digits);
    const size_t intCount = size_t(p - intDigits);

    const char* fraction = nullptr;
    size_t fractionCount = 0;
    bool isFloat = false;
    if (p < end && *p == '.') {
        isFloat = true;
        ++p;
        if (p == end || !isDigit(*p)) return fail(p, "Digit expected");
        fraction = p;
        p = scanDigits(p, end, digits);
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
        if (p == end || !isDigit(*p)) return fail(p, "Digit expected");
        for (; p < end && isDigit(*p); ++p) {
            if (exponent < 0x10000000) exponent = exponent * 10 + digitOf(*p);  // past this, only 0 or infinity
        }
        if (exponentNegative) exponent = -exponent;
    }

    if (isFloat) {
        const uint64_t bits =
            decimals_.toDouble({start, p, negative, intCount, fraction, fractionCount, digits, exponent});
        if ((bits & 0x7FF0000000000000u) == 0x7FF0000000000000u) {  // infinity: no decimal text is a NaN
            return fail(start, "Range error");
        }
        // Below the smallest double: a zero of the same sign.
        Value::storeNumber(pushSlot(), Kind::Float, bits);
        return p;
    }

    uint64_t magnitude;
    if (!integerValue(intDigits, intCount, digits, magnitude) || (negative && magnitude > (uint64_t(1) << 63))) {
        return fail(start, "Overflow in integral conversion");
    }
    if (negative) {
        Value::storeNumber(pushSlot(), Kind::Int, 0 - magnitude);
    } else {
        Value::storeNumber(pushSlot(), magnitude <= uint64_t(INT64_MAX) ? Kind::Int : Kind::Uint, magnitude);
    }
    return p;
}

#if VELMORA_FAST_INTEGER_RUN
// Ids, scores, counts: in an array of short integers each element costs a
// pass of the value loop and a full number scan where a few compares do
// (bench rows parse/plugin/flat_zeros and flat_small_ints). At first, a
// digit or a minus sign in an array: pushes the integers of up to
// limits::kShortIntegerDigits digits that follow, each right after a comma.
// Returns the cursor just past the last one it pushed, or at the comma after
// it; first itself, having pushed nothing, at a literal that goes on past
// those digits, into a fraction or into an exponent, a minus sign without a
// digit, or any value in the last kRunReach bytes.
const char* Reader::readIntegerRun(const char* const first) {
    // What one element reads at most: a sign, the digits and the byte after
    // them. Further from the end than that, no read needs a bound.
    constexpr ptrdiff_t kRunReach = 1 + ptrdiff_t(limits::kShortIntegerDigits) + 1;
    const char* const end = end_;
    const char* p = first;
    Value* top = top_;
    Value* limit = limit_;
    while (end - p >= kRunReach) {
        const bool negative = *p == '-';
        uint32_t magnitude;
        const char* after;
        if (!shortInteger(p + negative, magnitude, after)) break;
        if (top == limit) {
            top_ = top;
            makeRoom();
            top = top_;
            limit = limit_;
        }
        // Below 2^31: the sign applies in 32 bits, and extends.
        const int32_t value = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
        Value::storeNumber(top++, Kind::Int, static_cast<uint64_t>(int64_t(value)));
        p = after;
        if (*p != ',') {
            top_ = top;
            return p;
        }
        ++p;
    }
    if (p == first) return first;
    // Back to the comma after the last integer pushed: what follows it is
    // the value loop's.
    top_ = top;
    return p - 1;
}
#endif

}  // namespace

namespace {

thread_local Scratch<Value> stack;
thread_local Scratch<uint32_t> frames;

// The library's unload, or the process's end, on the thread that parsed.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
        stack.release();
        frames.release();
    }
} releaseAtUnload;

}  // namespace

bool readDocument(const char* text, size_t length, Document& doc, std::string& error) {
    static constexpr char kOutOfMemory[] = "Out of memory while reading the document.";
    // However reading ends, an exception included.
    struct GiveBack {
        ~GiveBack() {
            stack.giveBackIfLarge();
            frames.giveBackIfLarge();
        }
    } giveBack;
    try {
        // Reporting a failed allocation must not need one.
        error.reserve(sizeof kOutOfMemory);
        Reader reader(text, length, doc, stack, frames);
        return reader.read(error);
    } catch (const std::bad_alloc&) {
        // A failed allocation or a size limit. Any other exception is no
        // shortage of memory: it goes on to the caller, which names it.
        error = kOutOfMemory;
        return false;
    }
}

}  // namespace json
