// The host's HTTP client behind Plugin_HTTP_*: the three C functions forward
// to whichever client is active, so a test picks the scripted client (the
// default) or a real one at run time. The trace records the calls whichever
// client serves them.
#pragma once

#include <string>

#include "velmora/structs.h"

namespace host {

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual ftRequest_t* makeRequest(const char* url, const char* method, const char* body, int bodyLength,
                                     const char* extraHeaders) = 0;
    virtual int sendReceive(ftRequest_t* request) = 0;
    virtual void free(ftRequest_t* request) = 0;
};

// The client the plugin's transfers go to; never null.
HttpClient& activeHttpClient();
// Makes `client` active (it must outlive its use); null goes back to the scripted client.
void setActiveHttpClient(HttpClient* client);

std::string pointerText(const void* p);

}  // namespace host
