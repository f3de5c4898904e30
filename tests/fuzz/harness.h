// The entry point of every harness: libFuzzer calls it with each input, the
// replay main with each file of a corpus.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
