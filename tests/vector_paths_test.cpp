// SPDX-License-Identifier: MIT
// getLower's vector path at each width that one of its versions uses: 64 bytes for AVX-512, 32 for AVX2 and 16
// everywhere else, and its path in whole words. Built here with this target's baseline instructions, so that every
// width's logic is checked on any processor, whichever version the loader would pick.
#include <array>
#include <cstddef>
#include <cstdint>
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

template <typename Lower>
void lowersEverySizeAtEveryOffset(std::size_t from, Lower lower)
{
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (const std::size_t size : sizesFrom(from)) {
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
            lower(buffer.data(), size);
            ASSERT_EQ(buffer, expected) << "size " << size << ", offset " << offset;
        }
    }
}

// On s390x, GCC builds the vector paths for the vector facility alone, which a baseline function cannot inline.
#if !defined(LOWER_VERSIONS_S390X)
TEST(VectorPaths, SixtyFourBytes)
{
    lowersEverySizeAtEveryOffset(64, lowerVectors<64>);
}

TEST(VectorPaths, ThirtyTwoBytes)
{
    lowersEverySizeAtEveryOffset(32, lowerVectors<32>);
}

TEST(VectorPaths, SixteenBytes)
{
    lowersEverySizeAtEveryOffset(16, lowerVectors<16>);
}
#endif

TEST(WordPaths, EverySizeAtEveryOffset)
{
    lowersEverySizeAtEveryOffset(0, lowerWords);
}

// Every byte value in every lane, with every value in all the others: a borrow or carry between bytes, or a
// lane that reads its neighbour, shows here.
template <typename Word>
void followsTheByteRuleBesideEveryNeighbour()
{
    constexpr std::uint64_t ones = UINT64_MAX / 0xFF;
    for (unsigned lane = 0; lane < sizeof(Word); ++lane) {
        const unsigned shift = 8 * lane;
        for (unsigned value = 0; value < 256; ++value) {
            for (unsigned neighbour = 0; neighbour < 256; ++neighbour) {
                const std::uint64_t around = ones * neighbour & ~(std::uint64_t{0xFF} << shift);
                const auto word = static_cast<Word>(around | std::uint64_t{value} << shift);
                const Word lowered = loweredWord(word);
                for (unsigned other = 0; other < sizeof(Word); ++other) {
                    const unsigned byte = other == lane ? value : neighbour;
                    const auto expected = static_cast<unsigned>(lowerByte(static_cast<unsigned char>(byte)));
                    if (static_cast<unsigned>(lowered >> (8 * other) & 0xFFU) != expected) {
                        FAIL() << sizeof(Word) << "-byte word, value " << value << " in lane " << lane << " among "
                               << neighbour << ": lane " << other << " wrong";
                    }
                }
            }
        }
    }
}

TEST(WordPaths, TheRuleHoldsBesideEveryNeighbour)
{
    followsTheByteRuleBesideEveryNeighbour<std::uint64_t>();
    followsTheByteRuleBesideEveryNeighbour<std::uint32_t>();
    followsTheByteRuleBesideEveryNeighbour<std::uint16_t>();
}

TEST(WordPaths, TheOwnBufferWhole)
{
    // Lowered whole, past the terminator too: the text and its terminator must come out right.
    const std::string mixed = "Q@[AZ`{z\xC3\x84MiXeD!";
    for (std::size_t size = 0; size < 16; ++size) {
        std::string text = mixed.substr(0, size);
        ASSERT_TRUE(inOwnBuffer(text)) << "size " << size;
        lowerOwnBufferInWords(text.data());
        ASSERT_EQ(text, byteRule(mixed.substr(0, size))) << "size " << size;
        ASSERT_EQ(text.c_str()[size], '\0') << "size " << size;
    }
}

TEST(Resolvers, PickByTheCapabilityBits)
{
    struct Row {
        unsigned long hwcap;
        Version arm;
        Version s390x;
    };
    const std::array<Row, 6> rows = {{
        {0, Version::words, Version::words},
        {1UL << 12, Version::vectors, Version::words},               // HWCAP_NEON
        {1UL << 11, Version::words, Version::vectors},               // HWCAP_S390_VX
        {(1UL << 6) | (1UL << 13), Version::words, Version::words},  // VFP and VFPv3 on arm, no NEON
        {~0UL, Version::vectors, Version::vectors},
        {~(1UL << 12) & ~(1UL << 11), Version::words, Version::words},
    }};
    for (const Row& row : rows) {
        EXPECT_EQ(armVersion(row.hwcap), row.arm) << std::hex << row.hwcap;
        EXPECT_EQ(s390xVersion(row.hwcap), row.s390x) << std::hex << row.hwcap;
    }
}

}  // namespace
