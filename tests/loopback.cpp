/*
 * Gives the end-to-end tests a child web server, a small HTTP client to query it, and a bounded
 * runner for other programs. start spawns the server under python3 with pipes on its standard
 * input and output, then learns the port from the first line it prints; url, get and stat build on
 * that port. The open write end of the input pipe keeps the server alive, so stop closes it and
 * then collects the child. run captures a program's two output streams under one deadline. Both
 * paths end in reap, which kills a child that outlasts its time.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef VELMORA_LOOPBACK_SERVER
#error "VELMORA_LOOPBACK_SERVER must name tools/loopback_server.py"
#endif

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow the strings' own storage, so args must outlive the result and stay unchanged
// until the spawn. The closing null is how the spawned program's argument list is known to end.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> out;
    for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Waits for `pid` until `deadline`, then kills it; its exit status, or -1.
// `peakKiB`, when given, gets the most memory it held at once.
int reap(pid_t pid, Clock::time_point deadline, bool& killed, long* peakKiB = nullptr) {
    killed = false;
    for (;;) {
        int status = 0;
        rusage usage{};
        // Polling without blocking lets one thread watch both the child and the clock. The child
        // is asked before the deadline is checked, so one that has already exited still yields its
        // status when the deadline has passed.
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) {
            if (peakKiB != nullptr) *peakKiB = usage.ru_maxrss;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            killed = true;
            // After SIGKILL a blocking wait is short, and it keeps the dead child from staying
            // behind as a zombie. peakKiB is left untouched on this path.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

std::string findPython() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound includes dirs.size() so that a trailing colon still gives a last, empty entry: for
    // "/a:" start becomes 3, the size, and the entry is the current directory.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/python3";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

bool LoopbackServer::start(const std::vector<std::string>& extraArgs, std::string& why) {
    const std::string python = findPython();
    if (python.empty()) {
        why = "no python3 on PATH";
        return false;
    }
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. A server that inherited the
    // write end of its own input would never see that input end. The copies made by dup2 below
    // stay open across the exec.
    if (pipe2(in, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<std::string> args = {python, VELMORA_LOOPBACK_SERVER, "--exit-on-stdin-eof", "--lifetime", "300"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv = argvOf(args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. While the parent held out[1], a server that died early
    // would not show up as end of file on out[0].
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        why = std::string("cannot start ") + python + ": " + std::strerror(rc);
        close(in[1]);
        close(out[0]);
        return false;
    }
    // Recorded before the port is known, so that the stop() on the failure path below can end and
    // collect the child.
    pid_ = pid;
    stdinFd_ = in[1];

    // The first line says the port, once the server accepts connections.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the time left is computed
        // afresh.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // The number starts after the five characters of the prefix: "PORT 8123" gives 8123. Any other
    // text leaves port_ at 0, which counts as failure.
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    if (port_ <= 0) {
        why = "the loopback server did not come up (it said \"" + line + "\")";
        stop();
        return false;
    }
    return true;
}

void LoopbackServer::stop() {
    // The input must close before the wait, or the server would have no cue to end and reap would
    // use up its ten seconds. Resetting each field makes a second call harmless, as when the
    // destructor follows an explicit stop.
    if (stdinFd_ >= 0) {
        close(stdinFd_);  // the server ends when its standard input does
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        bool killed = false;
        reap(pid_, Clock::now() + std::chrono::seconds(10), killed);
        pid_ = -1;
    }
    port_ = 0;
}

std::string LoopbackServer::url(const std::string& path, const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::optional<std::string> LoopbackServer::get(const std::string& path) const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    timeval limit{10, 0};
    // The limits apply to each blocking socket call, not to the exchange as a whole.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in a = loopback(port_);
    std::optional<std::string> result;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into a failed send instead of a
        // SIGPIPE that would end the test process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string response;
            char buf[4096];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
            const std::size_t body = response.find("\r\n\r\n");
            // An HTTP/1.0 body without a length ends when the connection closes, so only n == 0
            // counts as complete; a timeout or error gives no result. The status line is not
            // examined, so an error page's body is returned too.
            if (n == 0 && body != std::string::npos) result = response.substr(body + 4);
        }
    }
    close(fd);
    return result;
}

long LoopbackServer::stat(const std::string& name) const {
    const std::optional<std::string> text = get("/stats/" + name);
    if (!text || text->empty()) return -1;
    return std::strtol(text->c_str(), nullptr, 10);
}

std::string pattern(std::size_t n) {
    static const std::string unit = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
    std::string out;
    out.reserve(n);
    while (out.size() + unit.size() <= n) out += unit;
    // Adds the part of a unit still lacking. The unit has 64 characters, so n = 130 gives two
    // whole units and then "01".
    out.append(unit, 0, n - out.size());
    return out;
}

RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free one, which getsockname then reads back. If a step fails,
    // port_ stays 0.
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
        port_ = ntohs(a.sin_port);  // bound, never listening
    }
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) close(fd_);
}

RunResult run(const std::vector<std::string>& args, std::chrono::milliseconds limit, const std::string& input) {
    RunResult result;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    std::vector<char*> argv = argvOf(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args.at(0).c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    result.started = true;

    const auto deadline = Clock::now() + limit;
    // Both pipes are drained together: reading one to its end first could leave the child blocked
    // on the other once that pipe is full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    bool killed = false;
    // The same deadline covers output and exit, so a child that closes both streams but runs on is
    // still killed at the limit.
    result.exitCode = reap(pid, deadline, killed, &result.peakKiB);
    result.timedOut = killed;
    return result;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // char may be signed, and a byte such as 0xAF would then be a negative index. As unsigned
        // it splits into 10 and 15, giving "af".
        const auto u = static_cast<unsigned char>(c);
        out += digits[u >> 4];
        out += digits[u & 15];
    }
    return out;
}

}  // namespace e2e
