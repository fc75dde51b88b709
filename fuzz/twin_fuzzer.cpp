// The plugin as it ships against its plain twin, both loaded side by side as
// a server loads them (tests/twin): each input is a body and a short series
// of reads, writes, requests and frames (tests/twin/script_input.h), driven
// alike on both. Any difference in what the host sees of the two (a result,
// a console line, a host call) aborts, and so does any misuse the host
// notices of both.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "script_input.h"
#include "session.h"

// Loaded before the first input, so that libFuzzer counts the coverage of
// both plugins from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    twin::plugins();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const twin::Transcripts t = twin::runOnBoth([&](twin::Session& s) { twin::runInput(s, input); });
    const std::string difference = twin::firstDifference(t);
    FUZZ_CHECK(difference.empty(), "the plugin and its plain twin differ: " + difference);
    for (const std::string& line : t.shipping) {
        FUZZ_CHECK(line.rfind("HOST NOTICED", 0) != 0, "on both plugins: " + line);
    }
    return 0;
}
