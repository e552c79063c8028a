// SPDX-License-Identifier: MIT
// libFuzzer's entry: build with the fuzz preset, run as build/fuzz/tests/get_lower_fuzz CORPUS... (see README).
#include <cstddef>
#include <cstdint>

#include "get_lower_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkGetLower(data, size);
    return 0;
}
