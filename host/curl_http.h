// A real HTTP client behind Plugin_HTTP_*, on libcurl's multi interface, so
// the plugin can be driven against real web servers.
//
// What the plugin sees:
// - MakeHttpRequest refuses (null) what this client cannot start at all: a
//   null or unparsable URL, a scheme other than http or https, a method that
//   is no HTTP token, a negative body length. Anything that fails later (no
//   answer, refused connection, bad TLS, garbage) fails the transfer instead.
// - The extra header lines go out exactly as handed over, one header per
//   line. libcurl's own "Content-Type: application/x-www-form-urlencoded" for
//   a POST body and its "Expect: 100-continue" are suppressed, since they
//   would describe a body the plugin did not describe.
// - SendReceiveData never blocks: it gives every open transfer one
//   non-blocking step and answers for the one asked about, 0 while open, 1
//   when a response arrived completely (whatever its status), -1 when the
//   transfer failed (connection, timeout, TLS, protocol, too many redirects,
//   too large).
// - Once ended, the record holds at offset 96 the received bytes: the final
//   response's head as received (status line, header lines, blank line; the
//   heads of redirects and 1xx responses are dropped, chunked trailers are not
//   kept), then the body, de-chunked and decoded when it was compressed. The
//   head length is that head's size and the content length the body's.
// - A failed transfer keeps the body bytes that did arrive (possibly none) and
//   reports their count as its content length, the way a server's client
//   hands over what it has: the plugin then calls back with a truncated body,
//   which a JSON callback sees as a parse failure (handle 0), and an empty one
//   gets no callback. reports() says which transfers failed, and why.
// - FreeObj cancels a transfer still running and releases everything of it.
//
// Proxies from the environment are ignored: a transfer goes where its URL says.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http_client.h"

namespace host {

struct CurlHttpOptions {
    long timeoutMs = 10000;                       // whole transfer, connecting included; 0: none
    long maxRedirects = 5;                        // followed; one more fails the transfer
    std::size_t maxResponseBytes = 256u << 20;    // head plus body; more fails the transfer
    std::string caFile;                           // extra trust for HTTPS; empty: the system's store only
    std::string userAgent = "velmora-host/1.1";
};

// What became of one MakeHttpRequest call; kept after the transfer is freed.
struct CurlTransferReport {
    enum class State { Refused, Open, Completed, Failed };

    std::string url;
    std::string method;
    State state = State::Open;
    std::string error;       // why it was refused or failed
    bool timedOut = false;   // failed on the per-transfer timeout
    std::string head;        // the final response's head as the record held it
    long status = 0;         // final response's status code; 0 when none arrived
    int headLength = 0;      // as in the record, once ended
    int contentLength = 0;
    int sends = 0;           // SendReceiveData calls
    bool freed = false;
};

const char* stateName(CurlTransferReport::State state);

class CurlHttp : public HttpClient {
public:
    explicit CurlHttp(CurlHttpOptions options = {});
    // Cancels and frees whatever the plugin left open.
    ~CurlHttp() override;
    CurlHttp(const CurlHttp&) = delete;
    CurlHttp& operator=(const CurlHttp&) = delete;

    ftRequest_t* makeRequest(const char* url, const char* method, const char* body, int bodyLength,
                             const char* extraHeaders) override;
    int sendReceive(ftRequest_t* request) override;
    void free(ftRequest_t* request) override;

    const CurlHttpOptions& options() const { return options_; }
    // Made and not yet freed.
    std::size_t openTransfers() const { return transfers_.size(); }
    // One per MakeHttpRequest call, in call order.
    const std::vector<CurlTransferReport>& reports() const { return reports_; }

private:
    struct Transfer;

    ftRequest_t* refuse(std::string why);
    Transfer* find(ftRequest_t* request, const char* via);
    void advance();
    void finish(Transfer& t, int curlCode);

    CurlHttpOptions options_;
    void* multi_ = nullptr;  // CURLM*, kept out of this header
    std::map<ftRequest_t*, std::unique_ptr<Transfer>> transfers_;
    std::vector<CurlTransferReport> reports_;
};

}  // namespace host
