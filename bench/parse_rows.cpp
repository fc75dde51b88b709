/*
 * Registers a benchmark that asks for its body first, then enters the heap state and parses once
 * untimed, so the timed loop starts on warmed memory. A failure in either place skips the row with
 * the parser's own message.
 */
#include "parse_rows.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <utility>

namespace parserows {
namespace {

// Pages faulted in so far: a parse that finds its memory warm faults none.
long minorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

}  // namespace

void add(const std::string& library, const std::string& input, heapstate::State state, Body body,
         ParseAndRelease parseAndRelease) {
    const std::string name = "parse/" + library + "/" + input + "/" + heapstate::suffix(state);
    benchmark::RegisterBenchmark(name.c_str(), [state, body = std::move(body), parseAndRelease](benchmark::State& s) {
        const std::string& bytes = body();
        heapstate::Scope scope(state);
        if (const char* failure = parseAndRelease(bytes)) {
            s.SkipWithError(failure);
            return;
        }
        // Read after the untimed parse, so the faults of that first parse are not charged to the
        // timed ones.
        const long faultsBefore = minorFaults();
        for (auto _ : s) {
            if (const char* failure = parseAndRelease(bytes)) {
                s.SkipWithError(failure);
                break;
            }
        }
        const long faults = minorFaults() - faultsBefore;
        s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * bytes.size()));
        // With no iterations the divisor becomes 1, which keeps the counter from dividing by zero.
        s.counters["faults_per_parse"] = double(faults) / double(s.iterations() ? s.iterations() : 1);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace parserows
