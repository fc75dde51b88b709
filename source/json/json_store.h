// The documents scripts can reach, each under a small positive handle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "json/document.h"
#if VELMORA_FAST_LAST_WALK
#include "json/walk_memory.h"
#endif
#include "velmora/plugin_export.h"

namespace json {

// Handles index a flat table; released handles wait in a min-heap, so the
// smallest free handle is found without a search however many are alive.
class DocumentStore {
public:
    Document* find(int32_t handle) const {
        if (handle < 1 || uint32_t(handle) > slots_.size()) return nullptr;
        return slots_[size_t(handle) - 1].get();
    }
    // The smallest handle not in use, or 0 when every handle is taken.
    int32_t smallestFree() const;
    // handle must be the one smallestFree() just gave.
    void insert(int32_t handle, std::unique_ptr<Document> document);
    void erase(int32_t handle);
#if VELMORA_FAST_LAST_WALK
    // The last read's walk, of whichever document it was, and the serial of
    // the next document made.
    WalkMemory& walkMemory() { return walkMemory_; }
    uint64_t nextSerial() { return ++serials_; }
#endif

private:
    std::vector<std::unique_ptr<Document>> slots_;  // handle h lives at h - 1
    std::vector<int32_t> released_;                 // min-heap of empty slots
#if VELMORA_FAST_LAST_WALK
    WalkMemory walkMemory_;
    uint64_t serials_ = 0;
#endif
};

// The calling thread's store. It is never destroyed: at process exit the
// host may already be gone, and documents die with the process anyway.
DocumentStore& jsonStore();

int32_t newJsonId();
// Parses a body into a new document; its handle, or 0 after printing why not.
int32_t parseJsonString(const char* text, int32_t length);

}  // namespace json

// Script "jsonReleaseObject": frees the document named by argument 0, if any.
extern "C" PLUGIN_EXPORT void releaseJsonObject();
