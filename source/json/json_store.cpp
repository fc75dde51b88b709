#include "json/json_store.h"

#include <algorithm>
#include <functional>
#include <string>

#include "json/json_reader.h"
#include "json/limits.h"
#include "main/boundary.h"
#include "velmora/functions.h"

namespace json {

int32_t DocumentStore::smallestFree() const {
    if (!released_.empty()) return released_.front();
    return slots_.size() < size_t(limits::kLargestHandle) ? static_cast<int32_t>(slots_.size() + 1) : 0;
}

void DocumentStore::insert(int32_t handle, std::unique_ptr<Document> document) {
    // A handle past the table means none was released: with three slots filled, 4 goes to index 3.
    // Otherwise it is the heap's front, which pop_heap moves to the back for removal.
    if (size_t(handle) > slots_.size()) {
        slots_.push_back(std::move(document));
        return;
    }
    std::pop_heap(released_.begin(), released_.end(), std::greater<int32_t>());
    released_.pop_back();
    slots_[size_t(handle) - 1] = std::move(document);
}

void DocumentStore::erase(int32_t handle) {
    // An emptied slot also reads as null, so releasing a handle twice cannot queue it twice and
    // later give it to two documents.
    if (!find(handle)) return;
    released_.push_back(handle);  // first, so a failure leaves the document in place
    std::push_heap(released_.begin(), released_.end(), std::greater<int32_t>());
    slots_[size_t(handle) - 1].reset();
}

DocumentStore& jsonStore() {
    thread_local DocumentStore* store = new DocumentStore();
    return *store;
}

// Reserves nothing: until an insert, repeated calls return the same handle.
int32_t newJsonId() { return jsonStore().smallestFree(); }

int32_t parseJsonString(const char* text, int32_t length) {
    int32_t stored = 0;
    boundary::run(
        "parseJsonString",
        [&] {
            const int32_t handle = newJsonId();
            if (handle == 0) {
                Plugin_Printf("Error parsing Json: %s\n", "no document handle is free");
                return;
            }
            auto document = std::make_unique<Document>();
#if VELMORA_FAST_LAST_WALK
            document->setSerial(jsonStore().nextSerial());
#endif
            // Kept from parse to parse: the room the reader reserves for its
            // out-of-memory text is then made once, not on every body.
            thread_local std::string error;
            error.clear();
            if (!readDocument(text, length > 0 ? size_t(length) : 0, *document, error)) {
                Plugin_Printf("Error parsing Json: %s\n", error.c_str());
                return;
            }
            jsonStore().insert(handle, std::move(document));
            stored = handle;
        },
        [] { Plugin_Printf("Error parsing Json: %s\n", "out of memory while storing the document"); });
    return stored;
}

}  // namespace json

extern "C" void releaseJsonObject() {
    const int32_t handle = Plugin_Scr_GetInt(0);
    boundary::run(
        "jsonReleaseObject", [handle] { json::jsonStore().erase(handle); },
        [handle] { Plugin_Printf("[ERROR] out of memory releasing json document %d\n", handle); });
}
