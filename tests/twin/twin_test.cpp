// The plugin as it ships against its plain twin, both loaded into the
// emulated host and driven alike: every script-visible result, every console
// line (its line and column included) and every host call must be the same.
// A slip in a fast path shows here as the first line where the two part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generated_bodies.h"
#include "generated_scenarios.h"
#include "inputs.h"
#include "script_input.h"
#include "session.h"

#ifndef VELMORA_FUZZ_DIR
#error "VELMORA_FUZZ_DIR must name the fuzz targets' folder"
#endif
#ifndef VELMORA_JSON_TEST_SUITE_DIR
#error "VELMORA_JSON_TEST_SUITE_DIR must name the JSON test suite's test_parsing folder"
#endif

namespace {

namespace fs = std::filesystem;

// Enough to see a pattern; more would bury it.
constexpr int kReportedDifferences = 5;

// Counts the outcomes of one test's scenarios. A scenario passes only when both transcripts are
// equal and the host saw no misuse or leak in them, so two plugins that fail in the same way still
// fail the test.
class Comparison {
public:
    // Runs the scenario on both plugins; a difference fails the test.
    void expectSame(const std::string& what, const twin::Scenario& scenario) {
        // After five failures the remaining scenarios are not run at all, which also keeps them
        // out of compared().
        if (reported_ >= kReportedDifferences) return;
        const twin::Transcripts t = twin::runOnBoth(scenario);
        const std::string difference = twin::firstDifference(t);
        if (!difference.empty()) {
            ++reported_;
            ADD_FAILURE() << what << ":\n" << difference;
            return;
        }
        // The transcripts are equal by now, so looking through one of them covers both plugins.
        for (const std::string& line : t.shipping) {
            if (line.rfind("HOST NOTICED", 0) == 0 || line.find("never freed") != std::string::npos ||
                line.find("still open") != std::string::npos) {
                ++reported_;
                ADD_FAILURE() << what << ": on both plugins, " << line;
                return;
            }
        }
        ++compared_;
    }
    int compared() const { return compared_; }

private:
    int reported_ = 0;
    int compared_ = 0;
};

// Binary mode keeps line ends and NUL bytes as they are in the file. A file that cannot be opened
// reads as empty.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code error;
    // With the error code a missing folder gives an empty list instead of an exception, so a
    // target without a regressions folder is fine.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the failures come in the same order from run
    // to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Each fuzz target's seeds and kept regressions, read as that target reads
// them.
struct Corpus {
    // Both the folder under seeds and regressions and the last part of the test's name.
    const char* target;
    void (*run)(twin::Session&, const std::string&);
};

// Files of the sequence target hold commands without the separator, so its entry puts "%%\n" in
// front, the form runInput takes as commands alone. Without it the first lines would be taken for
// a document.
const Corpus kCorpora[] = {
    {"reader", twin::readBody},
    {"accessor", twin::runInput},
    {"sequence", [](twin::Session& s, const std::string& input) { twin::runInput(s, "%%\n" + input); }},
    {"twin", twin::runInput},
};

class TwinCorpus : public ::testing::TestWithParam<Corpus> {};

TEST_P(TwinCorpus, EveryFileAlike) {
    const Corpus& corpus = GetParam();
    Comparison comparison;
    for (const char* kind : {"seeds", "regressions"}) {
        for (const fs::path& file : filesIn(fs::path(VELMORA_FUZZ_DIR) / kind / corpus.target)) {
            const std::string input = readFile(file);
            // Captures by reference are enough, since expectSame runs the scenario twice before it
            // returns and keeps no copy.
            comparison.expectSame(file.string(), [&](twin::Session& s) { corpus.run(s, input); });
        }
    }
    // Without this a wrong folder would pass, as filesIn gives an empty list for it. It also fails
    // when not one file came out alike.
    EXPECT_GT(comparison.compared(), 0) << "no seeds for " << corpus.target;
}

// GoogleTest accepts only letters, digits and underscores in these names, so a new target's name
// has to keep to them.
INSTANTIATE_TEST_SUITE_P(Fuzz, TwinCorpus, ::testing::ValuesIn(kCorpora),
                         [](const ::testing::TestParamInfo<Corpus>& info) { return std::string(info.param.target); });

// Checks only that the plugins agree on a file, not whether its body should be accepted. The suite
// is optional, so an empty folder skips the test instead of failing it.
TEST(TwinJsonTestSuite, EveryFileAlike) {
    const std::vector<fs::path> files = filesIn(VELMORA_JSON_TEST_SUITE_DIR);
    if (files.empty()) GTEST_SKIP() << "no test suite at " << VELMORA_JSON_TEST_SUITE_DIR;
    Comparison comparison;
    for (const fs::path& file : files) {
        const std::string body = readFile(file);
        comparison.expectSame(file.filename().string(), [&](twin::Session& s) { twin::readBody(s, body); });
    }
}

// The bench's three bodies (or bodies of their shapes where the files are
// absent), every path of each read.
class TwinBenchmarkBody : public ::testing::TestWithParam<const char*> {};

TEST_P(TwinBenchmarkBody, EveryPathAlike) {
    const inputs::Input& input = inputs::byName(GetParam());
    Comparison comparison;
    comparison.expectSame(input.name + " (" + input.origin + ")",
                          [&](twin::Session& s) { twin::readBody(s, input.bytes); });
}

INSTANTIATE_TEST_SUITE_P(Bench, TwinBenchmarkBody, ::testing::Values("twitter", "citm_catalog", "canada"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Holds a function rather than the bodies, so a family is generated only when its test runs and
// not while the tests are being registered.
struct BodyFamily {
    const char* name;
    std::vector<std::string> (*bodies)();
};

const BodyFamily kBodyFamilies[] = {
    {"IntegerRuns", twin::integerRunBodies}, {"Strings", twin::stringBodies},
    {"StringCopies", twin::stringCopyBodies},
    {"Whitespace", twin::whitespaceBodies},   {"Words", twin::wordBodies},
    {"Decimals", twin::decimalBodies},        {"Integers", twin::integerBodies},
};

class TwinGeneratedBodies : public ::testing::TestWithParam<BodyFamily> {};

TEST_P(TwinGeneratedBodies, EveryBodyAlike) {
    Comparison comparison;
    // The loop keeps the returned vector alive until it ends, so the references to its bodies stay
    // valid.
    for (const std::string& body : GetParam().bodies()) {
        // The body itself is the label, escaped and cut after 160 bytes, so a failure can be
        // reproduced from the report when the body is short.
        comparison.expectSame("body " + twin::quoted(body), [&](twin::Session& s) { twin::readBody(s, body); });
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, TwinGeneratedBodies, ::testing::ValuesIn(kBodyFamilies),
                         [](const ::testing::TestParamInfo<BodyFamily>& info) { return std::string(info.param.name); });

// The same arrangement for scenarios that drive the session themselves instead of reading one
// body.
struct ScenarioFamily {
    const char* name;
    std::vector<twin::NamedScenario> (*scenarios)();
};

const ScenarioFamily kScenarioFamilies[] = {
    {"Paths", twin::pathScenarios},
    {"Writes", twin::writeScenarios},
    {"Walks", twin::walkScenarios},
    {"Frames", twin::frameScenarios},
    {"Memory", twin::memoryScenarios},
};

class TwinGeneratedScenarios : public ::testing::TestWithParam<ScenarioFamily> {};

TEST_P(TwinGeneratedScenarios, EveryScenarioAlike) {
    Comparison comparison;
    // One Comparison serves the whole family, so the limit of five reports applies to each family
    // on its own.
    for (const twin::NamedScenario& scenario : GetParam().scenarios()) comparison.expectSame(scenario.name, scenario.run);
}

INSTANTIATE_TEST_SUITE_P(Generated, TwinGeneratedScenarios, ::testing::ValuesIn(kScenarioFamilies),
                         [](const ::testing::TestParamInfo<ScenarioFamily>& info) { return std::string(info.param.name); });

}  // namespace
