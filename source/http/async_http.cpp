#include "http/async_http.h"

#include <cstring>
#include <string>

#include "velmora/functions.h"

namespace {

// Room for n more without failing; grows geometrically, unlike reserve(size + n).
template <typename T>
void reserveMore(std::vector<T>& v, size_t n) {
    if (v.capacity() - v.size() < n) v.reserve(v.size() + (n > v.size() ? n : v.size()));
}

// State of the passes in progress on this thread. A pass works on a snapshot
// of raw pointers; every request it holds is kept alive until the outermost
// pass ends by parking dropped requests in retired instead of destroying them.
struct PassState {
    int depth = 0;
    std::vector<AsyncHttp*> snapshot;  // reused by the outermost pass: no allocation per frame
    std::vector<std::unique_ptr<AsyncHttp>> retired;
};

PassState& passState() {
    thread_local PassState* state = new PassState();
    return *state;
}

}  // namespace

// Never destroyed: at process exit the host's client may be gone already, and
// open transfers are not released then.
std::vector<std::unique_ptr<AsyncHttp>>& AsyncHttp::openRequests() {
    thread_local auto* requests = new std::vector<std::unique_ptr<AsyncHttp>>();
    return *requests;
}

AsyncHttp::AsyncHttp(std::string_view url, std::string_view method, Completion completion, std::string_view body)
    : completion(std::move(completion)) {
    if (method == "GET") {
        const std::string urlText(url);
        transfer = Plugin_HTTP_MakeHttpRequest(urlText.c_str(), "GET", nullptr, 0, nullptr);
    } else if (method == "POST") {
        const std::string urlText(url);
        const std::string bodyText(body);
        transfer = Plugin_HTTP_MakeHttpRequest(urlText.c_str(), "POST", bodyText.c_str(),
                                               static_cast<int>(std::strlen(bodyText.c_str())),
                                               "ContentType: application/json\r\n");
    }
}

AsyncHttp::~AsyncHttp() {
    if (transfer) Plugin_HTTP_FreeObj(transfer);
}

void AsyncHttp::start(std::string_view url, std::string_view method, Completion completion, std::string_view body) {
    auto& requests = openRequests();
    reserveMore(requests, 1);  // so that appending cannot fail once the transfer exists
    requests.push_back(std::make_unique<AsyncHttp>(url, method, std::move(completion), body));
}

void AsyncHttp::run() {
    if (!transfer) {
        Plugin_Printf("[ERROR] couldnt create request\n");
        done = true;
        return;
    }
    const int result = Plugin_HTTP_SendReceiveData(transfer);
    if (result == 1 || result == -1) done = true;
    if (done && transfer->contentLength >= 1) {
        completion(reinterpret_cast<const char*>(transfer->recvBuffer) + transfer->headLength,
                   transfer->contentLength);
    }
}

void AsyncHttp::updateRequests() {
    auto& requests = openRequests();
    if (requests.empty()) return;
    PassState& pass = passState();
    std::vector<AsyncHttp*> nestedSnapshot;
    std::vector<AsyncHttp*>& snapshot = pass.depth == 0 ? pass.snapshot : nestedSnapshot;
    snapshot.clear();
    for (const auto& request : requests) snapshot.push_back(request.get());
    ++pass.depth;
    for (AsyncHttp* request : snapshot) {
        if (!request->done) request->run();
    }
    // Rebuild from the live list: requests started during the pass stay.
    size_t kept = 0;
    if (pass.depth > 1) reserveMore(pass.retired, requests.size());
    for (auto& request : requests) {
        if (!request->done) {
            requests[kept++] = std::move(request);
        } else if (pass.depth > 1) {
            pass.retired.push_back(std::move(request));  // an enclosing pass still holds it
        }
    }
    requests.resize(kept);  // destroys what ended, releasing its transfer
    if (--pass.depth == 0) pass.retired.clear();
}

void AsyncHttp::dropAll() {
    auto& requests = openRequests();
    PassState& pass = passState();
    if (pass.depth > 0) {
        reserveMore(pass.retired, requests.size());
        for (auto& request : requests) pass.retired.push_back(std::move(request));
    }
    requests.clear();
}
