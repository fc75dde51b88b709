// A value of the emulated script machine: a script argument (text, null text,
// int, entity, function handle) or a value the plugin pushed (int, float,
// text, undefined).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace host {

class Value {
public:
    enum class Kind { Text, NullText, Int, Float, Entity, Function, Undefined };

    static Value text(std::string bytes);
    // An argument for which the host's Plugin_Scr_GetString returns null.
    static Value nullText();
    static Value integer(std::int32_t v);
    static Value real(float v);
    static Value entity(std::int32_t reference);
    static Value function(std::int32_t handle);
    static Value undefined();

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // Text bytes; a text argument holding a NUL reads, through the host, only up to it.
    const std::string& bytes() const { return text_; }
    // Int, entity reference or function handle.
    std::int32_t number() const { return number_; }
    float real() const { return real_; }

    // Floats compare by bit pattern: -0 differs from 0 and a NaN equals itself.
    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& out, const Value& v);

private:
    Kind kind_ = Kind::Undefined;
    std::string text_;
    std::int32_t number_ = 0;
    float real_ = 0.0f;
};

const char* kindName(Value::Kind kind);
std::string describe(const Value& v);

}  // namespace host
