/*
 * Pairs dotted path texts with hand-written RapidJSON reads of the same values, for three inputs.
 * Each case's function works in two modes chosen by its second argument: given an array, it
 * records the values for comparison; given null, it pushes them to the host for timing. The path
 * list and both branches must keep the same order, since results are matched by position.
 */
#include "access_cases.h"

#include <cstdint>
#include <stdexcept>

namespace access {
namespace {

// Marks the slot found and leaves the field it does not fill at its default, so text and number
// can both be compared whatever the kind.
void found(Found* out, const rapidjson::Value& v) {
    out->found = true;
    if (v.IsString()) {
        out->text.assign(v.GetString(), v.GetStringLength());
    } else if (v.IsArray()) {
        out->number = static_cast<int>(v.Size());
    } else {
        // Keeps the low 32 bits, so 3000000000 becomes -1294967296. The value must be an integer
        // that fits 64 bits.
        out->number = static_cast<int>(static_cast<uint32_t>(v.GetInt64()));
    }
}

}  // namespace

const std::vector<AccessCase>& cases() {
    // Built on the first call and kept until exit, so references to its elements stay valid.
    static const std::vector<AccessCase> all = {
        {"twitter",
         {{"statuses.7.user.screen_name", true},
          {"statuses.7.retweet_count", false},
          {"statuses.42.user.followers_count", false},
          {"search_metadata.count", false}},
         [](const rapidjson::Document& d, Found* f) {
             // The array needs a slot for each of the four paths, as f advances with every read.
             if (f) {
                 found(f++, d["statuses"][7]["user"]["screen_name"]);
                 found(f++, d["statuses"][7]["retweet_count"]);
                 found(f++, d["statuses"][42]["user"]["followers_count"]);
                 found(f++, d["search_metadata"]["count"]);
                 return;
             }
             pushText(d["statuses"][7]["user"]["screen_name"]);
             pushInt(d["statuses"][7]["retweet_count"]);
             pushInt(d["statuses"][42]["user"]["followers_count"]);
             pushInt(d["search_metadata"]["count"]);
         }},
        {"citm_catalog",
         {{"events.138586341.name", true},
          {"performances.100.seatCategories.0.areas.0.areaId", false},
          {"performances.100.prices.0.amount", false},
          {"areaNames.205705993", true}},
         [](const rapidjson::Document& d, Found* f) {
             if (f) {
                 // The digits are quoted because this is an object's member name; the 100 below is
                 // an array index.
                 found(f++, d["events"]["138586341"]["name"]);
                 found(f++, d["performances"][100]["seatCategories"][0]["areas"][0]["areaId"]);
                 found(f++, d["performances"][100]["prices"][0]["amount"]);
                 found(f++, d["areaNames"]["205705993"]);
                 return;
             }
             pushText(d["events"]["138586341"]["name"]);
             pushInt(d["performances"][100]["seatCategories"][0]["areas"][0]["areaId"]);
             pushInt(d["performances"][100]["prices"][0]["amount"]);
             pushText(d["areaNames"]["205705993"]);
         }},
        {"canada",
         {{"features.0.geometry.coordinates.size", false},
          {"features.0.properties.name", true},
          {"features.0.geometry.coordinates.8.size", false},
          {"features.0.type", true}},
         [](const rapidjson::Document& d, Found* f) {
             if (f) {
                 // An array is recorded as its element count, which is what the path's final
                 // "size" asks for.
                 found(f++, d["features"][0]["geometry"]["coordinates"]);
                 found(f++, d["features"][0]["properties"]["name"]);
                 found(f++, d["features"][0]["geometry"]["coordinates"][8]);
                 found(f++, d["features"][0]["type"]);
                 return;
             }
             // pushInt would not do here, as GetInt needs a number and this is an array.
             pushSize(d["features"][0]["geometry"]["coordinates"]);
             pushText(d["features"][0]["properties"]["name"]);
             pushSize(d["features"][0]["geometry"]["coordinates"][8]);
             pushText(d["features"][0]["type"]);
         }},
    };
    return all;
}

const AccessCase& caseNamed(const std::string& input) {
    for (const AccessCase& c : cases()) {
        // Compares the characters, not the pointers, and case matters.
        if (c.input == input) return c;
    }
    throw std::invalid_argument("no access case of the input " + input);
}

}  // namespace access
