/*
 * Finds the first place where a body departs from strict JSON and tells what it is, with line and
 * column. Scanner::scan() goes through the bytes as a state machine, keeps the open brackets in
 * open_ and hands strings, numbers and words to helpers. A helper that reads a token returns an
 * empty string with p_ past it, or a message with p_ at the place to report. firstLeniency() turns
 * that offset into a position, so p_ has to be right on every failing return.
 */
#include "strict_json.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace tool {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII only, whatever the locale: 'A' is 65 and becomes 97.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

std::string hexByte(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", c);
    return buf;
}

// An iterative scan, so that no nesting exhausts the stack; it stops at the
// first byte strict JSON does not take there.
class Scanner {
public:
    Scanner(const char* body, std::size_t length)
        : begin_(reinterpret_cast<const unsigned char*>(body)), p_(begin_), end_(begin_ + length) {}

    // Empty when the body is strict JSON; else what the first leniency is, with p_ at it.
    std::string scan() {
        // Value and Key do not allow a close, ValueOrClose and KeyOrClose follow an opening
        // bracket and do. So [] passes, while in [1,] the comma leads to Value and the bracket
        // after it is reported.
        enum class Next { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose, End };
        Next next = Next::Value;
        const unsigned char* comma = nullptr;  // the last comma, while a value or key must follow it
        for (;;) {
            if (std::string why = blanks(); !why.empty()) return why;
            // Blanks were skipped above, so white space after the value is accepted and only a
            // further byte counts as text.
            if (next == Next::End) return p_ == end_ ? std::string() : "text after the value";
            if (p_ == end_) return "the end of the body inside the value";
            const unsigned char c = *p_;
            const bool inArray = !open_.empty() && open_.back() == '[';
            switch (next) {
                case Next::Colon:
                    if (c != ':') return unexpected();
                    ++p_;
                    next = Next::Value;
                    continue;
                case Next::CommaOrClose:
                    if (c == ',') {
                        comma = p_++;
                        next = inArray ? Next::Value : Next::Key;
                    } else if (c == (inArray ? ']' : '}')) {
                        ++p_;
                        open_.pop_back();
                        next = open_.empty() ? Next::End : Next::CommaOrClose;
                    } else {
                        return unexpected();
                    }
                    continue;
                case Next::Key:
                case Next::KeyOrClose:
                    if (c == '}') {
                        // Key is entered only from a comma, so comma is set here and is the one
                        // just before this brace.
                        if (next == Next::Key) return commaBefore(comma, "a comma before a closing brace");
                        ++p_;
                        open_.pop_back();
                        next = open_.empty() ? Next::End : Next::CommaOrClose;
                        continue;
                    }
                    if (c != '"') return unexpected();
                    if (std::string why = string("in a key"); !why.empty()) return why;
                    next = Next::Colon;
                    continue;
                case Next::Value:
                case Next::ValueOrClose:
                    if (c == ']' && inArray) {
                        // In an array, Value comes only after a comma. After a colon the top of
                        // open_ is a brace, so a closing bracket there goes on to scalar(), which
                        // refuses it.
                        if (next == Next::Value) return commaBefore(comma, "a comma before a closing bracket");
                        ++p_;
                        open_.pop_back();
                        next = open_.empty() ? Next::End : Next::CommaOrClose;
                        continue;
                    }
                    if (c == '[' || c == '{') {
                        open_.push_back(static_cast<char>(c));
                        ++p_;
                        next = c == '[' ? Next::ValueOrClose : Next::KeyOrClose;
                        continue;
                    }
                    // scalar() judges the token alone; what follows it, such as the x in 1x, is
                    // judged on the next turn.
                    if (std::string why = scalar(); !why.empty()) return why;
                    next = open_.empty() ? Next::End : Next::CommaOrClose;
                    continue;
                case Next::End: break;
            }
        }
    }

    // After scan() this is the place of the leniency, or the body's length when there was none.
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

private:
    // Strict white space is space, tab, line feed and carriage return.
    std::string blanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
        // The end is no error here, as a complete value may stop there; scan() decides by its
        // state.
        if (p_ == end_) return std::string();
        switch (*p_) {
            case '\0': return "a NUL byte as white space";
            case '\f': return "a form feed as white space";
            case '\v': return "a vertical tab as white space";
            default: return std::string();
        }
    }

    std::string unexpected() const {
        return std::string("a byte strict JSON does not take there (") + hexByte(*p_) + ")";
    }

    std::string commaBefore(const unsigned char* comma, const char* what) {
        p_ = comma;
        return what;
    }

    std::string scalar() {
        const unsigned char c = *p_;
        if (c == '"') return string("in a string");
        if (c == '-' || isDigit(c)) return number();
        for (const char* word : {"true", "false", "null"}) {
            const std::size_t n = std::strlen(word);
            // The loop below reads n bytes, so a word cut short by the end, such as tru, is passed
            // over and ends in unexpected().
            if (static_cast<std::size_t>(end_ - p_) < n) continue;
            bool same = true;
            bool exact = true;
            for (std::size_t i = 0; i < n; ++i) {
                same = same && lower(p_[i]) == static_cast<unsigned char>(word[i]);
                exact = exact && p_[i] == static_cast<unsigned char>(word[i]);
            }
            // p_ moves only for the exact word. TRUE fails exact but passes same, so it is
            // reported with p_ still at its first letter.
            if (exact) {
                p_ += n;
                return std::string();
            }
            if (same) return "a word not in lower case (" + std::string(reinterpret_cast<const char*>(p_), n) + ")";
        }
        return unexpected();
    }

    std::string number() {
        const unsigned char* start = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_ || !isDigit(*p_)) return unexpected();
        // 0, 0.5 and -0 pass, as no digit follows the zero; -012 is reported from its sign.
        if (*p_ == '0' && p_ + 1 < end_ && isDigit(p_[1])) {
            // The excerpt stops at 24 bytes, sign included, and ends in "..." when digits remain,
            // so a long number cannot swell the message.
            const unsigned char* q = p_;
            while (q < end_ && isDigit(*q) && q - start < 24) ++q;
            const std::string text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(q - start));
            p_ = start;
            return "a number with a leading zero (" + text + (q < end_ && isDigit(*q) ? "...)" : ")");
        }
        // Tells whether at least one digit was there, which a point and an exponent both need: 1.x
        // and 1e+x are refused. The first call's answer is not used, since a digit was found
        // above.
        auto digits = [&] {
            const unsigned char* from = p_;
            while (p_ < end_ && isDigit(*p_)) ++p_;
            return p_ > from;
        };
        digits();
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return unexpected();
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return unexpected();
        }
        return std::string();
    }

    // A string from its opening quote: escapes, no control bytes, UTF-8.
    std::string string(const char* where) {
        ++p_;
        while (p_ < end_) {
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return std::string();
            }
            if (c == '\\') {
                if (std::string why = escape(); !why.empty()) return why;
                continue;
            }
            // Tested before the other control bytes to give NUL its own wording.
            if (c == 0) return std::string("a raw NUL byte ") + where;
            if (c < 0x20) return unexpected();
            if (c < 0x80) {
                ++p_;
                continue;
            }
            // Bytes below 0x80 are done with by now, so this is the lead of a longer character or
            // no UTF-8 at all.
            const std::size_t n = utf8Length();
            if (n == 0) return "a byte that is not UTF-8 (" + hexByte(c) + ") " + where;
            p_ += n;
        }
        return "the end of the body inside a string";
    }

    // The bytes of the UTF-8 character at p_, or 0 when they are none (RFC 3629).
    std::size_t utf8Length() const {
        const unsigned char c = *p_;
        std::size_t n = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        // 80 to BF are continuation bytes, and C0 and C1 could start only overlong forms, so they
        // end in the last branch.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            // Rules out overlong forms: E0 80 80 would be NUL in three bytes. The bound for F0
            // does the same, and the one for F4 stops at U+10FFFF.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        // The length is tested first, so that the bytes after the lead are read only inside the
        // body. E2 82 AC gives 3; cut to E2 82 it gives 0.
        if (static_cast<std::size_t>(end_ - p_) < n || p_[1] < low || p_[1] > high) return 0;
        for (std::size_t i = 2; i < n; ++i) {
            if (p_[i] < 0x80 || p_[i] > 0xBF) return 0;
        }
        return n;
    }

    std::string escape() {
        // hexUnit() moves p_, so the start is kept to report a lone surrogate at its backslash.
        const unsigned char* start = p_;
        if (end_ - p_ < 2) return "the end of the body inside a string";
        const unsigned char c = p_[1];
        // Without the test for 0, strchr would match the list's own terminating NUL and accept
        // that byte as an escape.
        if (c != 0 && std::strchr("\"\\/bfnrt", c) != nullptr) {
            p_ += 2;
            return std::string();
        }
        if (c != 'u') return unexpected();
        unsigned unit = 0;
        // hexUnit() leaves p_ alone when it fails, so the place reported is the backslash.
        if (!hexUnit(unit)) return unexpected();
        // A low half met first is alone, since the branch below takes a valid pair in one go.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            p_ = start;
            return "a lone surrogate escape";
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned second = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u' || !hexUnit(second) || second < 0xDC00 ||
                second > 0xDFFF) {
                p_ = start;
                return "a lone surrogate escape";
            }
        }
        return std::string();
    }

    // \uXXXX at p_: its value, with p_ past it.
    bool hexUnit(unsigned& unit) {
        // Six bytes are the backslash, the u, which the callers have checked, and four digits.
        if (end_ - p_ < 6) return false;
        unit = 0;
        for (int i = 2; i < 6; ++i) {
            if (!isHex(p_[i])) return false;
            const unsigned char h = lower(p_[i]);
            unit = unit * 16 + (isDigit(h) ? h - '0' : h - 'a' + 10);
        }
        p_ += 6;
        return true;
    }

    const unsigned char* const begin_;
    const unsigned char* p_;
    const unsigned char* const end_;
    std::vector<char> open_;  // the open containers' brackets
};

}  // namespace

std::optional<Leniency> firstLeniency(const char* body, std::size_t length) {
    Scanner scanner(body, length);
    std::string what = scanner.scan();
    if (what.empty()) return std::nullopt;
    Leniency out;
    out.what = std::move(what);
    out.line = 1;
    std::size_t lineStart = 0;
    const std::size_t at = scanner.offset();
    // Counts the line feeds before the offset; one at the offset itself ends the loop. With q at
    // the end of the body the length left is 0 and memchr returns null.
    for (const char* q = body; (q = static_cast<const char*>(std::memchr(q, '\n', length - (q - body)))) != nullptr &&
                               static_cast<std::size_t>(q - body) < at;
         ++q) {
        ++out.line;
        lineStart = static_cast<std::size_t>(q - body) + 1;
    }
    // Columns count bytes from 1: a line starting at offset 10 and a leniency at 16 give column 7.
    out.column = at - lineStart + 1;
    return out;
}

}  // namespace tool
