// What the end-to-end tests need around the plugin: the loopback web server
// (tools/loopback_server.py) as a child process, a plain socket client to
// steer and question it, and a way to run a program with every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// python3 on PATH, or empty.
std::string findPython();

class LoopbackServer {
public:
    LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { stop(); }

    // Starts the server on a free port; false (and why) when it did not come up.
    bool start(const std::vector<std::string>& extraArgs, std::string& why);
    // Ends it and waits for it, bounded; also done by the destructor.
    void stop();

    int port() const { return port_; }
    std::string url(const std::string& path, const char* scheme = "http") const;

    // GET over a plain socket, the body when the server answered in time.
    std::optional<std::string> get(const std::string& path) const;
    // A counter of /stats, -1 when unreadable.
    long stat(const std::string& name) const;

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

// The bytes of /big?bytes=n.
std::string pattern(std::size_t n);

// A loopback port on which nothing listens, held for the object's lifetime so
// that nothing else can take it: connecting to it is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct RunResult {
    bool started = false;
    bool timedOut = false;  // killed at the limit
    int exitCode = -1;      // -1 unless it exited
    long peakKiB = -1;      // its peak resident memory, once it exited
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with stdin from the file `input`, killing it past `limit`.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
              const std::string& input = "/dev/null");

std::string hex(const std::string& bytes);

}  // namespace e2e
