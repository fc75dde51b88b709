// The host's floating-point status stays the host's: after every entry point
// and every script function, MXCSR and the x87 status and control words are
// exactly as the host left them, sticky exception flags included, whether
// the host had them clear or set; and a host that unmasked the exceptions
// takes no signal from the plugin's arithmetic.
#include <xmmintrin.h>

#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace {

// MXCSR, and the x87 status and control words.
struct Status {
    unsigned mxcsr;
    uint16_t x87Status;
    uint16_t x87Control;
};

Status currentStatus() {
    Status s;
    s.mxcsr = _mm_getcsr();
    __asm__ volatile("fnstsw %0" : "=m"(s.x87Status));
    __asm__ volatile("fnstcw %0" : "=m"(s.x87Control));
    return s;
}

std::string describe(const Status& s) {
    char text[64];
    std::snprintf(text, sizeof text, "MXCSR 0x%04X, x87 status 0x%04X, control 0x%04X", s.mxcsr, s.x87Status,
                  s.x87Control);
    return text;
}

// What the host leaves set before it calls into the plugin.
struct HostStatus {
    const char* name;
    unsigned mxcsr;
    uint16_t x87Control;
    uint16_t x87Flags;  // the six sticky exception flags of the status word
};

void PrintTo(const HostStatus& s, std::ostream* out) { *out << s.name; }

const HostStatus kHostStatus[] = {
    {"FlagsClear", 0x1F80, 0x037F, 0x00},
    // Invalid, denormal, divide by zero, overflow, underflow and precision.
    {"FlagsSet", 0x1FBF, 0x037F, 0x3F},
    // Every exception unmasked in both units; the flags must then be clear.
    {"ExceptionsUnmasked", 0x0000, 0x0340, 0x00},
};

void setHostStatus(const HostStatus& s) {
    struct {
        uint32_t control, status, rest[5];  // fnstenv's 28 bytes in 32-bit protected mode
    } environment;
    __asm__ volatile("fnstenv %0" : "=m"(environment));
    environment.control = (environment.control & 0xFFFF0000u) | s.x87Control;
    environment.status = (environment.status & 0xFFFFC700u) | s.x87Flags;  // keeps the stack top
    __asm__ volatile("fldenv %0" : : "m"(environment));
    _mm_setcsr(s.mxcsr);
}

sigjmp_buf trapped;
void onFloatingPointSignal(int) { siglongjmp(trapped, 1); }

class FloatingPointStatus : public PluginHostTest, public ::testing::WithParamInterface<HostStatus> {
protected:
    struct Step {
        std::string name;
        std::function<void()> run;
    };
    struct Seen {
        std::string before;
        std::string after;
    };

    void add(std::string name, std::function<void()> run) { steps_.push_back({std::move(name), std::move(run)}); }

    Value read(const char* reader, const Value& handle, const std::string& path) {
        return call(reader, {handle, Value::text(path)}).result();
    }

    // Runs every step under the host's status, each from a fresh setting of
    // it, and compares the status after the step with the one before. The
    // test's own checks run between steps, under the test's environment.
    void runSteps() {
        struct sigaction onSignal = {};
        onSignal.sa_handler = onFloatingPointSignal;
        struct sigaction previous;
        sigaction(SIGFPE, &onSignal, &previous);
        std::fenv_t tests;
        std::fegetenv(&tests);
        for (next_ = 0; next_ < steps_.size(); ++next_) {
            if (sigsetjmp(trapped, 1) != 0) {
                std::fesetenv(&tests);
                ADD_FAILURE() << steps_[next_].name << ": the plugin raised an exception the host unmasked (SIGFPE)";
                break;
            }
            setHostStatus(GetParam());
            const Status before = currentStatus();
            steps_[next_].run();
            const Status after = currentStatus();
            std::fesetenv(&tests);
            EXPECT_EQ(describe(after), describe(before)) << steps_[next_].name;
        }
        sigaction(SIGFPE, &previous, nullptr);
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;  // a member, not a local: it must survive the jump back from the signal
};

// Floats of every sort the reader meets: short and long decimals, ties,
// double and float subnormals, the ends of both ranges, more than 19 digits.
const char kFloats[] =
    "[0.1, -2.5, 0.30000000000000004, 1e-40, -1e-40, 4.9406564584124654e-324, 2.2250738585072011e-308, "
    "1.7976931348623157e308, 1e39, -1e39, 3.4028235677973366163753939545814256844e38, 1.4012984643248170709e-45, "
    "7.0064923216240853546e-46, 1.000000059604644775390625, 123456789012345678901234567890e-10, "
    "9007199254740993.0, 0e999, 1e-999, -0.0]";
constexpr int kFloatCount = 19;

const char* const kFailingBodies[] = {
    "[0.1, 1e-40, 2.5e-310, 1e400]",  // "Range error" after floats
    "[2.5e-310, 0.7, 18446744073709551616]",
    "[0.1, 1e-45,",
    "[1e-40, 0.5e1, nan]",
};

TEST_P(FloatingPointStatus, IsTheHostsAfterEveryCall) {
    add("OnInfoRequest", [this] {
        pluginInfo_t info{};
        infoRequest(&info);
    });
    add("OnInit", [this] { init(); });

    const std::string body = std::string("{\"f\":") + kFloats +
                             ",\"i\":[0, -1, 4294967297, 9223372036854775807, 9223372036854775808],"
                             "\"s\":[\"0.1\", \"1e-40\", \"-1e-50\", \"1e39\", \"3.4028235677973366e38\", "
                             "\"7.0064923216240862e-46\", \"-16777219\", \"2147483648\", \"abc\", \"\"],"
                             "\"w\":[true, false, null, {}, []], \"o\":{\"k\":1}}";
    const std::int32_t kept = newCallback();
    add("httpGetJson", [=] {
        http.queue(TransferScript::respond(body));
        call("httpGetJson", {Value::text("http://floats.test/"), Value::function(kept)});
    });
    add("OnFrame completing a body that parses", [this] { frame(); });
    Value handle = Value::integer(1);

    std::vector<std::string> paths = {"", "o", "o.k", "f.size", "missing", "f.99", "w.3.x", "i.0.x"};
    for (int i = 0; i < kFloatCount; ++i) paths.push_back("f." + std::to_string(i));
    for (int i = 0; i < 5; ++i) paths.push_back("i." + std::to_string(i));
    for (int i = 0; i < 10; ++i) paths.push_back("s." + std::to_string(i));
    for (int i = 0; i < 5; ++i) paths.push_back("w." + std::to_string(i));
    for (const char* reader : {"jsonGetInt", "jsonGetFloat", "jsonGetString"}) {
        for (const std::string& path : paths) {
            add(std::string(reader) + " \"" + path + '"', [=, &handle] { read(reader, handle, path); });
        }
    }
    for (const char* path : {"f.0", "f.3", "s.1", "new.member", "f.99", "f.size", "o"}) {
        add(std::string("jsonSetInt \"") + path + '"',
            [=, &handle] { call("jsonSetInt", {handle, Value::text(path), Value::integer(-7)}); });
        add(std::string("jsonSetString \"") + path + '"',
            [=, &handle] { call("jsonSetString", {handle, Value::text(path), Value::text("1e-40")}); });
    }
    add("jsonReleaseObject", [&] { call("jsonReleaseObject", {handle}); });
    add("jsonReleaseObject of no document", [&] { call("jsonReleaseObject", {handle}); });

    for (const char* failing : kFailingBodies) {
        add(std::string("OnFrame completing ") + failing, [=] {
            http.queue(TransferScript::respond(failing));
            call("httpGetJson", {Value::text("http://fails.test/"), Value::function(kept)});
            frame();
        });
    }
    // A callback that reads the floats while the frame runs.
    const std::int32_t reads = newCallback([this](const ThreadStart& start) {
        for (int i = 0; i < kFloatCount; ++i) read("jsonGetFloat", start.args.at(0), std::to_string(i));
        call("jsonReleaseObject", {start.args.at(0)});
    });
    add("OnFrame whose callback reads floats", [=] {
        http.queue(TransferScript::respond(kFloats));
        call("httpPostJson", {Value::text("http://post.test/"), Value::text("[0.1]"), Value::function(reads)});
        frame();
    });
    add("httpGet and OnFrame", [=] {
        http.queue(TransferScript::respond("1e-40"));
        call("httpGet", {Value::text("http://text.test/"), Value::function(kept)});
        frame();
    });
    add("httpGetJson refused", [=] {
        http.queue(TransferScript::refused());
        call("httpGetJson", {Value::text("http://refused.test/"), Value::function(kept)});
    });
    add("OnExitLevel with a request open", [=] {
        http.queue(TransferScript::pending());
        call("httpGetJson", {Value::text("http://pending.test/"), Value::function(kept)});
        exitLevel();
    });

    runSteps();
    // The steps did what they say: the body parsed, the failing ones did not.
    const std::vector<Value> handles = callbackArgs(kept);
    ASSERT_GE(handles.size(), 1u + std::size(kFailingBodies));
    EXPECT_EQ(handles[0], Value::integer(1));
    for (std::size_t i = 1; i <= std::size(kFailingBodies); ++i) EXPECT_EQ(handles[i], Value::integer(0));
}

INSTANTIATE_TEST_SUITE_P(Host, FloatingPointStatus, ::testing::ValuesIn(kHostStatus),
                         [](const ::testing::TestParamInfo<HostStatus>& info) { return std::string(info.param.name); });

}  // namespace
