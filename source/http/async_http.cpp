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

// One pass of updateRequests in progress on this thread.
struct Pass {
    size_t size;                       // requests in the list when the pass began
    std::vector<AsyncHttp*>* snapshot;  // those requests, once anything could change the list
    bool taken;
};

// State of the passes in progress on this thread. Every request a pass holds
// is kept alive until the outermost pass ends by parking dropped requests in
// retired instead of destroying them.
struct PassState {
    int depth = 0;
    Pass* current = nullptr;
    std::vector<AsyncHttp*> snapshot;  // reused by the outermost pass: no allocation per frame
    std::vector<std::unique_ptr<AsyncHttp>> retired;
    // The transfers of the open requests, in list order, so that a pass in
    // which nothing ends reads one array, as the host's own loop would.
    // Every listed request is open between passes; the copy is remade after
    // any change to the list.
    std::vector<ftRequest_t*> transfers;
    bool transfersCurrent = false;
};

PassState& passState() {
    thread_local PassState* state = new PassState();
    return *state;
}

// The list changes only through script code, which runs only inside a
// completion. A pass therefore reads the live list until its first
// completion and copies it just before; a frame in which nothing ends copies
// nothing.
void holdPass() {
    Pass* pass = passState().current;
    if (!pass || pass->taken) return;
    const auto& requests = AsyncHttp::openRequests();
    pass->snapshot->resize(pass->size);  // capacity was reserved when the pass began
    for (size_t i = 0; i < pass->size; ++i) (*pass->snapshot)[i] = requests[i].get();
    pass->taken = true;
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
    // Everything that can fail comes before the transfer exists: once it is
    // listed, the request is made and no line may say otherwise.
    PassState& state = passState();
    reserveMore(requests, 1);
    requests.push_back(std::make_unique<AsyncHttp>(url, method, std::move(completion), body));
    state.transfersCurrent = false;
}

inline bool AsyncHttp::step() {
    if (!transfer) return true;
    const int result = Plugin_HTTP_SendReceiveData(transfer);
    return result == 1 || result == -1;
}

void AsyncHttp::finish() {
    done = true;
    if (!transfer) {
        Plugin_Printf("[ERROR] couldnt create request\n");
    } else if (transfer->contentLength >= 1) {
        holdPass();
        completion(reinterpret_cast<const char*>(transfer->recvBuffer) + transfer->headLength,
                   transfer->contentLength);
    }
}

void AsyncHttp::run() {
    if (step()) finish();
}

void AsyncHttp::updateRequests() {
    auto& requests = openRequests();
    if (requests.empty()) return;
    PassState& state = passState();
    holdPass();  // a pass inside another's completion may change the list the outer one reads
    std::vector<AsyncHttp*> nestedSnapshot;
    std::vector<AsyncHttp*>& snapshot = state.depth == 0 ? state.snapshot : nestedSnapshot;
    snapshot.reserve(requests.size());  // allocations only when the list grew
    std::vector<ftRequest_t*>& transfers = state.transfers;
    bool allOpen = state.depth == 0;  // inside another pass, that pass's ended requests are still listed
    if (allOpen && (!state.transfersCurrent || transfers.size() != requests.size())) {
        transfers.resize(requests.size());
        for (size_t k = 0; k < requests.size(); ++k) {
            transfers[k] = requests[k]->transfer;
            allOpen = allOpen && !requests[k]->done;  // an ended one is left only by a pass that failed
        }
        state.transfersCurrent = allOpen;
    }
    Pass pass{requests.size(), &snapshot, false};
    // Restores the pass state however the pass is left.
    struct Enter {
        PassState& state;
        Pass* outer;
        bool finished = false;
        ~Enter() {
            state.current = outer;
            if (!finished) state.transfersCurrent = false;
            if (--state.depth == 0) state.retired.clear();
        }
    } enter{state, state.current};
    state.current = &pass;
    ++state.depth;
    size_t ended = 0;
    size_t i = 0;
    const size_t size = pass.size;
    if (!allOpen) holdPass();
    // Until something ends, nothing can change the list, and every request
    // in it is open: only the transfers are read.
    const std::unique_ptr<AsyncHttp>* live = requests.data();
    ftRequest_t* const* transfer = transfers.data();
    for (; i < size && !pass.taken; ++i) {
        if (transfer[i]) {
            const int result = Plugin_HTTP_SendReceiveData(transfer[i]);
            if (result != 1 && result != -1) continue;
        }
        live[i]->finish();
        ++ended;
    }
    for (; i < size; ++i) {
        AsyncHttp* request = snapshot[i];
        if (request->done) continue;
        request->run();
        ended += request->done;
    }
    if (ended || !allOpen) {
        // Rebuild from the live list: requests started during the pass stay.
        size_t kept = 0;
        if (state.depth > 1) reserveMore(state.retired, requests.size());
        for (auto& request : requests) {
            if (!request->done) {
                if (&requests[kept] != &request) requests[kept] = std::move(request);
                ++kept;
            } else if (state.depth > 1) {
                state.retired.push_back(std::move(request));  // an enclosing pass still holds it
            }
        }
        requests.resize(kept);  // destroys what ended, releasing its transfer
        state.transfersCurrent = false;
    }
    enter.finished = true;
}

void AsyncHttp::dropAll() {
    auto& requests = openRequests();
    PassState& state = passState();
    if (state.depth > 0) {
        holdPass();
        reserveMore(state.retired, requests.size());
        for (auto& request : requests) state.retired.push_back(std::move(request));
    }
    requests.clear();
    state.transfersCurrent = false;
}
