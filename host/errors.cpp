/*
 * Collects messages in one process-wide list, in the order they were added, until take() or
 * reset() empties it.
 */
#include "errors.h"

#include <utility>

namespace host {

void Errors::add(std::string message) { messages_.push_back(std::move(message)); }

std::vector<std::string> Errors::take() {
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
}

Errors& errors() {
    static Errors* instance = new Errors;  // leaked: see trace()
    return *instance;
}

}  // namespace host
