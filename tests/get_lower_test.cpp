// SPDX-License-Identifier: MIT
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

std::string getLower(std::string str);

namespace {

constexpr std::size_t byteValues = 256;

// The rule, one byte at a time, for comparing against on arbitrary input.
std::string lowerByteByByte(const std::string& text)
{
    std::string lowered = text;
    for (char& c : lowered) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x41 && byte <= 0x5A) {
            c = static_cast<char>(byte + 0x20);
        }
    }
    return lowered;
}

TEST(GetLower, LowersTheFixedText)
{
    EXPECT_EQ(getLower("[SAY it LOUD!]"), "[say it loud!]");
}

TEST(GetLower, ChangesOnlyTheTwentySixCapitals)
{
    std::string every(byteValues, '\0');
    for (std::size_t value = 0; value < byteValues; ++value) {
        every[value] = static_cast<char>(value);
    }
    std::string expected = every;
    expected.replace(0x41, 26, "abcdefghijklmnopqrstuvwxyz");

    EXPECT_EQ(getLower(every), expected);
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

class GetLowerCases : public testing::TestWithParam<Case> {};

TEST_P(GetLowerCases, Converts)
{
    const Case& c = GetParam();
    const std::string result = getLower(c.input);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(getLower(result), result) << "converting again must change nothing";
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Edges,
    GetLowerCases,
    testing::Values(Case{"Empty", "", ""},
                    Case{"NeighboursOfTheCapitalRange", "@[`{", "@[`{"},
                    Case{"SmallLettersDigitsSpacesPunctuation", "az 09 ~!?.,;:-_()[]{}", "az 09 ~!?.,;:-_()[]{}"},
                    Case{"Utf8CapitalAWithDiaeresis", "\xC3\x84", "\xC3\x84"},
                    Case{"HighBytesBesideCapitals", "A\x80Z\xFF\xC1", "a\x80z\xFF\xC1"},
                    Case{"ZeroBytesDoNotEndTheScan", "\0AB\0C\0"s, "\0ab\0c\0"s}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(GetLower, LeavesTheCallersStringAlone)
{
    const std::string callers = "KEEP My CAPITALS";
    static_cast<void>(getLower(callers));
    EXPECT_EQ(callers, "KEEP My CAPITALS");
}

TEST(GetLower, HandsTheArgumentsStorageToTheResult)
{
    const std::size_t beyondInlineStorage = 4096;
    std::string moved(beyondInlineStorage, 'Q');
    const void* const storage = moved.data();

    const std::string result = getLower(std::move(moved));

    EXPECT_TRUE(result.data() == storage) << "the argument's bytes were copied into the result";
    EXPECT_EQ(result, std::string(beyondInlineStorage, 'q'));
}

TEST(GetLower, MatchesTheByteRuleAtEveryLength)
{
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (std::size_t length = 0; length <= 600; ++length) {
        std::string text(length, '\0');
        for (char& c : text) {
            c = static_cast<char>(anyByte(random));
        }
        const std::string lowered = getLower(text);
        ASSERT_EQ(lowered, lowerByteByByte(text)) << "random bytes, length " << length;
        ASSERT_EQ(lowered.c_str()[length], '\0') << "terminator, length " << length;
        ASSERT_EQ(getLower(std::string(length, 'Z')), std::string(length, 'z')) << "capitals, length " << length;
        ASSERT_EQ(getLower(std::string(length, '[')), std::string(length, '[')) << "brackets, length " << length;
    }
}

TEST(GetLower, ConvertsShortTextInARoomyBuffer)
{
    // A moved-in string keeps its capacity, so short text can arrive outside the string's own small buffer. The
    // capitals that shrinking left after its terminator show any write past the end, which the sanitizers cannot
    // see in hand-written instructions.
    constexpr std::size_t past = 64;
    for (std::size_t length = 0; length <= 160; ++length) {
        std::string roomy(4096, 'Q');
        roomy.resize(length);
        const std::string result = getLower(std::move(roomy));
        ASSERT_EQ(result, std::string(length, 'q')) << "length " << length;
        ASSERT_EQ(result.c_str()[length], '\0') << "length " << length;
        ASSERT_EQ(std::string_view(result.c_str() + length + 1, past), std::string(past, 'Q')) << "length " << length;
    }
}

}  // namespace
