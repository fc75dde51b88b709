/*
 * Runs HTTP transfers for the plugin on one libcurl multi handle, without threads of its own.
 * makeRequest checks its arguments, configures a Transfer and queues it; the address of the record
 * inside is the handle the plugin gets. Each sendReceive on an open transfer moves all of them
 * forward through advance(), while the libcurl callbacks collect head and body in one string, and
 * finish() publishes that string in the record. The record stays valid until free() or the
 * destructor, and every makeRequest call leaves a report that outlives its transfer.
 */
#include "curl_http.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "errors.h"

namespace host {

namespace {

// A step reads what has arrived in pieces of this size: larger pieces take a
// large body in fewer frames, smaller ones keep each frame's work small.
constexpr long kReceiveBufferBytes = 64 * 1024;

CURLM* multiOf(void* p) { return static_cast<CURLM*>(p); }

bool isTokenChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating NUL of the list, hence the extra test.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!isTokenChar(*p)) return false;
    }
    return true;
}

// Folds only the text, so the prefix must be given in lower case.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// The scheme of `url` when libcurl can parse it, else why not.
bool schemeOf(const char* url, std::string& scheme, std::string& why) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        why = "out of memory";
        return false;
    }
    bool ok = false;
    const CURLUcode set = curl_url_set(parsed, CURLUPART_URL, url, 0);
    if (set != CURLUE_OK) {
#if LIBCURL_VERSION_NUM >= 0x075000
        why = std::string("unusable URL (") + curl_url_strerror(set) + ")";
#else
        why = "unusable URL (error " + std::to_string(static_cast<int>(set)) + ")";
#endif
    } else {
        char* part = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr) {
            scheme = part;
            ok = true;
        } else {
            why = "unusable URL (no scheme)";
        }
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    return ok;
}

void globalInit() {
    // curl_global_init must not run twice at once, so all clients share this flag.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

const char* stateName(CurlTransferReport::State state) {
    switch (state) {
        case CurlTransferReport::State::Refused: return "refused";
        case CurlTransferReport::State::Open: return "open";
        case CurlTransferReport::State::Completed: return "completed";
        case CurlTransferReport::State::Failed: return "failed";
    }
    return "?";
}

// libcurl holds pointers to this object and to its error, url, body and headers members, and the
// plugin holds one to record. It must therefore never move, which is why the map stores it through
// a unique_ptr.
struct CurlHttp::Transfer {
    ftRequest_t record{};
    std::size_t report = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    std::string body;
    std::string received;  // head of the current response, then its body
    std::size_t headLength = 0;
    bool inBody = false;
    bool tooLarge = false;
    std::size_t maxBytes = 0;
    bool ended = false;
    int result = 0;
    char error[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        // The easy handle goes first because it still refers to the header list. By then it must
        // be out of the multi handle: finish(), free() and ~CurlHttp() see to that.
        if (easy != nullptr) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    // Called by libcurl once per header line. Returning anything but n makes libcurl fail the
    // transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
            // A new response (after a redirect or a 1xx): only the last one counts.
            t.received.clear();
            t.headLength = 0;
            t.inBody = false;
        } else if (t.inBody) {
            return n;  // a chunked trailer: the body already follows the head
        }
        if (t.received.size() + n > t.maxBytes) {
            t.tooLarge = true;
            return 0;
        }
        t.received.append(data, n);
        t.headLength = t.received.size();
        return n;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (!t.inBody) {
            t.inBody = true;
            curl_off_t expected = -1;
            // Only a hint to avoid regrowing the string. The announced length counts bytes before
            // decoding, so the body may turn out larger; it is -1 when unknown, and a length over
            // the limit reserves nothing.
            if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK &&
                expected > 0 && static_cast<std::size_t>(expected) <= t.maxBytes - t.received.size()) {
                t.received.reserve(t.received.size() + static_cast<std::size_t>(expected));
            }
        }
        // The subtraction cannot wrap, since both callbacks keep received at or below maxBytes.
        // With a limit of 1000 and 900 bytes held, a piece of 100 fits and one of 101 fails.
        if (n > t.maxBytes - t.received.size()) {
            t.tooLarge = true;
            return 0;  // fails the transfer with a write error
        }
        t.received.append(data, n);
        return n;
    }
};

CurlHttp::CurlHttp(CurlHttpOptions options) : options_(std::move(options)) {
    globalInit();
    multi_ = curl_multi_init();
}

CurlHttp::~CurlHttp() {
    for (auto& entry : transfers_) {
        Transfer& t = *entry.second;
        // An easy handle must leave the multi handle before it is cleaned up; finish() has already
        // removed the ended ones. The multi handle itself goes last.
        if (!t.ended) curl_multi_remove_handle(multiOf(multi_), t.easy);
    }
    transfers_.clear();
    if (multi_ != nullptr) curl_multi_cleanup(multiOf(multi_));
}

// Writes to the last report, so it may only be called after makeRequest has added one. It returns
// null so that a check can refuse in a single statement; a Transfer already begun is destroyed as
// makeRequest returns.
ftRequest_t* CurlHttp::refuse(std::string why) {
    reports_.back().state = CurlTransferReport::State::Refused;
    reports_.back().error = std::move(why);
    return nullptr;
}

ftRequest_t* CurlHttp::makeRequest(const char* url, const char* method, const char* body, int bodyLength,
                                   const char* extraHeaders) {
    // Added before any check, so that refused calls are reported too.
    reports_.emplace_back();
    CurlTransferReport& report = reports_.back();
    report.url = url != nullptr ? url : "";
    report.method = method != nullptr ? method : "";

    if (multi_ == nullptr) return refuse("libcurl could not be started");
    if (url == nullptr) return refuse("null URL");
    if (!isToken(method)) return refuse("unusable method");
    // A null body is accepted as long as its length is 0.
    if (bodyLength < 0 || (body == nullptr && bodyLength != 0)) return refuse("unusable body length");
    std::string scheme;
    std::string why;
    if (!schemeOf(url, scheme, why)) return refuse(why);
    if (scheme != "http" && scheme != "https") return refuse("unsupported scheme " + scheme);

    auto t = std::make_unique<Transfer>();
    // An index, because a pointer into reports_ would dangle once the vector grows.
    t->report = reports_.size() - 1;
    t->url = url;
    t->maxBytes = options_.maxResponseBytes;
    t->easy = curl_easy_init();
    if (t->easy == nullptr) return refuse("libcurl could not make a transfer");
    CURL* e = t->easy;

    bool haveContentType = false;
    bool haveExpect = false;
    if (extraHeaders != nullptr) {
        const char* p = extraHeaders;
        while (*p != '\0') {
            // Splits at line feeds and drops one carriage return before each: "A: 1\r\nB: 2" gives
            // "A: 1" and "B: 2". The last line needs no line end, and empty lines are skipped.
            const char* end = std::strchr(p, '\n');
            std::string line = end != nullptr ? std::string(p, end) : std::string(p);
            p = end != nullptr ? end + 1 : p + std::strlen(p);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            haveContentType = haveContentType || startsWithNoCase(line, "content-type:");
            haveExpect = haveExpect || startsWithNoCase(line, "expect:");
            t->headers = curl_slist_append(t->headers, line.c_str());
        }
    }
    // A name with a colon and no value tells libcurl to leave out the header it would add itself.
    // This is done only when the caller gave none, as it would otherwise contradict the caller's
    // line.
    if (!haveContentType) t->headers = curl_slist_append(t->headers, "Content-Type:");
    if (!haveExpect) t->headers = curl_slist_append(t->headers, "Expect:");

    // Lets advance() get from a finished easy handle back to its Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The scheme check above sees only the first URL; this holds redirect targets to the same two
    // schemes.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.maxRedirects);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options_.timeoutMs);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can decode
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // Lets libcurl give up early on an announced length over the limit. The callbacks still count,
    // because the head shares the limit and a length may be missing.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxResponseBytes));
    if (!options_.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options_.userAgent.c_str());
    if (!options_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

    const std::string methodText(method);
    if (methodText == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (methodText == "HEAD") {
        // Without this libcurl would wait for a body that a HEAD response never carries.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (body != nullptr) {
            // libcurl does not copy POSTFIELDS, so the Transfer keeps its own copy after the
            // caller's buffer is gone. The size is passed explicitly because the body may contain
            // NULs.
            t->body.assign(body, static_cast<std::size_t>(bodyLength));
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
        }
        // Replaces only the method word in the request, for example with PUT; how the body is sent
        // stays as set above.
        if (methodText != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method);
    }

    if (curl_multi_add_handle(multiOf(multi_), e) != CURLM_OK) return refuse("libcurl could not queue the transfer");
    // Taken before the move. Moving the unique_ptr leaves the Transfer where it is, so the address
    // stays good.
    ftRequest_t* record = &t->record;
    transfers_.emplace(record, std::move(t));
    return record;
}

// Looks the pointer up without dereferencing it, so an unknown one ends in a recorded error and a
// null result.
CurlHttp::Transfer* CurlHttp::find(ftRequest_t* request, const char* via) {
    const auto it = transfers_.find(request);
    if (it == transfers_.end()) {
        errors().add(std::string(via) + " on " + pointerText(request) +
                     ", which is no open transfer of the curl client (never made, or freed)");
        return nullptr;
    }
    return it->second.get();
}

void CurlHttp::advance() {
    int running = 0;
    // One step for all queued transfers at once; it returns without waiting for the network. The
    // loop below then collects those that ended, successfully or not.
    curl_multi_perform(multiOf(multi_), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multiOf(multi_), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        // Copied out first, because finish() removes the easy handle and that invalidates msg.
        const int code = msg->data.result;
        if (t != nullptr && transfers_.count(&t->record) != 0) finish(*t, code);
    }
}

void CurlHttp::finish(Transfer& t, int curlCode) {
    // Removing the handle returns a kept-alive connection to the pool for later transfers.
    curl_multi_remove_handle(multiOf(multi_), t.easy);
    t.ended = true;
    // Says only whether the transfer arrived whole: a 404 with a complete body gives 1, a
    // connection lost halfway gives -1.
    t.result = curlCode == CURLE_OK ? 1 : -1;

    CurlTransferReport& report = reports_[t.report];
    report.state = t.result == 1 ? CurlTransferReport::State::Completed : CurlTransferReport::State::Failed;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &report.status);
    if (t.result == -1) {
        report.timedOut = curlCode == CURLE_OPERATION_TIMEDOUT;
        // Checked first, since libcurl itself would report only a write error when a callback
        // stops the transfer.
        if (t.tooLarge) {
            report.error = "response larger than " + std::to_string(t.maxBytes) + " bytes";
        } else {
            report.error = t.error[0] != '\0' ? t.error : curl_easy_strerror(static_cast<CURLcode>(curlCode));
        }
    }

    if (t.headLength > t.received.size()) t.headLength = t.received.size();
    // Nothing is appended once the handle is removed, so this pointer holds for the life of the
    // Transfer. With nothing received it points at the string's own NUL and is not null.
    t.record.recvBuffer = reinterpret_cast<unsigned char*>(&t.received[0]);
    t.record.headLength = static_cast<int>(t.headLength);
    // With 500 bytes received and a head of 120, the content length is 380.
    t.record.contentLength = static_cast<int>(t.received.size() - t.headLength);
    report.headLength = t.record.headLength;
    report.contentLength = t.record.contentLength;
    report.head = t.received.substr(0, t.headLength);
}

int CurlHttp::sendReceive(ftRequest_t* request) {
    Transfer* t = find(request, "Plugin_HTTP_SendReceiveData");
    if (t == nullptr) return 0;
    ++reports_[t->report].sends;
    // This step may also end other transfers. Their results wait in their Transfer, and their own
    // next call returns them without another step.
    if (!t->ended) advance();
    return t->ended ? t->result : 0;
}

void CurlHttp::free(ftRequest_t* request) {
    Transfer* t = find(request, "Plugin_HTTP_FreeObj");
    if (t == nullptr) return;
    if (!t->ended) curl_multi_remove_handle(multiOf(multi_), t->easy);  // cancels it
    // Must come before the erase, which destroys the Transfer that t points to, along with the
    // record and its buffer.
    reports_[t->report].freed = true;
    transfers_.erase(request);
}

}  // namespace host
