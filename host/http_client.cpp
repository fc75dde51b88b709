/*
 * Picks the client for the plugin's HTTP calls anew at each call and forwards the C functions to
 * it. A request does not remember which client made it, so the active client should change only
 * between transfers: the scripted client reports a request it did not make as an error.
 */
#include "http_client.h"

#include <cstdio>
#include <string>

#include "scripted_http.h"
#include "trace.h"
#include "velmora/functions.h"

namespace host {

namespace {
HttpClient* active = nullptr;
}

HttpClient& activeHttpClient() { return active != nullptr ? *active : scriptedHttp(); }

void setActiveHttpClient(HttpClient* client) { active = client; }

std::string pointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

}  // namespace host

extern "C" {

ftRequest_t* Plugin_HTTP_MakeHttpRequest(const char* url, const char* method, const char* body, int bodyLength,
                                         const char* extraHeaders) {
    // Recorded before forwarding, since the scripted client takes trace().lastSeq() as the number
    // of this call.
    host::trace().record("Plugin_HTTP_MakeHttpRequest", std::string(method != nullptr ? method : "(null)") + ' ' +
                                                            (url != nullptr ? url : "(null)"));
    return host::activeHttpClient().makeRequest(url, method, body, bodyLength, extraHeaders);
}

int Plugin_HTTP_SendReceiveData(ftRequest_t* request) {
    host::trace().record("Plugin_HTTP_SendReceiveData", host::pointerText(request));
    return host::activeHttpClient().sendReceive(request);
}

void Plugin_HTTP_FreeObj(ftRequest_t* request) {
    host::trace().record("Plugin_HTTP_FreeObj", host::pointerText(request));
    host::activeHttpClient().free(request);
}

}  // extern "C"
