/*
 * Times a parse, a listing of path reads and a release, for the plugin and for RapidJSON, on the
 * same inputs. RapidJSON walks each input once to make the listing; a job then puts each read's
 * arguments in the host's frame, has one value pushed and takes it. Before a row is timed, its job
 * is run against the plugin's with results kept, and one difference skips the row. Timed runs pass
 * null for the results, so they take values from the host without storing them.
 */
#include "script_job.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <rapidjson/document.h>
#include <utility>

#include "inputs.h"
#include "peer_paths.h"
#include "plugin_driver.h"

namespace scriptjob {
namespace {

// Each name must be one that inputs::byName knows; addRows makes one row of each.
const char* const kInputs[] = {"twitter", "citm_catalog", "canada"};

// Appends the reads below v, depth first. path is one shared buffer: each child adds its segment
// and cuts it off again, so it leaves as it came. For {"a":[5,{"b":null}]} the reads are int
// a.size, int a.0 and string a.1.b.
void list(const rapidjson::Value& v, std::size_t depth, std::string& path, std::vector<Read>& out) {
    switch (v.GetType()) {
        case rapidjson::kObjectType:
            // An empty object has no members to descend into, so without this it would leave no
            // read at all.
            if (v.MemberCount() == 0) out.push_back({Reader::String, path});
            for (const auto& member : v.GetObject()) {
                const std::size_t at = path.size();
                // Depth decides, not an empty path: below a member whose key is "" the path is
                // still empty, yet the next segment needs its dot.
                if (depth > 0) path += '.';
                path.append(member.name.GetString(), member.name.GetStringLength());
                list(member.value, depth + 1, path, out);
                path.resize(at);
            }
            return;
        case rapidjson::kArrayType:
            out.push_back({Reader::Int, depth > 0 ? path + ".size" : "size"});
            for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
                const std::size_t at = path.size();
                if (depth > 0) path += '.';
                path += std::to_string(i);
                list(v[i], depth + 1, path, out);
                path.resize(at);
            }
            return;
        case rapidjson::kNumberType:
            // An integer too large for int64 but held as unsigned is still listed for the int
            // reader, and push() answers it with undefined.
            out.push_back({v.IsDouble() ? Reader::Float : Reader::Int, path});
            return;
        case rapidjson::kTrueType:
        case rapidjson::kFalseType:
            out.push_back({Reader::Int, path});
            return;
        case rapidjson::kStringType:
        case rapidjson::kNullType:
            out.push_back({Reader::String, path});
            return;
    }
}

// A body RapidJSON cannot parse gives an empty listing, which disagreement() does not accept as
// agreement.
std::vector<Read> makeListing(const std::string& body) {
    rapidjson::Document d;
    d.Parse(body.data(), body.size());
    std::vector<Read> reads;
    std::string path;
    if (!d.HasParseError()) list(d, 0, path, reads);
    return reads;
}

const char* pluginJob(const std::string& body, const std::vector<Read>& reads, std::vector<Result>* results) {
    const int handle = driver::parse(body);
    // Handle 0 means the body was refused: there is no document to release, and the host's last
    // line serves as the reason.
    if (!handle) return benchhost::lastLine().c_str();
    readThrough(driver::linked(), handle, reads, results);
    driver::release(handle);
    return nullptr;
}

// Pushes exactly one value on every path, undefined when the node is null or of another kind than
// the reader wants. The results are matched to the reads by position, so a path that pushed
// nothing or twice would break the comparison.
void push(Reader reader, const peerpath::Found<const rapidjson::Value*>& found) {
    const rapidjson::Value* v = found.node;
    if (found.size) {
        // An array's size goes to the int and float readers alike as an int; the string reader
        // gets undefined.
        if (reader == Reader::String) {
            Plugin_Scr_AddUndefined();
        } else {
            Plugin_Scr_AddInt(static_cast<int>(v->Size()));
        }
        return;
    }
    switch (reader) {
        case Reader::Int:
            // Keeps the low 32 bits instead of clamping: 4294967297 becomes 1 and 2147483648
            // becomes -2147483648. Booleans are listed for this reader but are not Int64 values,
            // so they end as undefined.
            if (v && v->IsInt64()) return Plugin_Scr_AddInt(static_cast<int>(static_cast<uint32_t>(v->GetInt64())));
            break;
        case Reader::Float:
            // Only a number stored as a double counts; an integer asked for as a float is
            // undefined.
            if (v && v->IsDouble()) return Plugin_Scr_AddFloat(static_cast<float>(v->GetDouble()));
            break;
        case Reader::String:
            if (v && v->IsString()) return Plugin_Scr_AddString(v->GetString());
            break;
    }
    Plugin_Scr_AddUndefined();
}

// The document is the only one the script holds, so its handle is 1, the handle given to
// setArguments. It is destroyed on return, which puts its release inside the timed job as the
// plugin's is.
const char* rapidJsonJob(const std::string& body, const std::vector<Read>& reads, std::vector<Result>* results) {
    rapidjson::Document d;
    d.Parse(body.data(), body.size());
    if (d.HasParseError()) return "RapidJSON could not parse the input";
    const peerpath::ScriptRead<const rapidjson::Value*> script({&d});
    for (const Read& read : reads) {
        setArguments(1, read);
        if (const rapidjson::Value* root = script.document()) {
            push(read.reader, peerpath::resolve<peerpath::RapidJsonSteps>(root, script.path()));
        } else {
            Plugin_Scr_AddUndefined();
        }
        takeResult(results);
    }
    return nullptr;
}

const char* readerName(Reader reader) {
    switch (reader) {
        case Reader::Int: return "int";
        case Reader::Float: return "float";
        case Reader::String: return "string";
    }
    return "";
}

// All four fields can be compared whatever the kind, because takeResult() leaves those of other
// kinds at their defaults.
bool same(const Result& a, const Result& b) {
    return a.kind == b.kind && a.number == b.number && a.real == b.real && a.text == b.text;
}

// Empty when the job gives every read of the input what the plugin's job
// gives it, else why not; worked out once for each library and input.
const std::string& disagreement(const std::string& library, Job job, const std::string& input) {
    static std::map<std::pair<std::string, std::string>, std::string> found;
    // A new entry starts as an empty string, which means agreement, and is overwritten only when
    // something fails. Map entries stay in place as others are added, so the returned reference
    // remains good.
    const auto [at, first] = found.try_emplace({library, input});
    if (!first) return at->second;
    const std::string& body = inputs::byName(input).bytes;
    const std::vector<Read>& reads = listing(input);
    std::vector<Result> plugin;
    std::vector<Result> peer;
    // The plugin's job goes first, so its own failure is reported before the peer is tried.
    if (const char* failure = pluginJob(body, reads, &plugin)) {
        at->second = failure;
    } else if (const char* failure = job(body, reads, &peer)) {
        at->second = failure;
    } else if (reads.empty()) {
        // Without this case two empty result lists would agree, and the row would time a parse
        // with no reads.
        at->second = "no value to read in " + input;
    } else {
        for (std::size_t i = 0; i < reads.size(); ++i) {
            // Both lists are indexed by the read's position, so a job must add one result for
            // every read, in order. The first difference ends the search and is named by reader
            // and path.
            if (!same(plugin[i], peer[i])) {
                at->second = "the plugin and " + library + " disagree on " + readerName(reads[i].reader) + ":" +
                             reads[i].path;
                break;
            }
        }
    }
    return at->second;
}

}  // namespace

const std::vector<Read>& listing(const std::string& input) {
    // Made on first use and kept, so the reads a row holds by reference stay valid for its whole
    // run.
    static std::map<std::string, std::vector<Read>> made;
    auto at = made.find(input);
    if (at == made.end()) at = made.emplace(input, makeListing(inputs::byName(input).bytes)).first;
    return at->second;
}

void setArguments(int handle, const Read& read) {
    benchhost::setArgumentCount(2);
    benchhost::setIntArgument(0, handle);
    benchhost::setTextArgument(1, read.path.c_str());
}

void readThrough(const driver::ScriptFunctions& plugin, int handle, const std::vector<Read>& reads,
                 std::vector<Result>* results) {
    // Indexed by the value of Reader, so this order must follow the enum: Int 0, Float 1, String
    // 2.
    const xfunction_t readers[] = {plugin.jsonGetInt, plugin.jsonGetFloat, plugin.jsonGetString};
    for (const Read& read : reads) {
        setArguments(handle, read);
        readers[static_cast<int>(read.reader)]();
        takeResult(results);
    }
}

void takeResult(std::vector<Result>* results) {
    // Taken even when no results are wanted, so timed and checked runs do the same work with the
    // host; only the copy into a Result is left out.
    const benchhost::Pushed kind = benchhost::takeResult();
    if (!results) return;
    Result r;
    r.kind = kind;
    if (kind == benchhost::Pushed::Int) r.number = benchhost::pushedInt();
    if (kind == benchhost::Pushed::Float) r.real = benchhost::pushedFloat();
    if (kind == benchhost::Pushed::String) r.text = benchhost::pushedString();
    results->push_back(std::move(r));
}

void addRows(const std::string& library, Job job) {
    for (const char* input : kInputs) {
        const std::string name = "script_job/" + library + "/" + input;
        benchmark::RegisterBenchmark(name.c_str(), [library, job, input](benchmark::State& state) {
            const std::string& body = inputs::byName(input).bytes;
            const std::vector<Read>& reads = listing(input);
            // Done before the timed loop. For the plugin's own rows it compares the job with
            // itself, which still shows that the body parses and has reads.
            const std::string& why = disagreement(library, job, input);
            if (!why.empty()) {
                state.SkipWithError(why.c_str());
                return;
            }
            job(body, reads, nullptr);  // untimed: the heap as after an earlier body
            for (auto _ : state) {
                if (const char* failure = job(body, reads, nullptr)) {
                    state.SkipWithError(failure);
                    break;
                }
            }
            // The reads of one job, not their sum over the iterations.
            state.counters["reads"] = static_cast<double>(reads.size());
        })->Unit(benchmark::kMillisecond);
    }
}

void registerBenchmarks() {
    addRows("plugin", pluginJob);
    addRows("rapidjson", rapidJsonJob);
}

}  // namespace scriptjob
