// The check on a listing's structure: nlohmann::json reads the body once
// more, and each of its values, keys and ends of containers must be the next
// one of the plugin's reading, in document order.
#pragma once

#include <cstddef>
#include <string>

#include "json/json_value.h"

namespace tool {

struct SecondReading {
    enum class Outcome { Agrees, Differs, Unreadable };
    Outcome outcome = Outcome::Agrees;
    // Differs: where, and what each reading has there; Unreadable: nlohmann::json's message.
    std::string text;
};

SecondReading readAgain(const char* body, std::size_t length, const json::Value& root);

}  // namespace tool
