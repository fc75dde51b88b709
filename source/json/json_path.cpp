/*
 * Resolves a dotted path to a value by stepping down from the document's root, one segment at a
 * time. The kind of the value reached so far decides how a segment is read: as an index in an
 * array, as a member name in an object. The path is never copied or cut, so segments are pointer
 * ranges into the script's string.
 */
#include "json/json_path.h"

#include <cstring>
#include <string>

#include "json/number_text.h"
#include "velmora/functions.h"

namespace json {
namespace {

// A path the host handed over: its end, and the end of each segment.
class MeasuredEnds {
public:
    explicit MeasuredEnds(const char* path) : path(path), end(path + std::strlen(path)) {}

    const char* after(const char* segment) const {
        // After a trailing dot the search covers no bytes and yields end, so "a." looks up "a" and
        // then the empty key.
        const void* dot = std::memchr(segment, '.', size_t(end - segment));
        return dot ? static_cast<const char*>(dot) : end;
    }

    const char* path;
    const char* end;
};

Value* walk(const MeasuredEnds& ends, bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    sizeOut = -1;
    Value* current = &doc.root();
    const char* const path = ends.path;
    const char* const end = ends.end;
    // Without this, an empty path would look up an empty key in the root.
    if (path == end) return current;
    const char* segment = path;
    for (;;) {
        const char* dot = ends.after(segment);
        const bool last = dot == end;
        const size_t segmentLength = size_t(dot - segment);
        if (current->kind() == Kind::Array) {
            // Tested before the index and on any segment, so "list.size.x" also stops here with
            // the count.
            if (segmentLength == 4 && std::memcmp(segment, "size", 4) == 0) {
                sizeOut = static_cast<int32_t>(current->arraySize());
                return nullptr;
            }
            int32_t converted;
            std::string message;
            if (!int32FromText(segment, segmentLength, converted, &message)) {
                Plugin_Printf("Error getting json for path=%s, position=%s exception=%s (I think I need an array "
                              "index here for position)\n",
                              path, std::string(segment, segmentLength).c_str(), message.c_str());
                return nullptr;
            }
            // A negative index becomes the largest uint32_t, which the one range check below
            // rejects for every array size.
            const uint32_t index = converted < 0 ? UINT32_MAX : uint32_t(converted);
            if (index >= current->arraySize()) {
                Plugin_Printf(
                    "Error getting json for path=%s, position=%s exception=Array index out of range. Allowed range: 0 "
                    "to %d\n",
                    path, std::string(segment, segmentLength).c_str(), static_cast<int>(current->arraySize()));
                return nullptr;
            }
            current = &current->arrayElements()[index];
        } else if (Value* member = current->kind() == Kind::Object
                                       ? doc.findMember(*current, segment, static_cast<uint32_t>(segmentLength))
                                       : nullptr) {
            current = member;
        } else if (!createIfNotExists) {
            return nullptr;
        } else if (current->kind() == Kind::Object || current->kind() == Kind::Null) {
            if (current->kind() == Kind::Null) doc.assignEmptyObject(*current);
            // Adding can move the object's members to a new block, so the walk goes on from the
            // returned reference. On a null root, "a.b" makes the root an object, adds a as null,
            // then turns a into an object holding b.
            current = &doc.addMember(*current, segment, static_cast<uint32_t>(segmentLength));
        } else {
            return nullptr;  // below a string, number or boolean nothing can be created
        }
        if (last) return current;
        segment = dot + 1;
    }
}

}  // namespace

Value* jsonGet(bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    const char* path = Plugin_Scr_GetString(1);
    if (!path) path = "";
    return walk(MeasuredEnds(path), createIfNotExists, doc, sizeOut);
}

}  // namespace json
