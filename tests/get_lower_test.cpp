// SPDX-License-Identifier: MIT
#include <cctype>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "get_lower_check.hpp"
#include "placed_new.hpp"

std::string getLower(std::string str);

namespace {

constexpr std::size_t byteValues = 256;

std::string everyByteValue(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t x = 0; x < length; ++x) {
        bytes[x] = static_cast<char>(x * 7 % byteValues);
    }
    return bytes;
}

TEST(ByteRule, AgreesWithTheCLibrarysTolowerInTheCLocale)
{
    // The rule that getLower is checked against, checked once against an oracle written elsewhere.
    const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(c, nullptr);
    for (std::size_t value = 0; value < byteValues; ++value) {
        const std::string byte(1, static_cast<char>(value));
        EXPECT_EQ(static_cast<unsigned char>(byteRule(byte)[0]), tolower_l(static_cast<int>(value), c))
            << "byte " << value;
    }
    freelocale(c);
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
    for (std::size_t length = 0; length <= 600; ++length) {
        const std::string text = randomBytes(random, length);
        const std::string lowered = getLower(text);
        ASSERT_EQ(lowered, byteRule(text)) << "random bytes, length " << length;
        ASSERT_EQ(lowered.c_str()[length], '\0') << "terminator, length " << length;
        ASSERT_EQ(getLower(std::string(length, 'Z')), std::string(length, 'z')) << "capitals, length " << length;
        ASSERT_EQ(getLower(std::string(length, '[')), std::string(length, '[')) << "brackets, length " << length;
    }
}

TEST(GetLower, ConvertsShortTextInARoomyBuffer)
{
    // A moved-in string keeps its capacity, so short text can arrive outside the string's own small buffer. What
    // shrinking left after its terminator, every byte value with capitals among them, shows any write past the end.
    constexpr std::size_t past = 64;
    const std::string every = everyByteValue(4096);
    for (std::size_t length = 0; length <= 160; ++length) {
        std::string roomy = every;
        roomy.resize(length);
        const void* const storage = roomy.data();
        const std::string result = getLower(std::move(roomy));
        ASSERT_EQ(result, byteRule(every.substr(0, length))) << "length " << length;
        ASSERT_TRUE(result.data() == storage) << "the result did not take over the storage, length " << length;
        ASSERT_EQ(result.c_str()[length], '\0') << "length " << length;
        ASSERT_EQ(std::string_view(result.c_str() + length + 1, past), every.substr(length + 1, past))
            << "length " << length;
    }
}

TEST(GetLower, ConvertsAtEveryOffsetInACacheLine)
{
    // Around the sizes where the short paths, the runs shaped after memcpy's stores, and the head, bulk and tail of
    // the long one change. The copy made for the argument is the buffer converted; a moved-in roomy string brings
    // short text to the heap as well.
    const std::vector<std::size_t> sizes = {1,   2,   7,   8,   9,   15,  16,  17,  31,  32,  33,   63,   64,  65,
                                            127, 128, 129, 130, 191, 192, 193, 255, 256, 257, 1000, 2048, 2049};
    std::mt19937 random(20261221);
    for (const std::size_t size : sizes) {
        const std::string text = randomBytes(random, size);
        const std::string expected = byteRule(text);
        for (std::size_t offset = 0; offset < placed::cacheLine; ++offset) {
            std::string copied;
            std::string roomy;
            {
                const placed::At at(offset);
                copied = getLower(text);
                roomy.reserve(size + placed::cacheLine);
            }
            roomy = text;
            const void* const storage = roomy.data();
            roomy = getLower(std::move(roomy));
            ASSERT_TRUE(roomy.data() == storage) << "storage not taken over, size " << size << ", offset " << offset;
            for (const std::string* result : {&copied, &roomy}) {
                const char* const how = result == &copied ? "copied" : "roomy";
                ASSERT_EQ(*result, expected) << how << ", size " << size << ", offset " << offset;
                ASSERT_EQ(result->c_str()[size], '\0') << how << ", size " << size << ", offset " << offset;
            }
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address's offset is looked at
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(roomy.data()) % placed::cacheLine, offset) << "placement";
        }
    }
}

// A string object that lies below its heap text, as a thread's stack may lie below the heap: short text there with
// room to spare must not pass for the object's own buffer, whose bytes past the terminator getLower may overwrite.
struct BelowItsText {
    std::string roomy;
    std::string past;
    std::string result;
    bool below = false;
};

// Not under AddressSanitizer, whose fake stack would move the string objects off the thread's stack; getLower,
// which they are handed to, is still checked.
__attribute__((no_sanitize("address"))) void* lowerBelowItsText(void* argument)
{
    auto& run = *static_cast<BelowItsText*>(argument);
    std::string moved = std::move(run.roomy);
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): only the addresses are compared
    run.below = reinterpret_cast<std::uintptr_t>(&moved) < reinterpret_cast<std::uintptr_t>(moved.data());
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    run.result = getLower(std::move(moved));
    return nullptr;
}

// Memory for a stack that ends at or below the given text, or nullptr. Neither the heap nor mappings lie below the
// other everywhere (qemu-user may map the heap below the program, AddressSanitizer keeps a heap of its own), so
// room is looked for below the text, ever further away.
void* mapBelow(const char* text, std::size_t size)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address is looked at
    const auto end = reinterpret_cast<std::uintptr_t>(text);
    for (std::uintptr_t distance = 0; distance < end; distance = distance == 0 ? size : 2 * distance) {
        const std::uintptr_t top = (end - distance) / size * size;
        if (top <= size) {
            break;
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr): a hint only
        void* const mapped = mmap(reinterpret_cast<void*>(top - size),
                                  size,
                                  PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                                  -1,
                                  0);
        if (mapped == MAP_FAILED) {
            continue;
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address is looked at
        if (reinterpret_cast<std::uintptr_t>(mapped) <= end - size) {
            return mapped;
        }
        munmap(mapped, size);
    }
    return nullptr;
}

TEST(GetLower, ShortHeapTextAboveItsStringObject)
{
    constexpr std::size_t stackSize = std::size_t{1} << 20;
    for (std::size_t length = 0; length < 16; ++length) {
        BelowItsText run;
        run.roomy.reserve(64);
        run.roomy.assign(63, 'Q');
        run.roomy.resize(length);
        run.past = std::string(run.roomy.c_str() + length + 1, 63 - length - 1);
        void* const stack = mapBelow(run.roomy.data(), stackSize);
        if (stack == nullptr) {
            GTEST_SKIP() << "no free memory below the heap text for the thread's stack";
        }
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstack(&attributes, stack, stackSize), 0);
        pthread_t thread{};
        ASSERT_EQ(pthread_create(&thread, &attributes, lowerBelowItsText, &run), 0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        pthread_attr_destroy(&attributes);
        munmap(stack, stackSize);
        if (!run.below) {
            GTEST_SKIP() << "the string object did not lie on the thread's stack, below its heap text";
        }
        ASSERT_EQ(run.result, std::string(length, 'q')) << "length " << length;
        ASSERT_EQ(std::string(run.result.c_str() + length + 1, run.past.size()), run.past) << "length " << length;
    }
}

}  // namespace
