/*
 * Numbers the object keys of a JSON body in one SAX pass and finds which members a repeated key
 * hides. KeyScan keeps a map of keys for each open object while the parse runs, and finish then
 * puts the results in the order that the listing's walk relies on. The numbers match between the
 * two passes because both count keys of hidden members too.
 */
#include "repeated_keys.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace tool {

namespace {

using Json = nlohmann::json;

class KeyScan : public nlohmann::json_sax<Json> {
public:
    explicit KeyScan(RepeatedKeys& out) : out_(out) {}

    bool start_object(std::size_t) override {
        objects_.emplace_back();
        return true;
    }
    bool end_object() override {
        objects_.pop_back();
        return true;
    }
    bool key(string_t& key) override {
        const std::uint64_t number = nextKey_++;
        // When the key is already there, emplace leaves the entry alone, so it still holds the
        // earlier member's number. In {"a":1,"b":2,"a":3,"a":4} the third key hides 0 and the
        // fourth hides 2, which also leaves last_; only 3 remains there.
        auto [at, added] = objects_.back().emplace(key, number);
        if (!added) {
            out_.hidden.push_back(at->second);
            last_.erase(at->second);
            last_.insert(number);
            at->second = number;
        }
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }
    void finish() {
        // Hiding is noticed out of order: {"a":{"b":1,"b":2},"a":3} records 1 before 0. The walk
        // moves through each list with a cursor that only goes forward, so an unsorted list would
        // make it miss members.
        out_.last.assign(last_.begin(), last_.end());
        std::sort(out_.hidden.begin(), out_.hidden.end());
        std::sort(out_.last.begin(), out_.last.end());
    }

private:
    RepeatedKeys& out_;
    // Each open object's keys, with the number of the member that holds each now.
    std::vector<std::unordered_map<std::string, std::uint64_t>> objects_;
    std::unordered_set<std::uint64_t> last_;
    std::uint64_t nextKey_ = 0;
    std::string error_;
};

}  // namespace

bool findRepeatedKeys(const char* body, std::size_t length, RepeatedKeys& out, std::string& error) {
    out = RepeatedKeys();
    KeyScan scan(out);
    if (!Json::sax_parse(body, body + length, &scan)) {
        error = scan.error();
        return false;
    }
    scan.finish();
    return true;
}

}  // namespace tool
