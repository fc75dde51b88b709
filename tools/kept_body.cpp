/*
 * Hands each call on to the wrapped client and keeps a pointer to the record whose receive last
 * returned non-zero.
 */
#include "kept_body.h"

namespace tool {

ftRequest_t* KeptBody::makeRequest(const char* url, const char* method, const char* body, int bodyLength,
                                   const char* extraHeaders) {
    return client_.makeRequest(url, method, body, bodyLength, extraHeaders);
}

int KeptBody::sendReceive(ftRequest_t* request) {
    const int result = client_.sendReceive(request);
    // Zero leaves the earlier record in place.
    if (result != 0) ended_ = request;
    return result;
}

void KeptBody::free(ftRequest_t* request) {
    // Forgotten before the free, so the pointer never dangles.
    if (request == ended_) ended_ = nullptr;
    client_.free(request);
}

const char* KeptBody::body() const {
    if (ended_ == nullptr || ended_->recvBuffer == nullptr) return nullptr;
    // The buffer starts with the head; the body follows it.
    return reinterpret_cast<const char*>(ended_->recvBuffer) + ended_->headLength;
}

std::size_t KeptBody::length() const {
    // A negative length counts as 0.
    return ended_ == nullptr || ended_->contentLength < 0 ? 0 : static_cast<std::size_t>(ended_->contentLength);
}

}  // namespace tool
