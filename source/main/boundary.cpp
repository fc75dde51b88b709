#include "main/boundary.h"

#include <exception>

#include "velmora/functions.h"

namespace boundary {

void reportUnexpected(const char* where) noexcept {
    const char* text = "not a std::exception";
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();  // still alive after this handler: the caller's handler holds the exception
    } catch (...) {
    }
    Plugin_Printf("[ERROR] unexpected exception in %s: %s\n", where, text);
}

}  // namespace boundary
