// SPDX-License-Identifier: MIT
// getLower's vector path at each width that one of its versions uses: 64 bytes for AVX-512, 32 for AVX2 and 16
// everywhere else. Built here with this target's baseline instructions, so that every width's logic is checked on
// any processor, whichever version the loader would pick.
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "get_lower_check.hpp"
#include "placed_new.hpp"

// The program's own source, for its internal paths, with its external names renamed. So is lowerLong, whose
// resolver clang 14 puts in a section named after it, of which the linker keeps only one in the whole program.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define main lowerMainForPaths
#define getLower getLowerForPaths
#define lowerLong lowerLongForPaths
#include "../main.cpp"  // NOLINT(bugprone-suspicious-include): the code under test is that unit
#undef lowerLong
#undef getLower
#undef main
// NOLINTEND(cppcoreguidelines-macro-usage)

namespace {

// Every size from one vector to a few cache lines past 128 bytes, then sizes with every kind of tail.
std::vector<std::size_t> sizesFrom(std::size_t width)
{
    std::vector<std::size_t> sizes = {511, 512, 513, 1000, 2047, 2048, 2049, 4095, 4096, 4097, 65537};
    for (std::size_t size = width; size <= 320; ++size) {
        sizes.push_back(size);
    }
    return sizes;
}

template <std::size_t width>
void lowersEverySizeAtEveryOffset()
{
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (const std::size_t size : sizesFrom(width)) {
        std::string text(size, '\0');
        for (char& c : text) {
            c = static_cast<char>(anyByte(random));
        }
        const std::string expected = byteRule(text);
        for (std::size_t offset = 0; offset < placed::cacheLine; ++offset) {
            // Room for exactly the text and its terminator, between guard bytes that placed_new checks.
            std::string buffer;
            {
                const placed::At at(offset);
                buffer.reserve(size);
            }
            buffer = text;
            lowerVectors<width>(buffer.data(), size);
            ASSERT_EQ(buffer, expected) << "size " << size << ", offset " << offset;
        }
    }
}

TEST(VectorPaths, SixtyFourBytes)
{
    lowersEverySizeAtEveryOffset<64>();
}

TEST(VectorPaths, ThirtyTwoBytes)
{
    lowersEverySizeAtEveryOffset<32>();
}

TEST(VectorPaths, SixteenBytes)
{
    lowersEverySizeAtEveryOffset<16>();
}

}  // namespace
