// Asynchronous HTTP requests run on the host's HTTP client, advanced once
// per server frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora/structs.h"

class AsyncHttp {
public:
    // Receives the body (the transfer's bytes, valid only during the call) and
    // its length, at least 1. Must not throw: it runs in the middle of a pass.
    using Completion = std::function<void(const char* body, int32_t length)>;

    // A request of the list, with its transfer beside it: a pass reads the
    // transfers in list order and touches a request only once it has ended.
    struct Listed {
        std::unique_ptr<AsyncHttp> request;
        ftRequest_t* transfer = nullptr;  // request->transfer
    };

    // Asks the host for the transfer at once: "GET" or "POST" exactly, any
    // other method gets none and ends on the first pass.
    AsyncHttp(std::string_view url, std::string_view method, Completion completion, std::string_view body);
    ~AsyncHttp();
    AsyncHttp(const AsyncHttp&) = delete;
    AsyncHttp& operator=(const AsyncHttp&) = delete;

    // Creates a request and appends it to openRequests. Callers keep nothing.
    static void start(std::string_view url, std::string_view method, Completion completion, std::string_view body);

    // One pass over the open requests; completions (and the script callbacks
    // they start) run inside it and may start or drop requests.
    static void updateRequests();
    // Drops every open request without completing any.
    static void dropAll();

    // This thread's open requests, oldest first.
    static std::vector<Listed>& openRequests();

    bool done = false;
    const Completion completion;
    ftRequest_t* transfer = nullptr;

private:
    // Marks the request ended, once the host's client has ended its transfer
    // or at once when it has none, and hands over the body if there is one.
    void finish();
};
