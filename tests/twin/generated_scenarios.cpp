/*
 * Builds lists of named scenarios, each a closure that drives a Session through the script
 * functions: parse a body, read many paths, write, release, run frames or end a level. The parsed
 * bodies, the targets and the plans are made while a list is built and copied into its closures,
 * which run after the builder has returned. Writes are followed at once by reads near them, so a
 * wrong value shows close to the call that caused it. The frame scenarios alone make requests, and
 * their callbacks start others, run frames or end the level from inside a frame.
 */
#include "generated_scenarios.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "colliding_keys.h"
#include "document_paths.h"
#include "json/limits.h"

namespace twin {
namespace {

using host::Value;

// An empty path takes no dot, so below("", "a") is "a". An empty segment after a path leaves a
// trailing dot: below("o", "") is "o.", which is also how documentPaths writes the member of o
// whose key is empty.
std::string below(const std::string& path, const std::string& segment) {
    return path.empty() ? segment : path + "." + segment;
}

// Paths of the document, then paths that lie below each of them.
std::vector<std::string> pathsAndBelow(const std::string& body, const std::vector<std::string>& extra) {
    // These come from the body as it was before any write, so reads of them also cover what a
    // write replaced. Paths that a write may have made come from extra alone: "o.new" adds itself,
    // "o.new.", "o.new.x", "o.new.0" and "o.new.size".
    std::vector<std::string> paths = documentPaths(body);
    for (const std::string& path : extra) {
        paths.push_back(path);
        for (const char* segment : {"", "x", "0", "size"}) paths.push_back(below(path, segment));
    }
    return paths;
}

}  // namespace

std::vector<NamedScenario> pathScenarios() {
    const std::string longKey(300, 'k');
    const std::string longDigits = std::string(300, '0') + "1";
    std::string numbered = "[";
    // Indexes 0 to 25 hold 0, 3 and so on up to 75, so of the segments below "25" is the last
    // element and "26" the first past the end.
    for (int i = 0; i < 25; ++i) numbered += std::to_string(i * 3) + ",";
    numbered += "75]";
    // The keys of o repeat odd spellings of an index or the query: "01", "1", "+1", "-0", "size".
    // The same segments tried under list or big meet an array instead, so both readings of one
    // text are covered. The key "a.b" holds the separator itself.
    const std::string object =
        R"({"list":[10,20,30],"o":{"size":7,"01":"k01","1":"k1","":"empty","+1":"plus","-0":"neg0","a.b":"dotted",)"
        R"("2147483648":"big"},"":{"a":1,"":2},"e":[],"n":[[1,2],[3,[4,"x"]]],"s":"text","size":5,"big":)" +
        numbered + ",\"" + longKey + "\":9,\"" + longDigits + "\":8}";
    const std::vector<std::string> segments = {"0", "1", "2", "3", "9", "25", "26", "01", "001", "+1", "+0", "-0", "-1",
                                               " 1", "1 ", "\t1", "size", "SIZE", "Size", "size ", "", "a", "x",
                                               "2147483647", "2147483648", "4294967296", "-2147483648",
                                               "-2147483649", "99999999999", "1e1", "0x1", "\xff", "\xc3\xa9", "1\xff",
                                               longKey, longDigits};
    // A body and the paths in it under which each segment is tried. A prefix may name a scalar,
    // such as "s", so that segments below a value without children are read too.
    struct Document {
        std::string body;
        std::vector<std::string> prefixes;
    };
    const std::vector<Document> documents = {
        {object, {"", "list", "o", "n", "n.1", "n.1.1", "e", "s", "big", "size", ""}},
        {R"([1,[2,3],{"a":[4]},"five",null])", {"", "1", "2", "2.a", "3", "4"}},
        {R"("scalar")", {""}},
        {"42", {""}},
        {"[]", {""}},
        {"{}", {""}},
    };
    std::vector<NamedScenario> scenarios;
    for (const Document& d : documents) {
        std::vector<std::string> paths;
        for (const std::string& prefix : d.prefixes) {
            for (const std::string& segment : segments) {
                paths.push_back(below(prefix, segment));
                // Each segment gives five paths, itself and four below it, so the 36 segments make
                // 180 for a prefix. A segment wrongly taken for a key or an index then also shows
                // in what is reached through it.
                for (const char* next : {"", "size", "0", "a"}) paths.push_back(below(below(prefix, segment), next));
            }
        }
        // Long paths: many segments, many empty ones, a long chain of indexes.
        std::string chain = "n";
        // In the first body this resolves for three steps, to [3,[4,"x"]], to [4,"x"] and to "x";
        // the other 1997 steps lie below a string. The other bodies have no n to start from.
        for (int i = 0; i < 2000; ++i) chain += ".1";
        std::string keys;
        // The last dot leaves an empty segment after the 5000 keys. The path of 20000 dots further
        // down is 20001 empty segments, and the one of 70000 bytes is a single segment.
        for (int i = 0; i < 5000; ++i) keys += "a.";
        paths.push_back(chain);
        paths.push_back(keys);
        paths.push_back(std::string(20000, '.'));
        paths.push_back(std::string(70000, 'x'));
        scenarios.push_back({"paths of every kind of segment on " + quoted(d.body, 60), [d, paths](Session& s) {
                                 const std::int32_t handle = s.parse(d.body);
                                 s.readAll(handle, paths);
                                 // A null text is not an empty path, and the strings given to
                                 // readAll cannot hold one, so each reader is called directly.
                                 for (const char* reader : {"jsonGetInt", "jsonGetFloat", "jsonGetString"}) {
                                     s.call(reader, {Value::integer(handle), Value::nullText()});
                                 }
                             }});
    }
    return scenarios;
}

std::vector<NamedScenario> writeScenarios() {
    const std::string body =
        R"({"n":5,"s":"text","f":2.5,"o":{"a":1,"b":{"c":[1,2,3]}},"list":[1,2,3],"e":[],"nothing":null,)"
        R"("flag":true,"u":9223372036854775808,"size":3,"long":"a string too long to be kept inline"})";
    // Values of each kind, places below them, and places that do not exist. With three elements in
    // list and in o.b.c, index 3 is the first past the end; "-1", "01" and "+1" are the odd
    // spellings of an index, and the empty target is the root. A container stands before the
    // targets inside it, which matters where all are written in turn.
    const std::vector<std::string> targets = {"n", "s", "f", "o", "o.a", "o.b", "o.b.c", "o.b.c.1", "o.b.c.3",
                                              "o.b.c.size", "list", "list.0", "list.2", "list.3", "list.-1",
                                              "list.size", "list.01", "list.+1", "e", "e.0", "nothing",
                                              "nothing.a", "nothing.a.b", "flag", "flag.x", "s.x", "u", "missing",
                                              "missing.deep.er", "", "size", "o.new", "long"};
    const std::vector<std::int32_t> ints = {0, -1, INT_MIN, INT_MAX, 7};
    // The length of 7 keeps the NUL and the bytes after it, which a plain literal would lose. 1e39
    // is past the largest float but well within a double.
    const std::vector<std::string> texts = {"", "7", "2.5", std::string(120, 'w'), std::string("nul\0cut", 7),
                                            "\xff\xfe", "1e39", "short"};
    std::vector<NamedScenario> scenarios;
    for (const std::string& target : targets) {
        const std::vector<std::string> paths = pathsAndBelow(body, {target});
        scenarios.push_back({"jsonSetInt on " + quoted(target) + ", then every path", [=](Session& s) {
                                 const std::int32_t handle = s.parse(body);
                                 // The values go over one another in the same document, so only
                                 // the first write meets what the body held there. The read after
                                 // each one sees that value before the next can hide it.
                                 for (std::int32_t v : ints) {
                                     s.call("jsonSetInt", {Value::integer(handle), Value::text(target), Value::integer(v)});
                                     s.readAll(handle, {target});
                                 }
                                 s.readAll(handle, paths);
                             }});
        scenarios.push_back({"jsonSetString on " + quoted(target) + ", then every path", [=](Session& s) {
                                 const std::int32_t handle = s.parse(body);
                                 for (const std::string& v : texts) {
                                     s.call("jsonSetString", {Value::integer(handle), Value::text(target), Value::text(v)});
                                     s.readAll(handle, {target});
                                 }
                                 s.readAll(handle, paths);
                             }});
    }
    // Every target written in turn in one document: each write sees the
    // ones before it.
    scenarios.push_back({"every target written in turn", [=](Session& s) {
                             const std::int32_t handle = s.parse(body);
                             std::size_t i = 0;
                             for (const std::string& target : targets) {
                                 // The test sees i before the increment and the values see it
                                 // after: "n", at 0, gets texts[1], which is "7", and "s", at 1,
                                 // gets the integer 2. Writing "o" before "o.a" makes the later
                                 // write work on whatever the first one left.
                                 if (i++ % 2) {
                                     s.call("jsonSetInt", {Value::integer(handle), Value::text(target), Value::integer(int(i))});
                                 } else {
                                     s.call("jsonSetString", {Value::integer(handle), Value::text(target), Value::text(texts[i % texts.size()])});
                                 }
                                 s.readAll(handle, {target});
                             }
                             s.readAll(handle, pathsAndBelow(body, targets));
                         }});
    // Keys added to objects small and large, ordinary and sharing both
    // hashes, past the size where an object is indexed and its room doubles.
    std::string wide = "{";
    for (int i = 0; i < 40; ++i) wide += "\"w" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    wide += "\"last\":0}";
    // One key for each turn of the loop below, which indexes this list up to 47; the two counts
    // must change together.
    const std::vector<std::string> colliding = colliding::keysOfOneHash(48);
    // The starts are one member, none, 41 members, and a root that is no object at all.
    for (const std::string& start : {std::string(R"({"a":1})"), std::string("{}"), wide, std::string("null")}) {
        for (bool collide : {false, true}) {
            scenarios.push_back({std::string("keys added to ") + quoted(start, 40) + (collide ? ", sharing both hashes" : ""),
                                 [=](Session& s) {
                                     const std::int32_t handle = s.parse(start);
                                     std::vector<std::string> added;
                                     for (int i = 0; i < 48; ++i) {
                                         const std::string key = collide ? colliding[i] : "k" + std::to_string(i);
                                         // Two entries a turn, so added[2 * i] is the top-level
                                         // key of turn i; the rewrite further down depends on
                                         // that. The nested key is listed every turn but written
                                         // only every third, so the reads also look for keys that
                                         // were not added.
                                         added.push_back(key);
                                         added.push_back(below("nested", key));
                                         s.call("jsonSetInt", {Value::integer(handle), Value::text(key), Value::integer(i)});
                                         if (i % 3 == 0) {
                                             s.call("jsonSetString", {Value::integer(handle), Value::text(below("nested", key)),
                                                                      Value::text("v" + std::to_string(i))});
                                         }
                                         // Reads after turns 7, 15 and so on to 47, with 16 paths
                                         // the first time and 96 the last, catch a key lost while
                                         // the object was growing and not just at the end.
                                         if (i % 8 == 7) s.readAll(handle, added);
                                     }
                                     // Ten keys, those of turns 0, 5 and so on to 45, are written
                                     // a second time: these writes must find the existing member,
                                     // now among many, and change an integer to a string.
                                     for (int i = 0; i < 48; i += 5) {
                                         s.call("jsonSetString", {Value::integer(handle), Value::text(added[2 * i]), Value::text("again")});
                                     }
                                     s.readAll(handle, pathsAndBelow(start, added));
                                 }});
        }
    }
    return scenarios;
}

std::vector<NamedScenario> walkScenarios() {
    namespace limits = json::limits;
    // Nested objects and arrays; keys that begin with other keys; a key
    // longer than a segment's inline scan; an object large enough to be
    // indexed; a chain deeper and a path longer than a kept walk holds.
    const std::string longKey(limits::kInlineSegmentBytes + 5, 'k');
    std::string wide;
    // The bound is inclusive, so this makes kScannedMembers + 2 members before the long key joins
    // them.
    for (uint32_t i = 0; i <= limits::kScannedMembers + 1; ++i) wide += "\"w" + std::to_string(i) + "\":{\"x\":" + std::to_string(i) + "},";
    std::string chain = "1";
    // Built from the inside out, each turn adding an object and an array. That is two segments a
    // turn, which deepPath must match with one ".d.0" for each, so that it ends at the innermost
    // 1.
    for (uint32_t i = 0; i < limits::kRememberedSegments + 2; ++i) chain = "{\"d\":[" + chain + "]}";
    const std::string body = R"({"o":{"a":{"b":[1,[2,3],{"c":4,"cd":5}],"bc":6},"ab":7,"":{"":8}},"list":[[1,2],[3,[4,5]],"s"],)"
                             R"("n":null,"wide":{)" + wide + "\"" + longKey + "\":{\"x\":9}},\"deep\":" + chain + "}";
    // The same shape, every value moved or of another kind.
    const std::string other = R"({"o":{"a":{"b":{"0":1,"1":[2],"2":9},"bc":[6]},"ab":{"x":7},"":[8]},"list":[[9],[3,4,[5]]],)"
                              R"("n":{"x":1},"wide":[0,1],"deep":[1]})";
    std::string deepPath = "deep";
    for (uint32_t i = 0; i < limits::kRememberedSegments + 2; ++i) deepPath += ".d.0";
    // Many of these share their first bytes but not their segments: o.a and o.ab, o.a.b and
    // o.a.bc, list.1.1 and list.1.10. Comparing bytes without looking for the dot would take one
    // for a continuation of the other. "o." and "o.." reach the values under empty keys, and
    // "o..." goes below the 8.
    const std::vector<std::string> related = {
        "o", "o.a", "o.ab", "o.a.b", "o.a.bc", "o.a.b.1", "o.a.b.1.0", "o.a.b.1.1", "o.a.b.2.c", "o.a.b.2.cd",
        "o.a.b.2.c.x", "o.a.b.size", "o.a.b.1.size", "o.a.b.1.size.x", "o.a.b.3", "o.a.b.01", "o.a.b.x", "o.a.b.",
        "o.a.", "o.", "o..", "o...", "o.abc", "o.a.b.1.2", "list.1.1.0", "list.1.1", "list.1.10", "list.2",
        "list.2.x", "n", "n.x", "wide.w3.x", "wide.w30.x", "wide." + longKey + ".x", "wide." + longKey + "x.x",
        deepPath, deepPath.substr(0, deepPath.size() - 2), deepPath + ".x", "missing.a", ""};
    const std::vector<std::string> all = documentPaths(body);
    std::vector<NamedScenario> scenarios;
    // Every ordered pair, each path once more after it: a walk kept from the
    // first must serve the second only where their segments agree.
    scenarios.push_back({"every ordered pair of related paths", [=](Session& s) {
                             const std::int32_t handle = s.parse(body);
                             for (const std::string& first : related) {
                                 // The document stays the same for all pairs, so the first read of
                                 // a pair also follows the second path of the pair before it. The
                                 // repeated read takes the path when the walk just made was its
                                 // own.
                                 for (const std::string& second : related) s.readAll(handle, {first, second, second});
                             }
                         }});
    // A write at each depth between reads below it: whatever it replaced,
    // grew or added must not be read through a walk kept from before.
    const std::vector<std::string> targets = {"", "o", "o.a", "o.a.b", "o.a.b.1", "o.a.b.2", "list", "list.1",
                                              "list.1.1", "n", "wide", "wide.w3", "deep.d", "missing"};
    for (const std::string& target : targets) {
        // In this loop the name is a list and hides the function that joins paths.
        std::vector<std::string> below;
        for (const std::string& path : related) {
            // A comparison of bytes, so "o.a" also selects its neighbours o.ab and o.abc, which a
            // write to o.a must leave alone. Each target has to select at least one path, as the
            // scenario uses below.front().
            if (target.empty() || path.compare(0, target.size(), target) == 0) below.push_back(path);
        }
        // Without the case for the root the path would be ".added", which begins with an empty
        // segment.
        const std::string added = target.empty() ? "added" : target + ".added";
        const std::vector<std::pair<std::string, Value>> writes = {
            {"jsonSetInt", Value::integer(5)}, {"jsonSetString", Value::text("five")}};
        for (const auto& write : writes) {
            for (const std::string& written : {target, added}) {
                scenarios.push_back({write.first + " on " + quoted(written) + " between reads below it", [=](Session& s) {
                                         // Each path read right before the write, its walk the one kept.
                                         for (const std::string& path : below) {
                                             // A new document for each path, so that the write
                                             // meets the body's own values and not those of an
                                             // earlier turn.
                                             const std::int32_t handle = s.parse(body);
                                             s.readAll(handle, {path});
                                             s.call(write.first, {Value::integer(handle), Value::text(written), write.second});
                                             s.readAll(handle, {path});
                                             s.readAll(handle, below);
                                             s.call("jsonReleaseObject", {Value::integer(handle)});
                                         }
                                         // Keys added one by one, each growing the object a kept walk went through.
                                         const std::int32_t handle = s.parse(body);
                                         for (int i = 0; i < 6; ++i) {
                                             for (const std::string& path : below) {
                                                 s.readAll(handle, {path});
                                                 // The digit lengthens the last segment of the first
                                                 // path: for the target "o.a" it makes o.a0 to o.a5,
                                                 // new members of o beside a. The first path of a
                                                 // turn adds the member, and the later ones write
                                                 // over it.
                                                 s.call("jsonSetInt", {Value::integer(handle),
                                                                       Value::text(below.front() + std::to_string(i)),
                                                                       Value::integer(i)});
                                             }
                                         }
                                         s.readAll(handle, all);
                                     }});
            }
        }
    }
    // A document released and another parsed under the same handle, likely
    // at the same place; then two documents read in turn.
    scenarios.push_back({"documents released and parsed again between reads", [=](Session& s) {
                             std::int32_t handle = s.parse(body);
                             bool first = true;
                             for (const std::string& path : related) {
                                 s.readAll(handle, {path});
                                 s.call("jsonReleaseObject", {Value::integer(handle)});
                                 // The read between the release and the next parse uses a handle
                                 // whose document is gone, so nothing kept from the read before it
                                 // may answer. After the parse the same path can mean something
                                 // else: list.1.1 is [4,5] in body and 4 in other.
                                 s.readAll(handle, {path});
                                 handle = s.parse(first ? other : body);
                                 first = !first;
                                 s.readAll(handle, {path});
                             }
                             s.readAll(handle, related);
                         }});
    scenarios.push_back({"two documents read in turn", [=](Session& s) {
                             const std::int32_t first = s.parse(body);
                             const std::int32_t second = s.parse(other);
                             for (const std::string& path : related) {
                                 s.readAll(first, {path});
                                 s.readAll(second, {path});
                                 // A read with handle 0, which the callbacks in frameScenarios
                                 // take as no document, comes between the two reads of the first.
                                 s.readAll(0, {path});
                                 s.readAll(first, {path});
                             }
                         }});
    return scenarios;
}

std::vector<NamedScenario> frameScenarios() {
    // The values index kActionNames, and the loops below rely on ExitLevelThenFrame being the last
    // and on there being seven. A new action needs its name in the same place and both limits
    // changed.
    enum class Action { None, Start, Frame, ExitLevel, StartThenFrame, Release, ExitLevelThenFrame };
    static const char* const kActionNames[] = {"nothing", "starts a request", "runs a frame", "ends the level",
                                               "starts a request and runs a frame", "releases its document",
                                               "ends the level and runs a frame"};
    struct Plan {
        int endsAt = 1;  // the step at which the transfer ends; 0: never
        bool refused = false;
        bool empty = false;  // ends with no content
    };
    auto scenario = [](std::vector<Plan> plans, std::size_t actor, Action action) {
        return [plans, actor, action](Session& s) {
            int depth = 0;
            // A std::function, as it has to call itself through the callbacks it makes. Those
            // callbacks hold start and depth by reference, and start holds plans the same way, so
            // they are valid only while this run of the scenario lasts.
            std::function<void(std::size_t)> start = [&s, &plans, &depth, actor, action, &start](std::size_t i) {
                // Requests started from a callback are numbered from 100, past every plan, and get
                // the default, which ends at the first step. Their number is not the actor's
                // either, so their callbacks start nothing more and the chain stops.
                const Plan p = i < plans.size() ? plans[i] : Plan{};
                host::TransferScript t = host::TransferScript::respond("{\"request\":" + std::to_string(i) + "}");
                t.refuse = p.refused;
                // Zeros for the steps before the end, then a 1 for an even request or a -1 for an
                // odd one: request 1 ending at step 3 gets 0, 0, -1. A request that never ends
                // gets no results.
                t.results.assign(p.endsAt > 0 ? std::size_t(p.endsAt - 1) : 0, 0);
                if (p.endsAt > 0) t.results.push_back(i % 2 ? -1 : 1);
                if (p.empty) t.withContentLength(0);
                s.queue(std::move(t));
                const std::int32_t callback = s.newCallback([&s, &depth, &start, i, actor, action](const host::ThreadStart& ts) {
                    // Must agree with the switch on i % 3 below: remainder 0 is httpGet, whose
                    // callback argument is not read as a handle. For such an actor the release is
                    // called with 0.
                    const bool json = i % 3 != 0;
                    const std::int32_t handle = json && !ts.args.empty() ? ts.args[0].number() : 0;
                    if (handle != 0) s.keep(handle);
                    if (i != actor) return;
                    switch (action) {
                        case Action::None: break;
                        case Action::Start: start(100 + i); break;
                        case Action::Frame:
                            // A frame run inside a callback can run callbacks in its turn; the
                            // count stops this at three frames within one another.
                            if (depth < 3) { ++depth; s.frame(); --depth; }
                            break;
                        case Action::ExitLevel: s.exitLevel(); break;
                        case Action::StartThenFrame:
                            start(100 + i);
                            if (depth < 3) { ++depth; s.frame(); --depth; }
                            break;
                        case Action::Release: s.call("jsonReleaseObject", {Value::integer(handle)}); break;
                        case Action::ExitLevelThenFrame:
                            s.exitLevel();
                            if (depth < 3) { ++depth; s.frame(); --depth; }
                            break;
                    }
                });
                const Value url = Value::text("http://twin.test/" + std::to_string(i));
                switch (i % 3) {
                    case 0: s.call("httpGet", {url, Value::function(callback)}); break;
                    case 1: s.call("httpGetJson", {url, Value::function(callback)}); break;
                    default: s.call("httpPostJson", {url, Value::text("{\"posted\":1}"), Value::function(callback)}); break;
                }
            };
            for (std::size_t i = 0; i < plans.size(); ++i) start(i);
            for (int f = 0; f < 5; ++f) s.frame();
        };
    };
    auto describe = [](const std::vector<Plan>& plans, std::size_t actor, Action action) {
        std::string name = "requests ending at steps";
        for (const Plan& p : plans) {
            // A refusal is named in place of the step, while "empty" is added to either. Steps 2
            // and 0 with actor 0 and Start read "requests ending at steps 2 never; the callback of
            // request 0 starts a request".
            name += " " + (p.refused ? std::string("refused") : p.endsAt ? std::to_string(p.endsAt) : std::string("never")) +
                    (p.empty ? " empty" : "");
        }
        return name + "; the callback of request " + std::to_string(actor) + " " + kActionNames[int(action)];
    };
    std::vector<NamedScenario> scenarios;
    for (std::size_t n = 1; n <= 3; ++n) {
        std::size_t combinations = 1;
        for (std::size_t i = 0; i < n; ++i) combinations *= 4;
        for (std::size_t c = 0; c < combinations; ++c) {
            std::vector<Plan> plans(n);
            // The digits of c in base 4 are the steps, lowest first: 27 gives 3, 2 and 1. Each
            // combination is then run with every request as the actor and every action, which
            // makes 28, 224 and 1344 scenarios for one, two and three requests.
            for (std::size_t i = 0, rest = c; i < n; ++i, rest /= 4) plans[i].endsAt = int(rest % 4);
            for (std::size_t actor = 0; actor < n; ++actor) {
                for (int a = 0; a <= int(Action::ExitLevelThenFrame); ++a) {
                    scenarios.push_back({describe(plans, actor, Action(a)), scenario(plans, actor, Action(a))});
                }
            }
            if (n == 3) {
                // One request at a time is made either refused or empty, and it is also the actor,
                // so the callback under test is that of the unusual request.
                for (std::size_t odd = 0; odd < n; ++odd) {
                    for (bool refused : {true, false}) {
                        std::vector<Plan> varied = plans;
                        varied[odd].refused = refused;
                        varied[odd].empty = !refused;
                        scenarios.push_back({describe(varied, odd, Action::StartThenFrame),
                                             scenario(varied, odd, Action::StartThenFrame)});
                    }
                }
            }
        }
    }
    // Many requests, ending in an order no pattern above makes.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::vector<Plan> plans(12);
        // Fixed arithmetic instead of a random source, so each run makes the same scenarios under
        // the same names. The shifts below would keep a zero at zero for good; an odd multiplier
        // gives none for these seeds.
        std::uint32_t x = seed * 2654435761u;
        for (Plan& p : plans) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Steps go up to 4 here, one later than in the combinations above.
            p.endsAt = int(x % 5);
            p.refused = x % 11 == 0;
            p.empty = x % 13 == 0;
        }
        const std::size_t actor = (x >> 8) % plans.size();
        const Action action = Action((x >> 16) % 7);
        scenarios.push_back({describe(plans, actor, action), scenario(plans, actor, action)});
    }
    return scenarios;
}

std::vector<NamedScenario> memoryScenarios() {
    namespace limits = json::limits;
    // Small objects, read into regions; the same, with a long run that grows
    // and an escaped string with a region of its own; a body short enough
    // for blocks of the heap, which the pool keeps.
    std::string objects = "[";
    for (int i = 0; objects.size() < limits::kMappedBodyBytes * 2; ++i) {
        objects += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"name":"player )" +
                   std::to_string(i) + R"(","ok":true})";
    }
    objects += "]";
    std::string runs = R"({"run":[)";
    for (size_t i = 0; i < limits::kLongRunValues * 3; ++i) runs += i ? "," + std::to_string(i % 1000) : "0";
    // In a raw literal the backslashes stay in the body, so the text has an escape at each end for
    // the reader to decode. The pad alone takes the body past kMappedBodyBytes, whatever the other
    // limits are.
    runs += R"(],"text":"\t)" + std::string(limits::kOwnRegionBytes * 2, 'e') + R"(\u00e9","pad":")" +
            std::string(limits::kMappedBodyBytes, 'p') + "\"}";
    std::string small = "[";
    for (int i = 0; small.size() < limits::kMappedBodyBytes / 4; ++i) small += (i ? ",[" : "[") + std::to_string(i) + R"(,"s"])";
    small += "]";
    // Without its last bracket the body fails only at its end, after all the objects have been
    // read.
    const std::string cut = objects.substr(0, objects.size() - 1);

    // Some 150 of a body's paths, its last among them.
    auto sample = [](const std::string& body) {
        const std::vector<std::string> all = documentPaths(body);
        std::vector<std::string> some;
        // Rounded up, so at most 150 paths are taken before the last: of 1000 the step is 7, which
        // gives 143 and then the last. The last may be listed twice, which only repeats a read.
        const size_t step = all.size() / 150 + 1;
        for (size_t i = 0; i < all.size(); i += step) some.push_back(all[i]);
        if (!all.empty()) some.push_back(all.back());
        return some;
    };
    const std::vector<std::string> objectPaths = sample(objects);
    const std::vector<std::string> runPaths = sample(runs);
    const std::vector<std::string> smallPaths = sample(small);

    enum class Between { Nothing, Frames, LevelEnd };
    static const char* const kBetween[] = {"nothing", "frames", "a level's end"};
    std::vector<NamedScenario> out;
    for (Between between : {Between::Nothing, Between::Frames, Between::LevelEnd}) {
        auto pause = [between](Session& s) {
            if (between == Between::Frames) {
                for (int i = 0; i < 3; ++i) s.frame();
            } else if (between == Between::LevelEnd) {
                s.exitLevel();
            }
        };
        out.push_back({std::string("documents in turn, with ") + kBetween[int(between)] + " between",
                       [=](Session& s) {
                           const std::int32_t first = s.parse(objects);
                           s.readAll(first, objectPaths);
                           // The third document is parsed from the same body and read at this path
                           // first, where it must give "player 0" and not this text.
                           s.call("jsonSetString", {Value::integer(first), Value::text("0.name"),
                                                    Value::text(std::string(limits::kOwnRegionBytes, 'w'))});
                           s.call("jsonReleaseObject", {Value::integer(first)});
                           pause(s);
                           const std::int32_t second = s.parse(runs);
                           s.readAll(second, runPaths);
                           const std::int32_t third = s.parse(objects);
                           s.readAll(third, {"0.name"});
                           s.readAll(third, objectPaths);
                           s.call("jsonReleaseObject", {Value::integer(second)});
                           // The third document is still held during this pause; at the other two
                           // pauses every document parsed so far has been released.
                           pause(s);
                           s.parse(cut);
                           const std::int32_t fourth = s.parse(small);
                           s.readAll(fourth, smallPaths);
                           // Since its last read another document was released, a parse failed and
                           // a new one was made; none of that may change what these paths give.
                           s.readAll(third, objectPaths);
                           s.call("jsonReleaseObject", {Value::integer(third)});
                           s.call("jsonReleaseObject", {Value::integer(fourth)});
                           pause(s);
                           // The small body and the long run come back once all earlier documents
                           // are released, so both may be given memory that was used before. They
                           // are not released here.
                           const std::int32_t fifth = s.parse(small);
                           const std::int32_t sixth = s.parse(runs);
                           s.readAll(fifth, smallPaths);
                           s.readAll(sixth, runPaths);
                           s.keep(fifth);
                           s.keep(sixth);
                       }});
    }
    return out;
}

}  // namespace twin
