#include "generated_bodies.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "json/limits.h"

namespace twin {
namespace {

std::string repeated(const std::string& unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// Digits that hold every digit, in an order no digit loop can count on.
std::string digitRun(std::size_t count, std::size_t from = 0) {
    static const char kDigits[] = "31415926535897932384626433832795028841971693993751058209749445923";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += kDigits[(from + i) % (sizeof kDigits - 1)];
    return out;
}

}  // namespace

std::vector<std::string> integerRunBodies() {
    std::vector<std::string> bodies;
    // After the run's last integer: the close, a trailing comma, blanks, a
    // fraction or exponent that makes it a float, more digits, a minus sign
    // without a digit, other kinds, nested containers, errors, and the end.
    static const char* const kEndings[] = {"]",     ",]",   " ]",   "\n]",   ",",     "",       ".5]",
                                           "e2]",   "E-1]", "x]",   ",-]",   ",-",    ",[1]]",  ",{}]",
                                           ", 3]",  ",\"s\"]", ",true]", "]]", "}",    ",1.5,2]", ",-0,00]"};
    using json::limits::kShortIntegerDigits;
    for (std::size_t digits = 1; digits <= std::max<std::size_t>(10, kShortIntegerDigits + 2); ++digits) {
        const std::string elements[] = {digitRun(digits), repeated("9", digits), "1" + repeated("0", digits - 1),
                                        repeated("0", digits)};
        for (const std::string& element : elements) {
            for (const char* sign : {"", "-"}) {
                const std::string e = sign + element;
                // The run starts after the first comma.
                const std::string run = "[5," + e + "," + e + "," + e;
                for (const char* ending : kEndings) {
                    bodies.push_back(run + ending);
                    bodies.push_back(run + ending + "   ");
                }
                // The last integers at every distance from the end: the run
                // reads no integer in the last bytes of a body (its reach: a
                // sign, kShortIntegerDigits digits, the byte after them).
                for (std::size_t pad = 1; pad <= kShortIntegerDigits + 4; ++pad) {
                    bodies.push_back(run + "]" + repeated(" ", pad));
                    bodies.push_back("[" + run + "]" + repeated(",0", pad) + "]");
                }
            }
        }
    }
    // A run long enough to fill the value stack, a long run and its growth.
    std::string longRun = "[";
    for (int i = 0; i < 300; ++i) longRun += std::to_string(i * 7919 % 100000000 * (i % 3 == 0 ? -1 : 1)) + ",";
    bodies.push_back(longRun + "0]");
    bodies.push_back(longRun + "0.5]");
    bodies.push_back(longRun);
    return bodies;
}

std::vector<std::string> stringBodies() {
    std::vector<std::string> specials = {"\"", "\\n", "\\\\", "\\\"", "\\/", "\\q", "\\u00e9", "\\ud83c\\udfae",
                                         "\\u", "\\ud800", "\\udc00x", std::string(1, '\0'), "\x7f", "\x80", "\xa2",
                                         "\xdc", "\x9f", "\xc3\xa9", "\xff", " ", "!", "#", "[", "]", "~"};
    for (int c = 1; c < 0x20; ++c) specials.push_back(std::string(1, static_cast<char>(c)));
    std::vector<std::string> bodies;
    for (const std::string& special : specials) {
        // At every offset of the block the scan starts with, and of the next.
        for (std::size_t at = 0; at <= 17; ++at) {
            for (std::size_t after : {std::size_t(0), std::size_t(3), std::size_t(20)}) {
                const std::string text = repeated("a", at) + special + repeated("b", after);
                bodies.push_back("[\"" + text + "\"]");
                bodies.push_back("[\"" + text + "\",\"" + text + "\"]" + repeated(" ", 17));
            }
            bodies.push_back("{\"" + repeated("k", at) + special + "k\":1,\"z\":2}");
            // A key is scanned a byte at a time over its first sixteen bytes
            // where sixteen or more follow.
            bodies.push_back("{\"" + repeated("k", at) + special + "k\":1,\"z\":2}" + repeated(" ", 17));
        }
    }
    // Every length around the inline limit, at the body's end and before it,
    // and around the largest the length byte holds.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 34; ++length) lengths.push_back(length);
    for (std::size_t length : {253, 254, 255, 256, 257, 300, 511, 512, 513, 4096}) lengths.push_back(length);
    for (std::size_t length : lengths) {
        const std::string text = repeated("s", length);
        bodies.push_back("\"" + text + "\"");
        bodies.push_back("[\"" + text + "\"" + repeated(" ", 16) + "]");
        bodies.push_back("{\"" + text + "\":\"" + text + "\"}");
        bodies.push_back("\"" + text);  // unterminated
    }
    return bodies;
}

std::vector<std::string> stringCopyBodies() {
    using json::limits::kInlineCopyBytes;
    // Printable bytes but the quote and the backslash, none the same as its
    // neighbours for 90 bytes: a move that starts or ends a byte off shows.
    auto text = [](std::size_t length, std::size_t from) {
        std::string out;
        for (std::size_t i = 0; i < length; ++i) {
            char c = static_cast<char>(0x23 + (from + i) % 90);
            if (c == '\\') c = '~';
            out += c;
        }
        return out;
    };
    std::vector<std::string> bodies;
    for (std::size_t length = 0; length <= kInlineCopyBytes + 20; ++length) {
        // The text at several offsets of a sixteen-byte block, and ending the body.
        for (std::size_t offset : {0, 1, 7, 8, 15}) {
            const std::string t = text(length, offset);
            bodies.push_back(repeated(" ", offset) + "[\"" + t + "\",\"" + text(length + 1, offset + 3) + "\"]");
            bodies.push_back("{\"" + t + "\":\"" + text(length, offset + 5) + "\"," + "\"k\":1}");
        }
        bodies.push_back("\"" + text(length, 0) + "\"");
    }
    for (std::size_t length : {kInlineCopyBytes * 2, kInlineCopyBytes * 4 + 3, std::size_t(70000)}) {
        bodies.push_back("[\"" + text(length, 1) + "\"]");
    }
    return bodies;
}

std::vector<std::string> whitespaceBodies() {
    std::vector<std::string> blanks = {" ", "\t", "\n", "\v", "\f", "\r", std::string(1, '\0'), " \t\n\v\f\r"};
    blanks.back() += '\0';
    // Bytes next to the blanks that are none of them.
    const std::vector<std::string> others = {"\x08", "\x0e", "\x1f", "\x21", "\x80", "\x89", "\x8a", "\xa0", "\xff"};
    // Each place a blank may stand, with % for the run.
    static const char* const kPlaces[] = {"%[1,2]", "[%1,2]", "[1%,2]",   "[1,%2]",     "[1,2%]", "[1,2]%",
                                          "{%\"a\":1}", "{\"a\"%:1}", "{\"a\":%1}", "{\"a\":1%,\"b\":2}", "[%]",
                                          "[\"x\"%]", "[true%,null]", "[1.5%]"};
    std::vector<std::string> bodies;
    for (std::size_t length = 0; length <= 33; ++length) {
        for (std::size_t kind = 0; kind < blanks.size() + others.size(); ++kind) {
            const bool blank = kind < blanks.size();
            const std::string& unit = blank ? blanks[kind] : others[kind - blanks.size()];
            std::string run;
            for (std::size_t i = 0; run.size() < length; ++i) run += unit[i % unit.size()];
            // Others stand at the run's end, after blanks.
            if (!blank) run = repeated(" ", length) + unit;
            for (const char* place : kPlaces) {
                std::string body(place);
                body.replace(body.find('%'), 1, run);
                bodies.push_back(body);
                // Sixteen bytes or more after every run: the run is skipped
                // sixteen bytes a step to its end, not by the byte loop that
                // takes the last few bytes of a body.
                bodies.push_back(body + repeated(" ", 17));
            }
        }
    }
    // Indentation after a line break or a tab: spaces, that blank, spaces,
    // each run of a length that the steps of four and of sixteen leave in
    // every way.
    for (std::size_t before = 0; before <= 20; ++before) {
        for (std::size_t after = 0; after <= 20; ++after) {
            for (const char* blank : {"\n", "\t"}) {
                const std::string run = repeated(" ", before) + blank + repeated(" ", after);
                bodies.push_back("[1," + run + "2]");
                bodies.push_back("{\"a\":" + run + "1," + run + "\"b\":2}" + run);
            }
        }
    }
    return bodies;
}

std::vector<std::string> wordBodies() {
    std::vector<std::string> words;
    for (const std::string word : {"true", "false", "null"}) {
        // Every mix of case.
        for (unsigned mix = 0; mix < (1u << word.size()); ++mix) {
            std::string w = word;
            for (std::size_t i = 0; i < w.size(); ++i) {
                if (mix & (1u << i)) w[i] = static_cast<char>(w[i] - 'a' + 'A');
            }
            words.push_back(w);
        }
        // Cut, misspelt and run on, in lower case and in a mix.
        for (const std::string& base : {word, std::string(1, static_cast<char>(word[0] - 'a' + 'A')) + word.substr(1)}) {
            for (std::size_t length = 1; length < base.size(); ++length) words.push_back(base.substr(0, length));
            for (std::size_t i = 0; i < base.size(); ++i) {
                const char c = base[i];
                for (const char wrong : {'x', static_cast<char>(c ^ 0x01), static_cast<char>(c ^ 0x40),
                                         static_cast<char>(c | 0x80), static_cast<char>(c ^ 0x60), '\0'}) {
                    std::string w = base;
                    w[i] = wrong;
                    words.push_back(w);
                }
            }
            for (const char* more : {"e", "x", "s", "0", "E", "xyz", "true", "-"}) words.push_back(base + more);
        }
    }
    for (const char* other : {"t", "f", "n", "nul", "nulll", "truefalse", "falsy", "nule", "NaN", "inf", "undefined",
                              "falsexxx", "fals", "falsx", "falsE", "tRUE", "nULL"}) {
        words.push_back(other);
    }
    std::vector<std::string> bodies;
    for (const std::string& w : words) {
        for (const std::string& body : {w, "[" + w + "]", "[1," + w + "]", "{\"k\":" + w + "}", "[" + w,
                                        "[" + w + ",2]", "[" + w + "]   "}) {
            bodies.push_back(body);
        }
    }
    return bodies;
}

std::vector<std::string> decimalBodies() {
    static const char* const kExponents[] = {"",    "e0",   "e+5",  "e-5",  "E27",   "e-27", "e28",
                                             "e-28", "E+22", "e-22", "e300", "e-300", "e-330"};
    std::vector<std::string> bodies;
    for (std::size_t digits = 1; digits <= 25; ++digits) {
        for (const char* exponent : kExponents) {
            for (const char* sign : {"", "-"}) {
                std::string body = "[";
                for (std::size_t point = 0; point <= digits; ++point) {
                    // The digits, the point among them (none at the end, unless an
                    // exponent follows); no leading zero but a lone one.
                    const std::string d = digitRun(digits, point);
                    std::string literal = point == 0 ? "0." + d : d.substr(0, point) + (point < digits ? "." + d.substr(point) : "");
                    if (point == digits && exponent[0] == '\0') literal += ".0";
                    if (point > 0 && digits > 1) {
                        // A run of nines and a power of ten of the same shape.
                        body += sign + std::string(point, '9') + (point < digits ? "." + std::string(digits - point, '9') : "") +
                                exponent + ",";
                    }
                    body += sign + literal + exponent + (point < digits ? "," : "");
                }
                bodies.push_back(body + "]");
            }
        }
        // Past the largest double: the body fails at the literal.
        bodies.push_back("[1.5," + digitRun(digits) + "e400]");
        bodies.push_back("[-" + digitRun(digits) + "E+309,1]");
    }
    // Literals that run to the body's end, where fewer than eight bytes are
    // left to be read at once.
    for (std::size_t digits = 1; digits <= 21; ++digits) {
        bodies.push_back(digitRun(digits));
        bodies.push_back("-0." + digitRun(digits));
        bodies.push_back(digitRun(digits, 3).insert(digits / 2, ".") + "e" + std::to_string(digits));
    }
    bodies.push_back(
        "[9007199254740993,9007199254740993.0,2.2250738585072011e-308,2.2250738585072014e-308,"
        "4.9406564584124654e-324,2.4703282292062327e-324,2.4703282292062328e-324,1.7976931348623157e308,"
        "1.7976931348623158e308,0.1,0.2,0.3,2.5,1e23,8.98846567431158e307,1.00000017881393432617187499999,"
        "1.000000178813934326171875,3.4028235677973366e38,3.4028235677973362e38,1.401298464324817e-45,"
        "7.006492321624085e-46,123456789012345678901234567890,0.000000000000000000000000000001,"
        "9223372036854775807.0,9223372036854775808e0,18446744073709551615.5,1e-400,-0.0,-0e5,0e-999999999999]");
    // Decimals of 19 digits whose quotient in the x87 step rounds to exactly
    // halfway between two doubles, the lower of them a float midpoint: the
    // step must leave each to the exact algorithm, whose double is the upper
    // one, or the script's float comes out the even neighbour instead. Found
    // by an exact search over floats of even mantissa.
    const std::string halfway =
        "0.00007614770220243372701,0.00008802267620922066949,3.676556229591369851,0.0006717490323353559321,"
        "6993470720.000000477,0.002920370199717581489,0.005718413041904569106,0.004117518896237016158,"
        "0.00002378596491325879639,85198901248.00000763,0.0004374210984678939256,86734098432.00000763,"
        "5867852032.000000477,5581760768.000000477,5134592256.000000477,0.0003738106606760993871,"
        "0.5369493067264557440,0.000007910672593425261704,0.03998242504894733776,0.000008708537734491984276,"
        "0.02054790500551462347,0.00003864093923766631972,0.2400850132107734819,4696525056.000000477";
    bodies.push_back("[" + halfway + "]");
    std::string negated = "[-" + halfway + "]";
    for (std::size_t at = negated.find(','); at != std::string::npos; at = negated.find(',', at + 2)) negated.insert(at + 1, "-");
    bodies.push_back(negated);
    return bodies;
}

std::vector<std::string> integerBodies() {
    std::vector<std::string> bodies;
    for (std::size_t digits = 1; digits <= 21; ++digits) {
        for (const char* sign : {"", "-"}) {
            std::string body = "[";
            for (const std::string& d : {digitRun(digits), digitRun(digits, 7), repeated("9", digits),
                                         "1" + repeated("0", digits - 1), "00" + digitRun(digits)}) {
                body += sign + d + ",";
            }
            bodies.push_back(body + "0]");
        }
    }
    for (const char* edge : {"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                             "-9223372036854775809", "18446744073709551615", "18446744073709551616",
                             "18446744073709551619", "99999999999999999999", "4294967295", "4294967296",
                             "2147483647", "2147483648", "-2147483648", "-2147483649", "000000000000000000000042"}) {
        bodies.push_back(std::string("[") + edge + "]");
        bodies.push_back(std::string("{\"n\":") + edge + ",\"m\":1}");
    }
    return bodies;
}

}  // namespace twin
