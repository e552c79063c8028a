// SPDX-License-Identifier: MIT
// The benchmarks' check, before any timing, that a function lowers by the byte rule.
#pragma once

#include <array>
#include <cstddef>
#include <string>

// What every function that lowers must return: the bytes 0x41 to 0x5A gain 0x20, over every byte value and sizes
// that reach every path of getLower.
// With lowers false, what the floor and the memory pass must return instead: the text as it came.
inline bool followsTheByteRule(std::string (*convert)(const std::string&), bool lowers = true)
{
    constexpr std::array<std::size_t, 16> sizes = {0, 1, 3, 5, 7, 12, 15, 16, 31, 64, 100, 129, 256, 1000, 2049, 4096};
    for (const std::size_t size : sizes) {
        std::string text(size, '\0');
        std::string expected(size, '\0');
        for (std::size_t x = 0; x < size; ++x) {
            const auto byte = static_cast<unsigned char>(x * 131 % 256);
            text[x] = static_cast<char>(byte);
            expected[x] = static_cast<char>(lowers && byte >= 0x41 && byte <= 0x5A ? byte + 0x20 : byte);
        }
        if (convert(text) != expected) {
            return false;
        }
    }
    return true;
}
