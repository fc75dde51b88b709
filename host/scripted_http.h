// HTTP client driven by test scripts: each MakeHttpRequest takes the next
// queued TransferScript, which says whether the host refuses the transfer,
// what each SendReceiveData returns, and the response the record holds once
// the transfer ends. Every request and every misuse is recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"

namespace host {

struct TransferScript {
    bool refuse = false;          // MakeHttpRequest returns null
    std::vector<int> results{1};  // SendReceiveData results, call by call; 0 once they run out
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    std::string body;
    std::optional<std::int32_t> contentLength;  // unset: the body's size
    bool fieldsBeforeEnd = false;  // fill head/content length at creation, not when it ends

    static TransferScript respond(std::string body, std::vector<int> results = {1});
    static TransferScript refused();
    static TransferScript pending();  // never ends

    TransferScript& withResults(std::vector<int> r);
    TransferScript& withHead(std::string h);
    TransferScript& withContentLength(std::int32_t length);
    TransferScript& filledBeforeEnd();
};

// One MakeHttpRequest call, refused or not.
struct Transfer {
    std::size_t index = 0;  // position among all MakeHttpRequest calls
    unsigned seq = 0;
    bool urlNull = false;
    std::string url;
    std::string method;
    bool bodyNull = true;
    std::string body;  // up to its NUL
    int bodyLength = 0;
    bool headersNull = true;
    std::string headers;
    TransferScript script;

    ftRequest_t* record = nullptr;  // null when refused
    std::vector<int> results;       // what each SendReceiveData returned
    std::vector<unsigned> sendSeqs;
    bool ended = false;
    bool freed = false;
    unsigned freeSeq = 0;

    int sends() const { return static_cast<int>(results.size()); }
    bool open() const { return record != nullptr && !freed; }

    std::unique_ptr<ftRequest_t> storage;
    std::unique_ptr<unsigned char[]> buffer;
};

class ScriptedHttp : public HttpClient {
public:
    void queue(TransferScript script);
    std::size_t queued() const { return queue_.size(); }

    const std::deque<Transfer>& transfers() const { return transfers_; }
    const Transfer& transfer(std::size_t index) const { return transfers_.at(index); }
    const Transfer& last() const { return transfers_.back(); }
    std::size_t openTransfers() const;

    void reset();

    ftRequest_t* makeRequest(const char* url, const char* method, const char* body, int bodyLength,
                             const char* extraHeaders) override;
    int sendReceive(ftRequest_t* request) override;
    void free(ftRequest_t* request) override;

private:
    Transfer* find(ftRequest_t* request);
    void fill(Transfer& t);

    std::deque<TransferScript> queue_;
    std::deque<Transfer> transfers_;
};

ScriptedHttp& scriptedHttp();

}  // namespace host
