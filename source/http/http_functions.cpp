#include "http/http_functions.h"

#include <cstdlib>
#include <cstring>

#include "http/async_http.h"
#include "json/json_store.h"
#include "main/boundary.h"
#include "velmora/functions.h"

namespace {

// A script text argument; the host's null counts as empty.
const char* textArgument(unsigned int index) {
    const char* text = Plugin_Scr_GetString(index);
    return text ? text : "";
}

// Hands the body to the callback as a string, up to its first NUL.
AsyncHttp::Completion textCompletion(int callback) {
    return [callback](const char* body, int32_t length) {
        if (!callback) return;
        const void* nul = std::memchr(body, '\0', size_t(length));
        const size_t textLength = nul ? size_t(static_cast<const char*>(nul) - body) : size_t(length);
        // Only the text before the first NUL reaches the script, so only it is
        // copied. A plain buffer: any length of body fits size_t, and a
        // failure is a null, not a throw.
        char* text = static_cast<char*>(std::malloc(textLength + 1));
        if (!text) {
            Plugin_Printf("[ERROR] no memory for a response body of %d bytes\n", static_cast<int>(length));
            return;
        }
        std::memcpy(text, body, textLength);
        text[textLength] = '\0';
        Scr_AddString(text);
        std::free(text);
        Scr_FreeThread(Scr_ExecThread(callback, 1));
    };
}

// Parses the body and hands the callback the new document's handle, or 0.
AsyncHttp::Completion jsonCompletion(int callback, int entity) {
    return [callback, entity](const char* body, int32_t length) {
        if (!callback) return;
        Plugin_Scr_AddInt(json::parseJsonString(body, length));
        const short thread = entity ? Scr_ExecEntThread(entity, callback, 1) : Scr_ExecThread(callback, 1);
        Scr_FreeThread(thread);
    };
}

void startRequest(const char* function, const char* url, const char* method, AsyncHttp::Completion completion,
                  const char* body) {
    boundary::run(
        function, [&] { AsyncHttp::start(url, method, std::move(completion), body); },
        [] { Plugin_Printf("[ERROR] couldnt create request\n"); });
}

}  // namespace

extern "C" void httpget() {
    const char* url = textArgument(0);
    const int callback = Scr_GetFunc(1);
    startRequest("httpGet", url, "GET", textCompletion(callback), "");
}

extern "C" void httpGetJson() {
    const char* url = textArgument(0);
    const int callback = Scr_GetFunc(1);
    const int entity = Plugin_Scr_GetNumParam() > 2 ? Plugin_Scr_GetEntity(2) : 0;
    startRequest("httpGetJson", url, "GET", jsonCompletion(callback, entity), "");
}

extern "C" void httpPostJson() {
    const char* url = textArgument(0);
    const char* body = textArgument(1);
    const int callback = Scr_GetFunc(2);
    const int entity = Plugin_Scr_GetNumParam() > 3 ? Plugin_Scr_GetEntity(3) : 0;
    startRequest("httpPostJson", url, "POST", jsonCompletion(callback, entity), body);
}
