// Each fast path against its plain form. Both builds are loaded as a server
// loads them (bench/loaded_plugin.h): the plugin built as it ships
// (VELMORA_BENCH_PLUGIN) and the plugin built with just that path off
// (-DVELMORA_PLAIN_PATHS=NAME, the target velmora_plain_plugins), and driven
// alike through their entry points and script functions.
#include "fast_paths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "access_cases.h"
#include "bench_host.h"
#include "inputs.h"
#include "large_inputs.h"
#include "loaded_plugin.h"
#include "median.h"
#include "script_job.h"
#include "velmora/functions.h"

namespace fastpaths {
namespace {

// ---- the table -------------------------------------------------------------

enum class Measure { Parse, Frame, ScriptJob, Access };

struct Input {
    Measure measure;
    const char* name;  // the body (parse), the input (script job, access)
    int count;         // open requests (frame)
};
// What a JSON completion does with the body, and "jsonReleaseObject".
constexpr Input parse(const char* body) { return {Measure::Parse, body, 0}; }
// One OnFrame over that many open requests whose transfers stay pending.
constexpr Input framePass(int openRequests) { return {Measure::Frame, nullptr, openRequests}; }
// A script's whole job on the input (bench/script_job.h).
constexpr Input scriptJob(const char* input) { return {Measure::ScriptJob, input, 0}; }
// The access rows' reads of the input, parsed once (bench/access_cases.h).
constexpr Input accessReads(const char* input) { return {Measure::Access, input, 0}; }

enum class Role {
    Decides,  // the input it exists for: gaining under 10 % there, it goes
    Also,     // another input it is measured on
};

struct Row {
    const char* name;
    const char* does;
    const char* plain;  // what the plain form does instead
    Input input;
    Role role;
};

// One line per fast path on the input it exists for, then a line for any
// other input it is measured on, each path as cmake/fast_paths.cmake
// describes it.
constexpr Row kRows[] = {
#include "fast_path_rows.inc"
};

// The row of the main table that measures the same input.
std::string mirroredRow(const Input& input) {
    switch (input.measure) {
        case Measure::Parse: return std::string("parse/plugin/") + input.name;
        case Measure::Frame: return "frame/plugin/" + std::to_string(input.count);
        case Measure::ScriptJob: return std::string("script_job/plugin/") + input.name;
        case Measure::Access: return std::string("access/plugin/") + input.name;
    }
    return "";
}

// fast_path/NAME/ and the mirrored row less its "plugin/".
std::string benchmarkName(const Row& row) {
    std::string mirrored = mirroredRow(row.input);
    mirrored.erase(mirrored.find("plugin/"), 7);
    return std::string("fast_path/") + row.name + "/" + mirrored;
}

// ---- one side of a row: its operation, readied on one plugin ---------------

using Clock = std::chrono::steady_clock;

double nanoseconds(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// One batch: the operation once untimed, so that the batch does not pay for
// taking the cache back from the other side, then `times` times; ns per
// operation.
template <typename Operation>
double batch(size_t times, Operation operation) {
    operation();
    const Clock::time_point begin = Clock::now();
    for (size_t i = 0; i < times; ++i) operation();
    return nanoseconds(Clock::now() - begin) / double(times);
}

// A batch's ns per operation, and for a frame the host's polling loop over
// the same records (0 for other operations).
struct Timing {
    double ns;
    double loopNs = 0;
};

struct Workload {
    std::function<Timing(size_t times)> batch;
    std::function<void()> finish = [] {};
};

const std::string& bodyNamed(const std::string& name) {
    for (const inputs::Input& input : inputs::all()) {
        if (input.name == name) return input.bytes;
    }
    return large::body(large::shapeNamed(name));
}

constexpr int kCallback = 0x400;

// failure says why, when the operation could not be readied or did not do its work.
Workload prepare(const Input& input, const LoadedPlugin& plugin, std::string& failure) {
    Workload w;
    switch (input.measure) {
        case Measure::Parse: {
            const std::string& body = bodyNamed(input.name);
            w.batch = [&plugin, &body, &failure](size_t times) -> Timing {
                return {batch(times, [&] {
                    const int handle = plugin.parse(body);
                    if (!handle) failure = benchhost::lastLine();
                    plugin.release(handle);
                })};
            };
            return w;
        }
        case Measure::Frame: {
            // The requests are opened for each batch and dropped after it: the
            // host's records then lie where the other side's lay, which moves
            // the polling loop's own cost by more than the pass's.
            const int count = input.count;
            w.batch = [&plugin, count](size_t times) {
                benchhost::setTransferResult(0);  // nothing ends
                for (int i = 0; i < count; ++i) plugin.startRequest("http://bench.test/status", kCallback);
                Timing t;
                t.ns = batch(times, [&] { plugin.frame(); });
                ftRequest_t* const* transfers = benchhost::openTransfers();
                const size_t open = benchhost::openTransferCount();
                t.loopNs = batch(times, [&] {
                    for (size_t i = 0; i < open; ++i) benchmark::DoNotOptimize(Plugin_HTTP_SendReceiveData(transfers[i]));
                });
                plugin.exitLevel();
                return t;
            };
            return w;
        }
        case Measure::ScriptJob: {
            const std::string& body = inputs::byName(input.name).bytes;
            const std::vector<scriptjob::Read>& reads = scriptjob::listing(input.name);
            w.batch = [&plugin, &body, &reads, &failure](size_t times) -> Timing {
                return {batch(times, [&] {
                    const int handle = plugin.parse(body);
                    if (!handle) failure = benchhost::lastLine();
                    scriptjob::readThrough(plugin.functions(), handle, reads, nullptr);
                    plugin.release(handle);
                })};
            };
            return w;
        }
        case Measure::Access: {
            const access::AccessCase& c = access::caseNamed(input.name);
            const int handle = plugin.parse(inputs::byName(input.name).bytes);
            if (!handle) failure = benchhost::lastLine();
            w.batch = [&plugin, &c, handle](size_t times) -> Timing {
                return {batch(times, [&] {
                    for (const access::Lookup& lookup : c.lookups) {
                        if (lookup.text) {
                            const std::string* text;
                            driver::getString(plugin.functions(), handle, lookup.path, text);
                            benchmark::DoNotOptimize(text);
                        } else {
                            int number;
                            driver::getInt(plugin.functions(), handle, lookup.path, number);
                            benchmark::DoNotOptimize(number);
                        }
                    }
                })};
            };
            w.finish = [&plugin, handle] { plugin.release(handle); };
            return w;
        }
    }
    throw std::logic_error("a row of an unknown kind");
}

// ---- the measurement -------------------------------------------------------

std::string plainPlugin(const char* name) {
    return std::string(VELMORA_PLAIN_PLUGIN_PREFIX) + name + VELMORA_PLAIN_PLUGIN_SUFFIX;
}

// Batches of about kBatch on each side alternate, the side that goes first
// alternating too, for kPairs pairs or as many as kBudget allows (kMinPairs
// at least): a load that comes and goes weighs on both alike. The counters
// are medians: each side's time per operation (and the polling loop's, for
// a frame), and the pairs' ratio, plain over fast (the gain), with the
// middle half of the pairs' ratios, which the table holds against the 10 %
// mark.
void fastAgainstPlain(benchmark::State& state, const Row& row) {
    constexpr auto kBatch = std::chrono::milliseconds(20);
    constexpr int kPairs = 21;
    constexpr int kMinPairs = 7;
    constexpr auto kBudget = std::chrono::seconds(3);
    const LoadedPlugin* plugins[2];
    try {
        plugins[0] = &loadedPlugin(VELMORA_BENCH_PLUGIN);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    try {
        plugins[1] = &loadedPlugin(plainPlugin(row.name));
    } catch (const std::exception& e) {
        state.SkipWithError((std::string(e.what()) + " (the target velmora_plain_plugins builds the plain forms; "
                                                       "scripts/bench.sh does)").c_str());
        return;
    }
    std::string failure;
    Workload sides[2] = {prepare(row.input, *plugins[0], failure), prepare(row.input, *plugins[1], failure)};
    std::vector<double> fast;
    std::vector<double> plain;
    std::vector<double> gains;
    std::vector<double> loop;
    for (auto _ : state) {
        if (!failure.empty()) break;
        size_t times = 1;
        while (sides[0].batch(times).ns * double(times) < 1e6) times *= 2;  // a millisecond at least
        times = std::max<size_t>(1, size_t(nanoseconds(kBatch) / sides[0].batch(times).ns));
        const Clock::time_point start = Clock::now();
        for (int pair = 0; pair < kPairs && failure.empty(); ++pair) {
            if (pair >= kMinPairs && Clock::now() - start > kBudget) break;
            Timing t[2];
            for (const int side : {pair % 2, 1 - pair % 2}) t[side] = sides[side].batch(times);
            fast.push_back(t[0].ns);
            plain.push_back(t[1].ns);
            gains.push_back(t[1].ns / t[0].ns);
            for (const Timing& side : t) {
                if (side.loopNs > 0) loop.push_back(side.loopNs);
            }
        }
    }
    sides[0].finish();
    sides[1].finish();
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    std::sort(gains.begin(), gains.end());
    state.counters["fast_ns"] = median(fast);
    state.counters["plain_ns"] = median(plain);
    state.counters["gain"] = median(gains);
    state.counters["gain_q1"] = gains[gains.size() / 4];
    state.counters["gain_q3"] = gains[gains.size() * 3 / 4];
    state.counters["pairs"] = double(gains.size());
    if (!loop.empty()) state.counters["loop_ns"] = median(loop);
}

}  // namespace

void registerBenchmarks() {
    int index = 0;
    for (const Row& row : kRows) {
        const std::string name = benchmarkName(row);
        char key[32];
        std::snprintf(key, sizeof key, "fast_path.%02d", index++);
        benchmark::AddCustomContext(key, name + " | " + mirroredRow(row.input) + " | " +
                                             (row.role == Role::Decides ? "decides" : "also") + " | " + row.does +
                                             " | " + row.plain);
        benchmark::RegisterBenchmark(name.c_str(), fastAgainstPlain, row)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace fastpaths
