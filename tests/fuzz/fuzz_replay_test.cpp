// Replays every saved fuzz finding (tests/data/fuzz-regressions/<harness>/) and
// every committed seed (tests/fuzz/seeds/<harness>/) through its harness, in every
// build: a fault that comes back aborts this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace vq::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const std::string& harness) {
    std::vector<fs::path> files;
    for (const fs::path& dir :
         {fs::path(VQ_FUZZ_REGRESSIONS) / harness, fs::path(VQ_FUZZ_SEEDS) / harness}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Names the case by its harness instead of dumping the parameter's bytes.
void PrintTo(const NamedHarness& h, std::ostream* os) {
    *os << h.name;
}

namespace {

class Replay : public ::testing::TestWithParam<NamedHarness> {};

TEST_P(Replay, SavedInputsRunClean) {
    const auto files = inputsOf(GetParam().name);
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto bytes = readAll(path);
        EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
    }
    // Empty and one-byte inputs are the first a fuzzer tries: they must be handled too.
    const uint8_t one = 0;
    EXPECT_EQ(GetParam().run(&one, 0), 0);
    EXPECT_EQ(GetParam().run(&one, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Harnesses, Replay, ::testing::ValuesIn(kHarnesses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::fuzz
