// SPDX-License-Identifier: MIT
// getLower on a string past 4 GiB, where a 32-bit position would wrap: moved in and checked by its pattern, so that
// the peak stays near the string's own size.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

std::string getLower(std::string str);

namespace {

constexpr std::size_t gibibyte = std::size_t{1} << 30;
constexpr std::size_t needed = 6 * gibibyte;

// What /proc/meminfo says may still be had, in bytes; 0 where it says nothing.
std::size_t memoryAvailable()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        std::size_t kibibytes = 0;
        if (fields >> name >> kibibytes && name == "MemAvailable:") {
            return kibibytes * 1024;
        }
    }
    return 0;
}

// 0x40 to 0x7F over and over: the capitals, their neighbours and the small letters.
char patternAt(std::size_t x)
{
    return static_cast<char>(0x40 + x % 64);
}

char loweredAt(std::size_t x)
{
    const char c = patternAt(x);
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

TEST(HugeString, PastFourGibibytes)
{
    if (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        GTEST_SKIP() << "skipped: a 32-bit target holds no string of 4 GiB";
    }
    if (!std::string(LOWER_LAUNCHER_NAME).empty()) {
        GTEST_SKIP() << "skipped: it runs natively only, not under " << LOWER_LAUNCHER_NAME;
    }
    const std::size_t available = memoryAvailable();
    if (available < needed) {
        GTEST_SKIP() << "skipped: it needs 6 GiB available, and /proc/meminfo gives " << available / (1 << 20)
                     << " MiB";
    }
    // Past 4 GiB by a vector's worth and an odd tail.
    const std::size_t size = (std::size_t{4} << 30) + 4097;
    std::string text(size, '\0');
    for (std::size_t x = 0; x < size; ++x) {
        text[x] = patternAt(x);
    }
    const void* const storage = text.data();
    const std::string lowered = getLower(std::move(text));
    ASSERT_EQ(lowered.size(), size);
    ASSERT_TRUE(lowered.data() == storage) << "the text was copied";
    for (std::size_t x = 0; x < size; ++x) {
        if (lowered[x] != loweredAt(x)) {
            FAIL() << "byte " << x << " is " << static_cast<int>(lowered[x]) << ", not " << int{loweredAt(x)};
        }
    }
}

}  // namespace
