#include "script_machine.h"

#include <algorithm>
#include <exception>
#include <string>

#include "errors.h"
#include "trace.h"

namespace host {

const char* getterName(Getter g) {
    switch (g) {
        case Getter::NumParam: return "Plugin_Scr_GetNumParam";
        case Getter::String: return "Plugin_Scr_GetString";
        case Getter::Int: return "Plugin_Scr_GetInt";
        case Getter::Entity: return "Plugin_Scr_GetEntity";
        case Getter::Func: return "Scr_GetFunc";
    }
    return "?";
}

Value CallResult::result() const { return pushed.empty() ? Value::undefined() : pushed.back(); }

// Skips NumParam reads: they are stored with index 0 and would otherwise look like a read of
// argument 0.
bool CallResult::read(unsigned index) const {
    return std::any_of(reads.begin(), reads.end(),
                       [&](const ArgRead& r) { return r.getter != Getter::NumParam && r.index == index; });
}

bool CallResult::read(Getter getter, unsigned index) const {
    return std::any_of(reads.begin(), reads.end(),
                       [&](const ArgRead& r) { return r.getter == getter && r.index == index; });
}

int CallResult::numParamCalls() const {
    return static_cast<int>(
        std::count_if(reads.begin(), reads.end(), [](const ArgRead& r) { return r.getter == Getter::NumParam; }));
}

unsigned CallResult::lastReadSeq() const { return reads.empty() ? 0 : reads.back().seq; }

ScriptMachine::ScriptMachine() { reset(); }

// Must not run while call() is active, since call() still holds a reference to its frame. The
// bottom frame is put back at once because the other methods use front() and back() unchecked.
void ScriptMachine::reset() {
    registrations_.clear();
    frames_.clear();
    frames_.emplace_back();
    frames_.front().function = "(outside any script call)";
    threads_.clear();
    bodies_.clear();
    live_.clear();
    freed_.clear();
    nextThread_ = 1;
    nextFunction_ = 0x100;
    strict_ = true;
    placement_ = TextPlacement::atOffset(0);
}

std::vector<std::string> ScriptMachine::registeredNames() const {
    std::vector<std::string> out;
    for (const Registration& r : registrations_) out.push_back(r.name);
    return out;
}

// The first match wins when a name was registered twice.
xfunction_t ScriptMachine::registered(const std::string& name) const {
    for (const Registration& r : registrations_) {
        if (r.name == name) return r.function;
    }
    return nullptr;
}

CallResult ScriptMachine::call(const std::string& name, std::vector<Value> args) {
    const xfunction_t function = registered(name);
    if (function == nullptr) {
        errors().add("script called \"" + name + "\", which the plugin never registered");
        CallResult result;
        result.function = name;
        return result;
    }
    return call(name, function, std::move(args));
}

CallResult ScriptMachine::call(const std::string& name, xfunction_t function, std::vector<Value> args) {
    CallResult result;
    result.function = name;
    result.found = true;

    frames_.emplace_back();
    Frame& frame = frames_.back();
    frame.function = name;
    frame.args = std::move(args);
    for (const Value& v : frame.args) frame.texts.emplace_back(v.bytes(), placement_);

    function();

    result.pushed = std::move(frame.pushed);
    result.reads = std::move(frame.reads);
    // The host's texts die with the call; a plugin that kept a pointer reads junk.
    for (ArgumentText& t : frame.texts) t.scribble();
    frames_.pop_back();

    if (result.pushed.size() > 1) {
        errors().add("script function \"" + name + "\" left " + std::to_string(result.pushed.size()) +
                     " values; a script function leaves at most one");
    }
    return result;
}

std::int32_t ScriptMachine::newFunction(ThreadBody body) {
    // Handles run upward from 0x100: the first is 256, the next 257. Without a body no entry is
    // made, and a thread on the handle is recorded but runs nothing.
    const std::int32_t handle = nextFunction_++;
    if (body) bodies_[handle] = std::move(body);
    return handle;
}

// Takes effect from the next thread start, since execThread runs a copy of the body.
void ScriptMachine::setThreadBody(std::int32_t function, ThreadBody body) { bodies_[function] = std::move(body); }

std::vector<ThreadStart> ScriptMachine::threadsOf(std::int32_t function) const {
    std::vector<ThreadStart> out;
    for (const ThreadStart& t : threads_) {
        if (t.function == function) out.push_back(t);
    }
    return out;
}

std::vector<Value> ScriptMachine::takeStrayValues() {
    std::vector<Value> out;
    out.swap(frames_.front().pushed);
    return out;
}

std::vector<short> ScriptMachine::liveThreads() const {
    std::vector<short> out;
    for (unsigned short id : live_) out.push_back(static_cast<short>(id));
    return out;
}

int ScriptMachine::addFunction(const char* name, xfunction_t function) {
    const std::string text = name != nullptr ? name : "";
    const unsigned seq = trace().record("Plugin_ScrAddFunction", text);
    if (name == nullptr || function == nullptr) {
        errors().add("Plugin_ScrAddFunction with a null name or function");
        return 0;
    }
    registrations_.push_back(Registration{seq, text, function});
    return 1;
}

// Shared by the typed getters: returns the argument when it exists and has the expected kind, else
// null, which they turn into 0 or a null pointer. The result points into the frame's args and is
// good until the call ends.
const Value* ScriptMachine::argument(const char* via, Getter getter, unsigned index, Value::Kind expected) {
    const unsigned seq = trace().record(via, std::to_string(index));
    Frame& frame = frames_.back();
    // Noted before the checks, so a failed read also shows up in CallResult::reads.
    frame.reads.push_back(ArgRead{seq, getter, index});
    // A depth of 1 means the bottom frame. This error is reported even in lenient mode.
    if (frames_.size() == 1) {
        errors().add(std::string(via) + "(" + std::to_string(index) + ") outside any script call");
        return nullptr;
    }
    if (index >= frame.args.size()) {
        if (strict_) {
            errors().add(std::string(via) + "(" + std::to_string(index) + ") in \"" + frame.function + "\", which has " +
                         std::to_string(frame.args.size()) + " arguments");
        }
        return nullptr;
    }
    const Value& v = frame.args[index];
    // A null text counts as a text, so getString can return null for it without an error.
    const bool fits = v.kind() == expected || (expected == Value::Kind::Text && v.is(Value::Kind::NullText));
    if (!fits) {
        if (strict_) {
            errors().add(std::string(via) + "(" + std::to_string(index) + ") in \"" + frame.function +
                         "\" on an argument of kind " + kindName(v.kind()));
        }
        return nullptr;
    }
    return &v;
}

int ScriptMachine::numParam() {
    const unsigned seq = trace().record("Plugin_Scr_GetNumParam");
    Frame& frame = frames_.back();
    frame.reads.push_back(ArgRead{seq, Getter::NumParam, 0});
    if (frames_.size() == 1) errors().add("Plugin_Scr_GetNumParam outside any script call");
    return static_cast<int>(frame.args.size());
}

char* ScriptMachine::getString(unsigned index) {
    const Value* v = argument("Plugin_Scr_GetString", Getter::String, index, Value::Kind::Text);
    if (v == nullptr || v->is(Value::Kind::NullText)) return nullptr;
    // argument() has checked the index against args, and texts has the same length.
    return frames_.back().texts[index].data();
}

int ScriptMachine::getInt(unsigned index) {
    const Value* v = argument("Plugin_Scr_GetInt", Getter::Int, index, Value::Kind::Int);
    return v != nullptr ? v->number() : 0;
}

int ScriptMachine::getEntity(unsigned index) {
    const Value* v = argument("Plugin_Scr_GetEntity", Getter::Entity, index, Value::Kind::Entity);
    return v != nullptr ? v->number() : 0;
}

int ScriptMachine::getFunc(unsigned index) {
    const Value* v = argument("Scr_GetFunc", Getter::Func, index, Value::Kind::Function);
    return v != nullptr ? v->number() : 0;
}

void ScriptMachine::push(Value v, const char* via) {
    trace().record(via, describe(v));
    frames_.back().pushed.push_back(std::move(v));
}

// Starts a thread with the last count values pushed on the current frame: with a, b, c pushed and
// a count of 2, it gets b and c, and a stays. The body runs to its end here, before the caller
// learns the id.
short ScriptMachine::execThread(const char* via, bool onEntity, std::int32_t entity, std::int32_t function,
                                unsigned count) {
    const unsigned seq = trace().record(via, (onEntity ? "entity " + std::to_string(entity) + ", " : std::string()) +
                                                 "function " + std::to_string(function) + ", " +
                                                 std::to_string(count) + " values");
    std::vector<Value>& pushed = frames_.back().pushed;
    if (count > pushed.size()) {
        errors().add(std::string(via) + " asked for " + std::to_string(count) + " values, but only " +
                     std::to_string(pushed.size()) + " were pushed");
        // Lowered to what is there, since pushed.end() - count would otherwise point before the
        // start.
        count = static_cast<unsigned>(pushed.size());
    }
    ThreadStart start{seq, 0, onEntity, entity, function, {}};
    start.args.assign(pushed.end() - count, pushed.end());
    pushed.resize(pushed.size() - count);

    while (nextThread_ == 0 || live_.count(nextThread_) != 0) ++nextThread_;
    // The loop above has skipped 0 and the live ids. The counter wraps from 65535 to 0, so ids of
    // freed threads come round again.
    const unsigned short id = nextThread_++;
    live_.insert(id);
    // A reused id no longer counts as freed, so its next free is again a first one.
    freed_.erase(id);
    // Ids above 32767 turn negative here: 40000 becomes -25536, and freeThread casts it back to
    // 40000.
    start.id = static_cast<short>(id);
    // Stored before the body runs, so the body can already find the thread in threads(). The body
    // gets the local start, because a nested start may reallocate threads_.
    threads_.push_back(start);

    auto body = bodies_.find(function);
    if (body != bodies_.end()) {
        const ThreadBody run = body->second;  // a body may replace itself while running
        // An exception must not travel on through the plugin function that started the thread, so
        // it ends here as an error.
        try {
            run(start);
        } catch (const std::exception& e) {
            errors().add(std::string("thread body of function ") + std::to_string(function) + " threw: " + e.what());
        } catch (...) {
            errors().add(std::string("thread body of function ") + std::to_string(function) + " threw");
        }
    }
    return start.id;
}

void ScriptMachine::freeThread(short id) {
    trace().record("Scr_FreeThread", std::to_string(id));
    const auto key = static_cast<unsigned short>(id);
    // An id moves from live_ to freed_ at its first free, which is how a second free is told from
    // an id that was never given out.
    if (live_.erase(key) != 0) {
        freed_.insert(key);
    } else if (freed_.count(key) != 0) {
        errors().add("Scr_FreeThread(" + std::to_string(id) + "): thread id freed twice");
    } else {
        errors().add("Scr_FreeThread(" + std::to_string(id) + "): no thread has this id");
    }
}

ScriptMachine& script() {
    static ScriptMachine* instance = new ScriptMachine;  // leaked: see trace()
    return *instance;
}

}  // namespace host

using host::script;
using host::Value;

namespace {
void pushText(const char* text, const char* via) {
    if (text == nullptr) {
        host::errors().add(std::string(via) + " with a null text");
        // An empty text is pushed all the same, so the number of values still matches what a
        // following Scr_ExecThread asks for.
        script().push(Value::text(""), via);
        return;
    }
    script().push(Value::text(text), via);
}
}  // namespace

extern "C" {

int Plugin_ScrAddFunction(const char* name, xfunction_t function) { return script().addFunction(name, function); }
int Plugin_Scr_GetNumParam() { return script().numParam(); }
char* Plugin_Scr_GetString(unsigned int index) { return script().getString(index); }
int Plugin_Scr_GetInt(unsigned int index) { return script().getInt(index); }
int Plugin_Scr_GetEntity(unsigned int index) { return script().getEntity(index); }
int Scr_GetFunc(unsigned int index) { return script().getFunc(index); }

void Plugin_Scr_AddInt(int value) { script().push(Value::integer(value), "Plugin_Scr_AddInt"); }
void Plugin_Scr_AddFloat(float value) { script().push(Value::real(value), "Plugin_Scr_AddFloat"); }
void Plugin_Scr_AddUndefined() { script().push(Value::undefined(), "Plugin_Scr_AddUndefined"); }

void Plugin_Scr_AddString(const char* text) { pushText(text, "Plugin_Scr_AddString"); }
void Scr_AddString(const char* text) { pushText(text, "Scr_AddString"); }

short Scr_ExecThread(int function, unsigned int paramCount) {
    return script().execThread("Scr_ExecThread", false, 0, function, paramCount);
}

short Scr_ExecEntThread(int entity, int function, unsigned int paramCount) {
    return script().execThread("Scr_ExecEntThread", true, entity, function, paramCount);
}

void Scr_FreeThread(short threadId) { script().freeThread(threadId); }

}  // extern "C"
