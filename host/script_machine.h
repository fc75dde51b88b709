// The host's script machine as the plugin sees it: functions registered by
// name, calls with positional argument frames, pushed results, and threads
// started on test-side bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "argument_text.h"
#include "value.h"
#include "velmora/functions.h"

namespace host {

enum class Getter { NumParam, String, Int, Entity, Func };
const char* getterName(Getter g);

struct ArgRead {
    unsigned seq;
    Getter getter;
    unsigned index;  // 0 for NumParam
};

// What one script function call did through the script machine.
struct CallResult {
    std::string function;
    bool found = false;              // false: no such registered name (also an error)
    std::vector<Value> pushed;       // left by the call, in push order
    std::vector<ArgRead> reads;      // every argument access, in order

    bool nothingPushed() const { return pushed.empty(); }
    // What the script receives: the value left, or undefined when none was.
    Value result() const;
    bool read(unsigned index) const;  // by any getter
    bool read(Getter getter, unsigned index) const;
    int numParamCalls() const;
    // Last sequence number of an argument read, 0 when nothing was read.
    unsigned lastReadSeq() const;
};

struct ThreadStart {
    unsigned seq;
    short id;
    bool onEntity;          // Scr_ExecEntThread rather than Scr_ExecThread
    std::int32_t entity;    // 0 unless onEntity
    std::int32_t function;
    std::vector<Value> args;
};
using ThreadBody = std::function<void(const ThreadStart&)>;

struct Registration {
    unsigned seq;
    std::string name;
    xfunction_t function;
};

class ScriptMachine {
public:
    ScriptMachine();

    // ---- test side ----
    const std::vector<Registration>& registrations() const { return registrations_; }
    std::vector<std::string> registeredNames() const;
    xfunction_t registered(const std::string& name) const;  // nullptr when not registered

    // Calls a registered script function with its arguments by position.
    // Re-entrant: thread bodies may call again.
    CallResult call(const std::string& name, std::vector<Value> args);
    // The same for a function given by its pointer, under its script name:
    // with two plugins loaded side by side, each one's functions are called
    // apart, whatever the other registered under the same names.
    CallResult call(const std::string& name, xfunction_t function, std::vector<Value> args);

    // A fresh non-zero function handle whose threads run `body`.
    std::int32_t newFunction(ThreadBody body = {});
    void setThreadBody(std::int32_t function, ThreadBody body);

    const std::vector<ThreadStart>& threads() const { return threads_; }
    std::vector<ThreadStart> threadsOf(std::int32_t function) const;
    std::vector<short> liveThreads() const;  // started and not yet freed
    // Values pushed outside any script call that no thread took.
    std::size_t strayValues() const { return frames_.front().pushed.size(); }
    std::vector<Value> takeStrayValues();
    int callDepth() const { return static_cast<int>(frames_.size()) - 1; }

    // Strict (the default): reading a missing argument, or one of another
    // kind, is a host-detected error. Lenient: the getter just yields 0 / null.
    void setStrictArguments(bool strict) { strict_ = strict; }

    // Where the texts of later calls' arguments are placed; reset() puts
    // them at offset 0 again.
    void setTextPlacement(TextPlacement placement) { placement_ = placement; }

    void reset();

    // ---- host side, behind the C functions ----
    int addFunction(const char* name, xfunction_t function);
    int numParam();
    char* getString(unsigned index);
    int getInt(unsigned index);
    int getEntity(unsigned index);
    int getFunc(unsigned index);
    void push(Value v, const char* via);
    short execThread(const char* via, bool onEntity, std::int32_t entity, std::int32_t function, unsigned count);
    void freeThread(short id);

private:
    struct Frame {
        std::string function;
        std::vector<Value> args;
        std::deque<ArgumentText> texts;  // what getString hands out, scribbled when the call ends
        std::vector<Value> pushed;
        std::vector<ArgRead> reads;
    };

    const Value* argument(const char* via, Getter getter, unsigned index, Value::Kind expected);

    std::vector<Registration> registrations_;
    std::deque<Frame> frames_;  // front: outside any script call; deque keeps references stable
    std::vector<ThreadStart> threads_;
    std::map<std::int32_t, ThreadBody> bodies_;
    std::set<unsigned short> live_;
    std::set<unsigned short> freed_;
    unsigned short nextThread_ = 1;
    std::int32_t nextFunction_ = 0x100;
    bool strict_ = true;
    TextPlacement placement_ = TextPlacement::atOffset(0);
};

ScriptMachine& script();

}  // namespace host
