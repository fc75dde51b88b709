// The pass over the open requests keeps these invariants:
//  - Between passes every listed request is open (`done` false).
//  - A pass runs only the requests listed when it began (its snapshot of
//    (request, transfer) pairs), in list order, skipping those that have
//    ended; requests started meanwhile wait for the next pass.
//  - Only script code, which runs inside a completion, can change the list
//    or end a request of the snapshot before the pass reaches it (through a
//    nested pass). Until something has ended, an outermost pass therefore
//    reads only transfers, never the requests themselves, and the list
//    itself can stand for its snapshot.
//  - Every request in the snapshot of a running pass stays alive until the
//    outermost pass ends: what the list drops sooner (OnExitLevel, or a pass
//    nested in a completion) waits in `Passes::held`.
//  - A nested pass stacks its snapshot on top of the one it runs in, so
//    `Passes::snapshots` is non-empty whenever script code runs inside a pass.
//  - From taking its snapshot to popping it a pass only runs requests, and
//    nothing there throws (completions stop their own failures).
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

// One request of a pass's snapshot.
struct Step {
    AsyncHttp* request;
    ftRequest_t* transfer;
};

// The passes in progress. Kept from frame to frame, so that a pass over a
// list that has not grown allocates nothing, and freed when the plugin is
// unloaded. Not per-thread like the list: the host makes every call on its
// main thread, and a thread-local here costs a lookup per request in the loop.
struct Passes {
    std::vector<Step> snapshots;
    std::vector<std::unique_ptr<AsyncHttp>> held;
};

Passes& passes() {
    static Passes state;
    return state;
}

// One step of the host's client; true when it has ended the transfer. A
// request without a transfer ends at its first step.
inline bool stepEnds(ftRequest_t* transfer) {
    if (!transfer) return true;
    const int result = Plugin_HTTP_SendReceiveData(transfer);
    return result == 1 || result == -1;
}

}  // namespace

// Never destroyed: at process exit the host's client may be gone already, and
// open transfers are not released then.
std::vector<AsyncHttp::Listed>& AsyncHttp::openRequests() {
    thread_local auto* requests = new std::vector<Listed>();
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
    reserveMore(requests, 1);
    auto request = std::make_unique<AsyncHttp>(url, method, std::move(completion), body);
    ftRequest_t* const made = request->transfer;
    requests.push_back({std::move(request), made});
}

void AsyncHttp::finish() {
    done = true;
    if (!transfer) {
        Plugin_Printf("[ERROR] couldnt create request\n");
    } else if (transfer->contentLength >= 1) {
        completion(reinterpret_cast<const char*>(transfer->recvBuffer) + transfer->headLength,
                   transfer->contentLength);
    }
}

void AsyncHttp::updateRequests() {
    auto& requests = openRequests();
    if (requests.empty()) return;
    Passes& pass = passes();
    auto& stack = pass.snapshots;
    const size_t first = stack.size();
    const bool outermost = first == 0;
    // Before any step: a pass that cannot take its snapshot steps nothing.
    reserveMore(stack, requests.size());
    size_t from = 0;          // the snapshot holds the requests from here on
    bool firstEnded = false;  // its first one has been stepped already, and ended
#if VELMORA_FAST_LAZY_SNAPSHOT
    // In a frame where nothing ends, copying the snapshot is most of what a
    // pass costs beyond the host's own polling loop (frame/plugin against
    // frame/floor, with and without this switch). Until a request ends no
    // script code runs, so the list is still what the snapshot would hold:
    // an outermost pass steps it in place, and copies only once one ends,
    // from that one on.
    if (outermost) {
        const size_t count = requests.size();
        while (from < count && !stepEnds(requests[from].transfer)) ++from;
        if (from == count) return;
        firstEnded = true;
    }
#endif
    for (size_t i = from; i < requests.size(); ++i) stack.push_back({requests[i].request.get(), requests[i].transfer});
    const size_t end = stack.size();
    // A nested pass finds the requests its enclosing passes ended still listed.
    bool mayHaveEnded = !outermost;
    size_t ended = 0;
    // By index: a nested pass may move the buffer when it stacks its snapshot.
    for (size_t i = first; i < end; ++i) {
        const Step step = stack[i];
        const bool stepped = firstEnded && i == first;
        if (!stepped && ((mayHaveEnded && step.request->done) || !stepEnds(step.transfer))) continue;
        ++ended;
        mayHaveEnded = true;
        step.request->finish();
    }
    stack.resize(first);
    // Nothing ended, so no completion ran and the list is as the pass found
    // it; only a nested pass can find requests there that have ended.
    if (!ended && outermost) return;

    // Rebuilt from the live list, which completions may have appended to or emptied.
    if (!outermost) reserveMore(pass.held, requests.size());
    size_t kept = 0;
    for (Listed& listed : requests) {
        if (!listed.request->done) {
            requests[kept++] = std::move(listed);  // overwriting an ended request destroys it
        } else if (!outermost) {
            pass.held.push_back(std::move(listed.request));  // an enclosing pass still holds it
        }
    }
    requests.resize(kept);  // destroys the ended rest; ended requests go in list order
    if (outermost) pass.held.clear();
}

void AsyncHttp::dropAll() {
    auto& requests = openRequests();
    Passes& pass = passes();
    if (!pass.snapshots.empty()) {
        reserveMore(pass.held, requests.size());
        for (Listed& listed : requests) pass.held.push_back(std::move(listed.request));  // a running pass still holds it
    }
    requests.clear();
}
