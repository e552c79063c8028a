// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

std::string getLower(std::string str);

int main()
{
    const std::string myString = "[SAY it LOUD!]";

    errno = 0;
    std::cout << getLower(myString) << std::endl;
    if (!std::cout) {
        // A lost line must not look like success; errno still holds the failed write's reason.
        const int reason = errno;
        std::cerr << "lower: write error";
        if (reason != 0) {
            std::cerr << ": " << std::strerror(reason);
        }
        std::cerr << '\n';
        return 1;
    }
    return 0;
}

constexpr unsigned char firstCapital = 'A';
constexpr unsigned char capitalCount = 26;
constexpr unsigned char caseOffset = 'a' - 'A';

constexpr std::size_t cacheLine = 64;

[[gnu::always_inline]] static inline void lowerRange(char* bytes, std::size_t size)
{
    for (std::size_t x = 0; x < size; ++x) {
        const auto byte = static_cast<unsigned char>(bytes[x]);
        // Below 'A' the subtraction wraps to a large value, so one compare tests 'A' to 'Z' without a branch.
        const bool capital = static_cast<unsigned char>(byte - firstCapital) < capitalCount;
        bytes[x] = static_cast<char>(byte + static_cast<unsigned char>(capital) * caseOffset);
    }
}

// A constant trip count lets the compiler turn the loop into straight-line vector code.
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerBlock(char* bytes)
{
    lowerRange(bytes, width);
}

// Fewer than 2 * width bytes: one fixed block for each set bit of the size, widest first, so no byte is visited twice.
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerBits(char* bytes, std::size_t size)
{
    if constexpr (width > 0) {
        if ((size & width) != 0) {
            lowerBlock<width>(bytes);
            bytes += width;
        }
        lowerBits<width / 2>(bytes, size);
    }
}

// Fewer than 2 * width bytes, in a few predictable branches instead of a byte loop. memcpy writes such a string as
// its first and its last `width` bytes, two overlapping stores; reading the last `width` as one block and the rest
// from the front in smaller ones keeps every load inside one of those stores, so it is forwarded, not stalled.
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerShort(char* bytes, std::size_t size)
{
    if constexpr (width > 0) {
        if (size >= width) {
            lowerBlock<width>(bytes + (size - width));
            lowerBits<width / 2>(bytes, size - width);
        } else {
            lowerShort<width / 2>(bytes, size);
        }
    }
}

// One clone per vector width; the loader's resolver runs the widest the processor has.
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] static void lowerBytes(char* bytes, std::size_t size)
{
    if (size < cacheLine) {
        lowerShort<cacheLine / 2>(bytes, size);
        return;
    }
    // Wide stores that straddle cache lines run at half speed, so the bulk starts on a line boundary.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address's offset in its line is used
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);
    const std::size_t head = (cacheLine - address % cacheLine) % cacheLine;
    lowerBits<cacheLine / 2>(bytes, head);
    const std::size_t bulk = (size - head) / cacheLine * cacheLine;
    lowerRange(bytes + head, bulk);
    lowerBits<cacheLine / 2>(bytes + head + bulk, size - head - bulk);
}

std::string getLower(std::string str)
{
    // The bound is read once and every access stays below it, as the checked at() would ensure.
    lowerBytes(str.data(), str.size());
    return str;
}
