// libFuzzer's entry point for one harness, chosen at build time by VQ_FUZZ_HARNESS.
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return VQ_FUZZ_HARNESS(data, size);
}
