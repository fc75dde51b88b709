/*
 * Supplies the JSON bodies the benchmarks parse, each either read from a directory of real files
 * or generated in memory with the same general shape. The first call to all() runs load(), which
 * tries a file for each shape and falls back to that shape's generator when no file can be read;
 * byName() searches the same list. The generators write JSON text by hand, drawing from a
 * pseudo-random sequence with a fixed seed, so the order and number of draws are part of what
 * determines a body. Adding or removing one draw changes what follows it in that body, though not
 * in the others, as each generator starts its own sequence.
 */
#include "inputs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef VELMORA_JSON_BENCHMARK_DIR
// The build can set this directory; load() prefers the environment variable of the same name when
// that is set and not empty.
#define VELMORA_JSON_BENCHMARK_DIR ""
#endif

namespace inputs {
namespace {

// Deterministic, so generated bodies are the same on every run and machine.
class Random {
public:
    // A 64-bit xorshift step. The result is bits 16 to 47 of the state: the shift drops the low 16
    // and the cast cuts off the top 16.
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 16);
    }
    // Gives 0 to n - 1. n must not be 0, as the remainder would be undefined.
    std::uint32_t below(std::uint32_t n) { return next() % n; }

private:
    // The seed must not be zero: shifts and xors of zero give zero, so the sequence would never
    // leave it.
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Joins count random words with single spaces, for use between the quotes of a JSON string.
// Entries are copied without escaping, so each must already be valid there: "\\n" in the table
// reaches the body as a backslash and an n, the JSON escape, where a real line break would make
// the body invalid.
std::string words(Random& r, int count) {
    static const char* const kWords[] = {"match",  "tonight", "server", "update", "ranked", "season",  "map",
                                         "レベル", "勝利",    "équipe", "über",   "🎮",     "patch",   "notes",
                                         "clan",   "ladder",  "ping",   "lag",    "\\n",    "\\\"gg\\\"", "\\u00e9t\\u00e9"};
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += ' ';
        // The bound follows the size of the table, so adding a word changes the generated texts
        // but not the number of draws they take.
        out += kWords[r.below(sizeof kWords / sizeof *kWords)];
    }
    return out;
}

// The first digit is 1 to 9, as JSON allows no leading zero in a number and callers write the
// result without quotes too.
std::string digits(Random& r, int count) {
    std::string out;
    out += static_cast<char>('1' + r.below(9));
    while (static_cast<int>(out.size()) < count) out += static_cast<char>('0' + r.below(10));
    return out;
}

// Search results of a social API: many members per object, long texts with
// escapes and non-ASCII, ids as both numbers and strings, pretty-printed.
std::string makeApiResponses() {
    Random r;
    std::ostringstream o;
    o << "{\n  \"statuses\": [\n";
    for (int s = 0; s < 100; ++s) {
        // 18 digits fit a signed 64-bit integer but exceed 2^53, so a parser that goes through
        // double can't keep every such id exact. The string copy in id_str holds the same digits.
        const std::string id = digits(r, 18);
        const std::string userId = digits(r, 10);
        // One status, with 12 to 31 words of text. The minute is drawn as 10 to 59 so that it has
        // two digits without padding.
        o << "    {\n"
          << "      \"metadata\": {\n        \"result_type\": \"recent\",\n        \"iso_language_code\": \"ja\"\n      },\n"
          << "      \"created_at\": \"Sun Aug 31 00:" << 10 + r.below(50) << ":15 +0000 2014\",\n"
          << "      \"id\": " << id << ",\n      \"id_str\": \"" << id << "\",\n"
          << "      \"text\": \"" << words(r, 12 + static_cast<int>(r.below(20))) << "\",\n"
          << "      \"source\": \"<a href=\\\"http://client.example/app\\\" rel=\\\"nofollow\\\">Client</a>\",\n"
          << "      \"truncated\": false,\n      \"in_reply_to_status_id\": null,\n"
          << "      \"in_reply_to_user_id\": " << userId << ",\n      \"in_reply_to_user_id_str\": \"" << userId << "\",\n"
          << "      \"user\": {\n"
          << "        \"id\": " << userId << ",\n        \"id_str\": \"" << userId << "\",\n"
          << "        \"name\": \"" << words(r, 2) << "\",\n        \"screen_name\": \"player" << s << "\",\n"
          << "        \"location\": \"\",\n        \"description\": \"" << words(r, 10) << "\",\n"
          << "        \"url\": null,\n        \"entities\": {\n          \"description\": {\n            \"urls\": []\n"
          << "          }\n        },\n        \"protected\": false,\n"
          << "        \"followers_count\": " << r.below(100000) << ",\n        \"friends_count\": " << r.below(5000)
          << ",\n        \"listed_count\": " << r.below(50) << ",\n"
          << "        \"created_at\": \"Sat Feb 09 04:35:06 +0000 2013\",\n        \"favourites_count\": "
          << r.below(10000) << ",\n        \"utc_offset\": null,\n        \"time_zone\": null,\n"
          << "        \"geo_enabled\": false,\n        \"verified\": false,\n        \"statuses_count\": "
          << r.below(100000) << ",\n        \"lang\": \"ja\",\n        \"contributors_enabled\": false,\n"
          << "        \"is_translator\": false,\n        \"is_translation_enabled\": false,\n"
          << "        \"profile_background_color\": \"C0DEED\",\n"
          << "        \"profile_background_image_url\": \"http://img.example/images/themes/theme1/bg.png\",\n"
          << "        \"profile_background_tile\": false,\n"
          << "        \"profile_image_url\": \"http://img.example/profile_images/" << digits(r, 18) << "/normal.jpeg\",\n"
          << "        \"profile_link_color\": \"0084B4\",\n        \"profile_sidebar_border_color\": \"C0DEED\",\n"
          << "        \"profile_sidebar_fill_color\": \"DDEEF6\",\n        \"profile_text_color\": \"333333\",\n"
          << "        \"profile_use_background_image\": true,\n        \"default_profile\": true,\n"
          << "        \"default_profile_image\": false,\n        \"following\": false,\n"
          << "        \"follow_request_sent\": false,\n        \"notifications\": false\n      },\n"
          << "      \"geo\": null,\n      \"coordinates\": null,\n      \"place\": null,\n      \"contributors\": null,\n"
          << "      \"retweet_count\": " << r.below(1000) << ",\n      \"favorite_count\": " << r.below(1000) << ",\n"
          << "      \"entities\": {\n        \"hashtags\": [\n";
        // 0 to 3 hashtags; with 0 the array is left empty but for whitespace, which is still valid
        // JSON.
        const int tags = static_cast<int>(r.below(4));
        for (int t = 0; t < tags; ++t) {
            // The first index is 0 to 59 and the second 60 to 119, so a start always lies before
            // its end.
            o << "          {\n            \"text\": \"" << words(r, 1) << "\",\n            \"indices\": [\n              "
              << r.below(60) << ",\n              " << 60 + r.below(60) << "\n            ]\n          }"
              << (t + 1 < tags ? ",\n" : "\n");
        }
        // The comma is left out after the last status, since JSON allows none before a closing
        // bracket. The 100 here must match the loop's bound.
        o << "        ],\n        \"symbols\": [],\n        \"urls\": [],\n        \"user_mentions\": []\n      },\n"
          << "      \"favorited\": false,\n      \"retweeted\": false,\n      \"lang\": \"ja\"\n    }"
          << (s + 1 < 100 ? ",\n" : "\n");
    }
    // These values are fixed text, not derived from the statuses above: "count" has to be kept in
    // step with the loop by hand, and max_id and its string differ in their last digits.
    o << "  ],\n  \"search_metadata\": {\n    \"completed_in\": 0.087,\n    \"max_id\": 505874924095815700,\n"
      << "    \"max_id_str\": \"505874924095815681\",\n    \"query\": \"%E4%B8%80\",\n    \"count\": 100,\n"
      << "    \"since_id\": 0,\n    \"since_id_str\": \"0\"\n  }\n}\n";
    return o.str();
}

// A ticketing catalogue: objects keyed by numeric ids, hundreds of small
// nested records, mostly integers and short strings, deeply indented.
std::string makeCatalogue() {
    Random r;
    std::ostringstream o;
    // Writes one object member whose keys are count consecutive ids from firstId. It ends with a
    // comma, so another member must follow each call. It draws from the shared sequence, so moving
    // a call changes the values after it.
    auto nameTable = [&](const char* key, int count, std::uint32_t firstId) {
        o << "    \"" << key << "\": {\n";
        for (int i = 0; i < count; ++i) {
            o << "        \"" << firstId + static_cast<std::uint32_t>(i) << "\": \"" << words(r, 3) << "\""
              << (i + 1 < count ? ",\n" : "\n");
        }
        o << "    },\n";
    };
    o << "{\n";
    nameTable("areaNames", 17, 205705993);
    nameTable("audienceSubCategoryNames", 1, 337100890);
    o << "    \"blockNames\": {},\n";
    o << "    \"events\": {\n";
    for (int e = 0; e < 184; ++e) {
        // Each event has its own block of 1000 ids and uses at most offset 998 of it, so keys
        // never repeat: event 1 gets 138587341 to 138588339, and event 2 starts at 138588341. The
        // first id is fixed and takes no draw.
        const std::uint32_t id = e == 0 ? 138586341u : 138586341u + 1000u * static_cast<std::uint32_t>(e) + r.below(999);
        o << "        \"" << id << "\": {\n            \"description\": null,\n            \"id\": " << id << ",\n"
          << "            \"logo\": " << (r.below(2) ? "\"/images/UE0AAAAACEKo6QAAAAZDSVRN\"" : "null") << ",\n"
          << "            \"name\": \"" << words(r, 3) << "\",\n            \"subTopicIds\": [\n"
          << "                337184269,\n                337184283\n            ],\n"
          << "            \"subjectCode\": null,\n            \"subtitle\": null,\n            \"topicIds\": [\n"
          << "                324846099,\n                107888604\n            ]\n        }"
          << (e + 1 < 184 ? ",\n" : "\n");
    }
    o << "    },\n    \"performances\": [\n";
    for (int p = 0; p < 243; ++p) {
        // eventId is drawn from a range, not picked from the events written above, so it need not
        // name one of them.
        o << "        {\n            \"eventId\": " << 138586341u + r.below(200000) << ",\n            \"id\": "
          << 339887544u + r.below(1000000) << ",\n            \"logo\": null,\n            \"name\": null,\n"
          << "            \"prices\": [\n";
        // At least one price, at most 6; the categories below follow the same rule, and their
        // areas run from 1 to 10.
        const int prices = 1 + static_cast<int>(r.below(6));
        for (int i = 0; i < prices; ++i) {
            o << "                {\n                    \"amount\": " << 10000 + r.below(200000) << ",\n"
              << "                    \"audienceSubCategoryId\": 337100890,\n"
              << "                    \"seatCategoryId\": " << 338937295u + r.below(5000) << "\n                }"
              << (i + 1 < prices ? ",\n" : "\n");
        }
        o << "            ],\n            \"seatCategories\": [\n";
        const int categories = 1 + static_cast<int>(r.below(6));
        for (int c = 0; c < categories; ++c) {
            o << "                {\n                    \"areas\": [\n";
            const int areas = 1 + static_cast<int>(r.below(10));
            for (int a = 0; a < areas; ++a) {
                // The 17 matches the areaNames table, so each areaId is one of its keys, 205705993
                // to 205706009. Draws are independent, so an area can repeat within a category.
                o << "                        {\n                            \"areaId\": " << 205705993u + r.below(17)
                  << ",\n                            \"blockIds\": []\n                        }"
                  << (a + 1 < areas ? ",\n" : "\n");
            }
            o << "                    ],\n                    \"seatCategoryId\": " << 338937295u + r.below(5000)
              << "\n                }" << (c + 1 < categories ? ",\n" : "\n");
        }
        // The sum needs 64 bits, hence the ull: the base alone is far above the 32-bit range.
        o << "            ],\n            \"seatMapImage\": null,\n            \"start\": " << 1372616400000ull + r.below(1u << 30)
          << ",\n            \"venueCode\": \"PLEYEL_PLEYEL\"\n        }" << (p + 1 < 243 ? ",\n" : "\n");
    }
    o << "    ],\n";
    nameTable("seatCategoryNames", 64, 338937235);
    nameTable("subTopicNames", 19, 337184262);
    o << "    \"subjectNames\": {},\n    \"topicNames\": {\n        \"107888604\": \"Activité\"\n    },\n"
      << "    \"topicSubTopics\": {\n        \"107888604\": [\n            337184269\n        ]\n    },\n"
      << "    \"venueNames\": {\n        \"PLEYEL_PLEYEL\": \"Salle Pleyel\"\n    }\n}\n";
    return o.str();
}

// A border as polygons of coordinate pairs: arrays of floats with 15 to 17
// significant digits, hardly any whitespace.
std::string makeFloatArrays() {
    Random r;
    std::string out = "{\"type\":\"FeatureCollection\",\n\"features\":[\n{\"type\":\"Feature\",\n"
                      "\"properties\":{\"name\":\"Canada\"},\n\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[\n";
    // Large enough for the longest pair: even if every step went the same way, a coordinate would
    // stay below four digits and a sign before its point, which with up to 15 and 16 decimals
    // makes under 50 characters.
    char number[64];
    double x = -65.613616999999977;
    double y = 43.420273000000009;
    // x and y carry over from ring to ring, so each ring begins one step from where the last
    // ended. Ring 8 has a fixed 279 points, more than the 10 to 229 drawn for the others.
    for (int ring = 0; ring < 480; ++ring) {
        out += ring ? ",[" : "[";
        const int points = ring == 8 ? 279 : 10 + static_cast<int>(r.below(220));
        for (int p = 0; p < points; ++p) {
            // A step of -0.01 to 0.01: a draw of 0 gives -0.01, 10000 gives 0 and 20000 gives
            // 0.01. The cast comes before the subtraction, since an unsigned difference would wrap
            // below zero.
            x += (static_cast<double>(r.below(20001)) - 10000.0) * 1e-6;
            y += (static_cast<double>(r.below(20001)) - 10000.0) * 1e-6;
            // The precision varies by point, 12 to 15 decimals for x and 13 to 16 for y, so that
            // number lengths differ. The * in the format takes an int, hence the casts.
            std::snprintf(number, sizeof number, "%s[%.*f,%.*f]", p ? "," : "", 12 + static_cast<int>(r.below(4)), x,
                          13 + static_cast<int>(r.below(4)), y);
            out += number;
        }
        out += "]";
    }
    out += "]}}]}\n";
    return out;
}

// Opens at the end so that tellg() gives the size. An empty file counts as a failure, as does a
// size that can't be told (-1). A short read also returns false, but may leave out partly filled.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0) return false;
    out.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(&out[0], size));
}

// A file that is missing or unreadable raises no error; origin records whether the bytes came from
// a path or were generated.
std::vector<Input> load() {
    const char* fromEnvironment = std::getenv("VELMORA_JSON_BENCHMARK_DIR");
    const std::string dir = fromEnvironment && *fromEnvironment ? fromEnvironment : VELMORA_JSON_BENCHMARK_DIR;
    struct Shape {
        const char* name;
        std::string (*make)();
    };
    // The name is both the file's stem and the key byName() looks up.
    const Shape shapes[] = {{"twitter", makeApiResponses}, {"citm_catalog", makeCatalogue}, {"canada", makeFloatArrays}};
    std::vector<Input> out;
    for (const Shape& shape : shapes) {
        Input input;
        input.name = shape.name;
        const std::string path = dir.empty() ? std::string() : dir + "/" + shape.name + ".json";
        if (!path.empty() && readFile(path, input.bytes)) {
            input.origin = path;
        } else {
            input.origin = "generated";
            // Assignment replaces whatever a failed read left in bytes.
            input.bytes = shape.make();
        }
        out.push_back(std::move(input));
    }
    return out;
}

}  // namespace

// Loaded on the first call, which therefore pays for the reading and generating and makes the
// large allocations in whatever heap state is current. The list never changes afterwards, so
// references into it stay valid until the program's statics are destroyed.
const std::vector<Input>& all() {
    static const std::vector<Input> loaded = load();
    return loaded;
}

// The name must match exactly. An unknown one throws rather than returning an empty input that a
// benchmark would go on to measure.
const Input& byName(const std::string& name) {
    for (const Input& input : all()) {
        if (input.name == name) return input;
    }
    throw std::invalid_argument("no benchmark input named " + name);
}

}  // namespace inputs
