/*
 * Plays the server's side of the plugin's HTTP transfers from scripts that a test queues.
 * makeRequest() takes the next script and hands out a record, sendReceive() returns the script's
 * results one per call, and a result of 1 or -1 ends the transfer. free() marks the transfer as
 * freed but keeps its entry and record, so later calls with the same pointer are recognised and
 * reported. Sequence numbers come from trace().lastSeq(), so the C function must have recorded its
 * call just before.
 */
#include "scripted_http.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "errors.h"
#include "trace.h"

namespace host {

TransferScript TransferScript::respond(std::string body, std::vector<int> results) {
    TransferScript s;
    s.body = std::move(body);
    s.results = std::move(results);
    return s;
}

TransferScript TransferScript::refused() {
    TransferScript s;
    s.refuse = true;
    return s;
}

// With no results scripted, sendReceive returns 0 at each call and the transfer does not end by
// itself.
TransferScript TransferScript::pending() {
    TransferScript s;
    s.results.clear();
    return s;
}

TransferScript& TransferScript::withResults(std::vector<int> r) {
    results = std::move(r);
    return *this;
}

TransferScript& TransferScript::withHead(std::string h) {
    head = std::move(h);
    return *this;
}

TransferScript& TransferScript::withContentLength(std::int32_t length) {
    contentLength = length;
    return *this;
}

TransferScript& TransferScript::filledBeforeEnd() {
    fieldsBeforeEnd = true;
    return *this;
}

void ScriptedHttp::queue(TransferScript script) { queue_.push_back(std::move(script)); }

std::size_t ScriptedHttp::openTransfers() const {
    return static_cast<std::size_t>(
        std::count_if(transfers_.begin(), transfers_.end(), [](const Transfer& t) { return t.open(); }));
}

void ScriptedHttp::reset() {
    queue_.clear();
    transfers_.clear();
}

// Freed transfers are found too. Refused ones have a null record, which is skipped so that a null
// request matches nothing.
Transfer* ScriptedHttp::find(ftRequest_t* request) {
    for (Transfer& t : transfers_) {
        if (t.record != nullptr && t.record == request) return &t;
    }
    return nullptr;
}

void ScriptedHttp::fill(Transfer& t) {
    const TransferScript& s = t.script;
    const std::int32_t contentLength = s.contentLength.value_or(static_cast<std::int32_t>(s.body.size()));
    // Sized exactly (ASan sees over-reads) and never NUL-terminated after the
    // content, so a plugin must go by the content length.
    std::size_t size = s.head.size() + s.body.size();
    // A content length above the body's size widens the buffer: a head of 20, a body of 5 and a
    // length of 100 give 120 bytes, the last 95 of them zero. A smaller length changes the record
    // but not the buffer.
    if (contentLength > 0) size = std::max(size, s.head.size() + static_cast<std::size_t>(contentLength));
    t.buffer.reset(new unsigned char[size == 0 ? 1 : size]());
    std::memcpy(t.buffer.get(), s.head.data(), s.head.size());
    std::memcpy(t.buffer.get() + s.head.size(), s.body.data(), s.body.size());
    t.record->recvBuffer = t.buffer.get();
    t.record->headLength = static_cast<int>(s.head.size());
    t.record->contentLength = contentLength;
}

ftRequest_t* ScriptedHttp::makeRequest(const char* url, const char* method, const char* body, int bodyLength,
                                       const char* extraHeaders) {
    // The entry is made before the request can be refused, so a test sees refused requests too.
    transfers_.emplace_back();
    Transfer& t = transfers_.back();
    t.index = transfers_.size() - 1;
    t.seq = trace().lastSeq();
    t.urlNull = url == nullptr;
    t.url = url != nullptr ? url : "";
    t.method = method != nullptr ? method : "";
    t.bodyNull = body == nullptr;
    t.body = body != nullptr ? body : "";
    t.bodyLength = bodyLength;
    t.headersNull = extraHeaders == nullptr;
    t.headers = extraHeaders != nullptr ? extraHeaders : "";

    if (url == nullptr || method == nullptr) errors().add("Plugin_HTTP_MakeHttpRequest with a null url or method");
    if (queue_.empty()) {
        errors().add("Plugin_HTTP_MakeHttpRequest(" + t.method + " \"" + t.url +
                     "\") with no scripted transfer queued; refusing it");
        t.script = TransferScript::refused();
        return nullptr;
    }
    t.script = std::move(queue_.front());
    queue_.pop_front();
    if (t.script.refuse) return nullptr;

    t.storage.reset(new ftRequest_t());
    t.record = t.storage.get();
    // Otherwise the response fields wait until sendReceive ends the transfer.
    if (t.script.fieldsBeforeEnd) fill(t);
    return t.record;
}

int ScriptedHttp::sendReceive(ftRequest_t* request) {
    Transfer* t = find(request);
    if (t == nullptr) {
        errors().add("Plugin_HTTP_SendReceiveData(" + pointerText(request) + "): not a transfer of this host");
        return 0;
    }
    const std::string name = "Plugin_HTTP_SendReceiveData on transfer #" + std::to_string(t->index) + " (" + t->url + ")";
    // Tested first, so a transfer that has both ended and been freed is reported as freed.
    if (t->freed) {
        errors().add(name + " after it was freed");
        return 0;
    }
    if (t->ended) {
        errors().add(name + " after it had ended");
        return 0;
    }
    // The number of results given so far picks the next: with 0, 0, 1 the third call returns 1 and
    // ends the transfer. Past the end of the list the result is 0.
    const std::size_t step = t->results.size();
    const int result = step < t->script.results.size() ? t->script.results[step] : 0;
    t->results.push_back(result);
    t->sendSeqs.push_back(trace().lastSeq());
    // The response is filled in for -1 as well as for 1; other results leave the transfer open.
    if (result == 1 || result == -1) {
        t->ended = true;
        if (!t->script.fieldsBeforeEnd) fill(*t);
    }
    return result;
}

void ScriptedHttp::free(ftRequest_t* request) {
    if (request == nullptr) {
        errors().add("Plugin_HTTP_FreeObj(null)");
        return;
    }
    Transfer* t = find(request);
    if (t == nullptr) {
        errors().add("Plugin_HTTP_FreeObj(" + pointerText(request) + "): not a transfer of this host");
        return;
    }
    if (t->freed) {
        errors().add("Plugin_HTTP_FreeObj on transfer #" + std::to_string(t->index) + " (" + t->url +
                     "): freed twice");
        return;
    }
    t->freed = true;
    t->freeSeq = trace().lastSeq();
    // The record stays allocated so a second free is recognised, but holds junk
    // as freed memory would; the response bytes really go.
    std::memset(static_cast<void*>(t->record), 0xdd, sizeof(ftRequest_t));
    t->buffer.reset();
}

ScriptedHttp& scriptedHttp() {
    static ScriptedHttp* instance = new ScriptedHttp;  // leaked: see trace()
    return *instance;
}

}  // namespace host
