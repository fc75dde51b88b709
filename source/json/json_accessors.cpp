// Each function unpacks its script arguments, looks the document up and
// leaves one result; the walk and the conversions know nothing of scripts.
// Nothing is pushed before the last step that can fail, so a failure can
// still leave undefined as the single result.
#include "json/json_accessors.h"

#include <cstring>
#include <string>

#include "json/json_path.h"
#include "json/json_store.h"
#include "json/number_text.h"
#include "main/boundary.h"
#include "velmora/functions.h"

namespace {

// The document named by script argument 0, or null after pushing undefined.
json::Document* documentArgument(json::DocumentStore& store) {
    json::Document* doc = store.find(Plugin_Scr_GetInt(0));
    if (!doc) Plugin_Scr_AddUndefined();
    return doc;
}

// The path in script argument 1 (none is the empty path) walked by walk; a
// segment that met an array it cannot index is reported on the console.
template <typename Walk>
json::PathEnd walkPathArgument(Walk walk) {
    const char* path = Plugin_Scr_GetString(1);
    if (!path) path = "";
    json::PathEnd end = walk(path);
    switch (end.fault) {
        case json::PathEnd::Fault::None: break;
        case json::PathEnd::Fault::NotAnIndex:
            Plugin_Printf("Error getting json for path=%s, position=%s exception=%s (I think I need an array index "
                          "here for position)\n",
                          path, std::string(end.segment, end.segmentLength).c_str(),
                          json::int32TextFault(end.segment, end.segmentLength).c_str());
            break;
        case json::PathEnd::Fault::IndexOutOfRange:
            Plugin_Printf(
                "Error getting json for path=%s, position=%s exception=Array index out of range. Allowed range: 0 "
                "to %d\n",
                path, std::string(end.segment, end.segmentLength).c_str(), static_cast<int>(end.arraySize));
            break;
    }
    return end;
}

// Runs an accessor's work; whatever stops it leaves undefined as the result.
template <typename Work>
void runAccessor(const char* function, Work work) {
    if (!boundary::run(function, work, [] {})) Plugin_Scr_AddUndefined();
}

template <typename Read>
void readValue(const char* function, Read read) {
    runAccessor(function, [&] {
        json::DocumentStore& store = json::jsonStore();
        json::Document* doc = documentArgument(store);
        if (!doc) return;
        const json::PathEnd end = walkPathArgument([&](const char* path) {
#if VELMORA_FAST_LAST_WALK
            return json::readPath(path, *doc, store.walkMemory());
#else
            return json::walkPath(path, false, *doc);
#endif
        });
        read(end.value, end.size);
    });
}

template <typename ReadArgument, typename Write>
void writeValue(const char* function, ReadArgument readArgument, Write write) {
    runAccessor(function, [&] {
        json::Document* doc = documentArgument(json::jsonStore());
        if (!doc) return;
        json::Value* target = walkPathArgument([&](const char* path) { return json::walkPath(path, true, *doc); }).value;
        auto argument = readArgument();
        if (!target) {
            Plugin_Scr_AddUndefined();
            return;
        }
        write(*doc, *target, argument);
    });
}

// The float made of bits: it reaches the host without passing through a
// floating-point unit (see number_text.h).
void pushFloat(uint32_t bits) {
    float number;
    std::memcpy(&number, &bits, sizeof number);
    Plugin_Scr_AddFloat(number);
}

}  // namespace

extern "C" void jsonGetInt() {
    readValue("jsonGetInt", [](const json::Value* value, int32_t size) {
        int32_t number;
        if (!value) {
            size >= 0 ? Plugin_Scr_AddInt(size) : Plugin_Scr_AddUndefined();
        } else if (value->kind() == json::Kind::Int) {
            Plugin_Scr_AddInt(static_cast<int32_t>(static_cast<uint32_t>(value->intValue())));
        } else if (value->kind() == json::Kind::String &&
                   json::int32FromText(value->stringData(), value->stringLength(), number)) {
            Plugin_Scr_AddInt(number);
        } else {
            Plugin_Scr_AddUndefined();
        }
    });
}

extern "C" void jsonGetFloat() {
    readValue("jsonGetFloat", [](const json::Value* value, int32_t size) {
        uint32_t bits;
        if (!value) {
            size >= 0 ? Plugin_Scr_AddInt(size) : Plugin_Scr_AddUndefined();  // the element count stays an int
        } else if (value->kind() == json::Kind::Float) {
            pushFloat(json::nearestFloat(value->floatValue()));
        } else if (value->kind() == json::Kind::String &&
                   json::floatFromText(value->stringData(), value->stringLength(), bits)) {
            pushFloat(bits);
        } else {
            Plugin_Scr_AddUndefined();
        }
    });
}

extern "C" void jsonGetString() {
    readValue("jsonGetString", [](const json::Value* value, int32_t) {
        if (value && value->kind() == json::Kind::String) {
            Plugin_Scr_AddString(value->stringData());  // stored NUL-terminated; the host copies it
        } else {
            Plugin_Scr_AddUndefined();
        }
    });
}

extern "C" void jsonSetInt() {
    writeValue("jsonSetInt", [] { return Plugin_Scr_GetInt(2); },
               [](json::Document& doc, json::Value& target, int32_t number) { doc.assignInt(target, number); });
}

extern "C" void jsonSetString() {
    writeValue(
        "jsonSetString",
        [] {
            const char* text = Plugin_Scr_GetString(2);
            return text ? text : "";
        },
        [](json::Document& doc, json::Value& target, const char* text) {
            doc.assignString(target, text, static_cast<uint32_t>(std::strlen(text)));
        });
}
