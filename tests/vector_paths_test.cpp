// SPDX-License-Identifier: MIT
// getLower's paths one by one: every version of its long path that this processor runs, by name, its vector path
// at each width that a version uses (64 bytes for AVX-512, 32 for AVX2 and 16 everywhere else) built with this
// target's baseline instructions, so that every width's logic is checked on any processor, its path in whole
// words, and the resolvers' picks.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sys/auxv.h>

#include <gtest/gtest.h>

#include "get_lower_check.hpp"
#include "guard_pages.hpp"
#include "placed_new.hpp"

#define LOWER_UNIT ForPaths  // NOLINT(cppcoreguidelines-macro-usage): the suffix of this unit's names
#include "main_unit.hpp"

namespace {

// Every size from the shortest that a path takes to a few cache lines past 128 bytes, then sizes with every kind
// of tail.
std::vector<std::size_t> sizesFrom(std::size_t shortest)
{
    std::vector<std::size_t> sizes = {511, 512, 513, 1000, 2047, 2048, 2049, 4095, 4096, 4097, 65537};
    for (std::size_t size = std::max<std::size_t>(shortest, 1); size <= 320; ++size) {
        sizes.push_back(size);
    }
    return sizes;
}

// Each text of every size from shortest up, placed with its terminator against an inaccessible page and then
// with its first byte after one: a read or write past either end faults.
template <typename Lower>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a range, in its usual order
void staysInsideTheText(std::size_t shortest, std::size_t longest, Lower lower)
{
    GuardPages pages(longest);
    std::mt19937 random(20261225);
    for (std::size_t size = std::max<std::size_t>(shortest, 1); size <= longest; ++size) {
        const std::string text = randomBytes(random, size);
        const std::string expected = byteRule(text);
        char* const end = pages.againstTheEnd(text);
        lower(end, size);
        ASSERT_EQ(std::string(end, size + 1), expected + '\0') << "against the end, size " << size;
        char* const start = pages.againstTheStart(text);
        lower(start, size);
        ASSERT_EQ(std::string(start, size + 1), expected + '\0') << "against the start, size " << size;
    }
}

template <typename Lower>
void lowersEverySizeAtEveryOffset(std::size_t from, Lower lower, std::size_t longest = SIZE_MAX)
{
    std::mt19937 random(20261221);
    for (const std::size_t size : sizesFrom(from)) {
        if (size > longest) {
            continue;
        }
        const std::string text = randomBytes(random, size);
        const std::string expected = byteRule(text);
        for (std::size_t offset = 0; offset < placed::cacheLine; ++offset) {
            // Room for exactly the text and its terminator, between guard bytes that placed_new checks; short
            // text too lies on the heap, outside the string object.
            std::string buffer;
            {
                const placed::At at(offset);
                buffer.reserve(std::max(size, ownBuffer));
            }
            buffer = text;
            lower(buffer.data(), size);
            ASSERT_EQ(buffer, expected) << "size " << size << ", offset " << offset;
        }
    }
}

// Where the baseline lacks the vector unit that a version uses (s390x's vector facility, armhf's NEON), GCC builds
// the vector paths for that version alone, which a baseline function cannot inline: there the version runs them.
#if !(defined(__s390x__) && !defined(__VX__)) && !(defined(__arm__) && defined(__ARM_PCS_VFP) && !defined(__ARM_NEON))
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

// The pieces of memmove's runs, up to 8 of its vectors of each width, and past the end of the runs.
TEST(MemmovesRuns, EveryWidthEverySizeAtEveryOffset)
{
    lowersEverySizeAtEveryOffset(16, lowerInMemmovesRuns<64>, memmovesRuns * 64);
    lowersEverySizeAtEveryOffset(16, lowerInMemmovesRuns<32>, memmovesRuns * 32);
    lowersEverySizeAtEveryOffset(16, lowerInMemmovesRuns<16>, memmovesRuns * 16);
}

TEST(MemmovesRuns, StayInsideTheText)
{
    staysInsideTheText(16, memmovesRuns * 64, lowerInMemmovesRuns<64>);
    staysInsideTheText(16, memmovesRuns * 32, lowerInMemmovesRuns<32>);
    staysInsideTheText(16, memmovesRuns * 16, lowerInMemmovesRuns<16>);
}
#endif

TEST(WordPaths, EverySizeAtEveryOffset)
{
    lowersEverySizeAtEveryOffset(1, lowerWords);
}

TEST(WordPaths, StayInsideTheText)
{
    staysInsideTheText(1, 1100, lowerWords);
}

// Runs check as if glibc's memmove wrote vectors of each width that x86's paths tell apart, else once.
template <typename Check>
void besideEachMemmove(Check check)
{
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
    const std::size_t picked = memmoveWidth;
    for (const std::size_t width : {avx2Width, avx512Width}) {
        SCOPED_TRACE(width);
        memmoveWidth = width;
        check();
    }
    memmoveWidth = picked;
#else
    check();
#endif
}

// getLower's own path for short text on the heap, which a string moved in with room to spare brings it. Beside
// 64-byte stores on x86, it hands the longer part of it to the versions.
TEST(ShortHeapPath, EverySizeAtEveryOffset)
{
    besideEachMemmove([] { lowersEverySizeAtEveryOffset(1, lowerShortOnHeap, shortOnHeap()); });
}

TEST(ShortHeapPath, StaysInsideTheText)
{
    besideEachMemmove([] { staysInsideTheText(1, shortOnHeap(), lowerShortOnHeap); });
}

// Every version of lowerLong, each by its name; those that this processor lacks are skipped, saying so.
class EveryVersion : public testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override
    {
        if ((version().needs & ~capabilities(getauxval(AT_HWCAP))) != 0) {
            GTEST_SKIP() << "this processor lacks what the " << version().name << " version needs";
        }
    }
    static const Version& version()
    {
        return versions.at(GetParam());
    }
};

// Every version takes heap text from 16 bytes, where getLower hands it none shorter.
TEST_P(EveryVersion, LowersEverySizeAtEveryOffset)
{
    lowersEverySizeAtEveryOffset(16, version().lower);
}

TEST_P(EveryVersion, StaysInsideTheText)
{
    staysInsideTheText(16, 4100, version().lower);
}

#if defined(__x86_64__)
// The AVX-512 version reads in the pieces of either of glibc's memmoves that processors with AVX-512 get.
TEST(Versions, AvxFiveTwelveBesideEitherMemmove)
{
    if ((avx512 & ~capabilities(0)) != 0) {
        GTEST_SKIP() << "this processor lacks AVX-512";
    }
    besideEachMemmove([] {
        lowersEverySizeAtEveryOffset(16, lowerLongInAvx512);
        staysInsideTheText(16, 4100, lowerLongInAvx512);
    });
}
#endif

INSTANTIATE_TEST_SUITE_P(Versions,
                         EveryVersion,
                         testing::Range<std::size_t>(0, versions.size()),
                         [](const testing::TestParamInfo<std::size_t>& row) {
                             std::string name;
                             for (const char c : std::string(versions.at(row.param).name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                                     name += c;
                                 }
                             }
                             return name;
                         });

TEST(Versions, TheLastNeedsNothing)
{
    EXPECT_EQ(versions.back().needs, 0U) << versions.back().name;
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

// The pick from this target's list, for capability bits that processors have and lack.
TEST(Resolvers, PickByTheCapabilityBits)
{
    struct Row {
        Capabilities capabilities;
        const char* expected;
    };
#if defined(__GLIBC__) && defined(__x86_64__)
    const std::vector<Row> rows = {{0, "SSE2"}, {avx2, "AVX2"}, {avx512 | avx2, "AVX-512"}, {avx512, "AVX-512"}};
#elif defined(__GLIBC__) && defined(__i386__)
    const char* const bare = baseline.vectors ? "SSE2" : "words";
    const std::vector<Row> rows = {{0, bare}, {sse2, "SSE2"}, {avx2 | sse2, "AVX2"}, {avx2, "AVX2"}};
#elif defined(__GLIBC__) && defined(__arm__) && defined(__ARM_PCS_VFP) && !defined(__ARM_NEON)
    // HWCAP_NEON is bit 12; VFP (6) and VFPv3 (13) come without it.
    const std::vector<Row> rows = {{0, "words"},
                                   {1UL << 12, "NEON"},
                                   {(1UL << 6) | (1UL << 13), "words"},
                                   {~0UL, "NEON"},
                                   {~(1UL << 12), "words"}};
#elif defined(__GLIBC__) && defined(__s390x__) && !defined(__VX__)
    // HWCAP_S390_VX is bit 11; the bits beside it say nothing of the vector facility.
    const std::vector<Row> rows = {
        {0, "words"}, {1UL << 11, "vector facility"}, {(1UL << 10) | (1UL << 12), "words"}, {~0UL, "vector facility"}};
#elif defined(__GLIBC__) && defined(__riscv)
    // A bit for each of the single-letter extensions, V's at 'V' - 'A'; qemu's rv64 has 0x112d (IMAFDC), and with V
    // 0x20112d. Where the compiler built no V version, words take every pick.
    const std::vector<Row> rows =
        versions.size() == 1
            ? std::vector<Row>{{0, "words"}, {~0UL, "words"}}
            : std::vector<Row>{
                  {0, "words"}, {0x112d, "words"}, {0x20112d, "V"}, {1UL << 21, "V"}, {~(1UL << 21), "words"}};
#else
    const std::vector<Row> rows = {{0, baseline.name}, {~0UL, baseline.name}};
#endif
    for (const Row& row : rows) {
        EXPECT_STREQ(pick(versions, row.capabilities).name, row.expected) << std::hex << row.capabilities;
    }
}

#if defined(__riscv)
// The V extension's version needs a compiler that builds V code under a target attribute, as GCC does from 14.
TEST(Versions, TheVectorExtensionWhereTheCompilerBuildsIt)
{
    if (versions.size() == 1) {
        GTEST_SKIP() << "this compiler builds no version for the V extension; riscv64 has words alone";
    }
    EXPECT_STREQ(versions.front().name, "V");
}
#endif

}  // namespace
