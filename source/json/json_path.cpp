#include "json/json_path.h"

#include <cstring>
#include <string>

#include "json/number_text.h"
#include "velmora/functions.h"

namespace json {

Value* resolvePath(const char* path, size_t length, bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    sizeOut = -1;
    Value* current = &doc.root();
    if (length == 0) return current;
    const char* end = path + length;
    const char* segment = path;
    for (;;) {
        const char* dot = static_cast<const char*>(std::memchr(segment, '.', size_t(end - segment)));
        if (!dot) dot = end;
        const size_t segmentLength = size_t(dot - segment);
        if (current->kind() == Kind::Array) {
            if (segmentLength == 4 && std::memcmp(segment, "size", 4) == 0) {
                sizeOut = static_cast<int32_t>(current->arraySize());
                return nullptr;
            }
            int32_t index;
            std::string message;
            if (!int32FromText(segment, segmentLength, index, &message)) {
                Plugin_Printf("Error getting json for path=%s, position=%s exception=%s (I think I need an array index "
                              "here for position)\n",
                              path, std::string(segment, segmentLength).c_str(), message.c_str());
                return nullptr;
            }
            if (index < 0 || uint32_t(index) >= current->arraySize()) {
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
            current = &doc.addMember(*current, segment, static_cast<uint32_t>(segmentLength));
        } else {
            return nullptr;  // below a string, number or boolean nothing can be created
        }
        if (dot == end) return current;
        segment = dot + 1;
    }
}

Value* jsonGet(bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    const char* path = Plugin_Scr_GetString(1);
    if (!path) path = "";
    return resolvePath(path, std::strlen(path), createIfNotExists, doc, sizeOut);
}

}  // namespace json
