// The body the plugin's JSON completion receives, seen from the host's side:
// a client in front of the real one that remembers the record of the
// transfer that ended, whose bytes stay valid until the plugin frees it.
#pragma once

#include <cstddef>

#include "http_client.h"

namespace tool {

class KeptBody : public host::HttpClient {
public:
    explicit KeptBody(host::HttpClient& client) : client_(client) {}

    ftRequest_t* makeRequest(const char* url, const char* method, const char* body, int bodyLength,
                             const char* extraHeaders) override;
    int sendReceive(ftRequest_t* request) override;
    void free(ftRequest_t* request) override;

    // The ended transfer's body, while the plugin still holds it; null otherwise.
    const char* body() const;
    std::size_t length() const;

private:
    host::HttpClient& client_;
    ftRequest_t* ended_ = nullptr;
};

}  // namespace tool
