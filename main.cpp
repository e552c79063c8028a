// SPDX-License-Identifier: MIT
#include <array>
#include <cerrno>
#include <climits>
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

// Below 'A' the subtraction wraps to a large value, so one compare tests 'A' to 'Z' without a branch.
constexpr unsigned char lowerByte(unsigned char byte)
{
    const bool capital = static_cast<unsigned char>(byte - firstCapital) < capitalCount;
    return static_cast<unsigned char>(byte + static_cast<unsigned char>(capital) * caseOffset);
}

constexpr bool lowersOnlyTheCapitals()
{
    for (unsigned value = 0; value <= UCHAR_MAX; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        const bool capital = byte >= 'A' && byte <= 'Z';
        if (lowerByte(byte) != (capital ? byte + ('a' - 'A') : byte)) {
            return false;
        }
    }
    return true;
}
static_assert(lowersOnlyTheCapitals(), "exactly the bytes A to Z change, each into its small letter");

constexpr std::uint64_t everyByte = 0x0101010101010101;
constexpr unsigned char highBit = 0x80;

// The same rule for the 8 bytes of a word at once. With each byte's high bit cleared no sum carries into the next
// byte, so a sum's high bit tells whether the byte is at least 'A', and another whether it is above 'Z'.
constexpr std::uint64_t lowerWord(std::uint64_t bytes)
{
    const std::uint64_t low7 = bytes & (everyByte * (highBit - 1));
    const std::uint64_t fromA = low7 + everyByte * (highBit - firstCapital);
    const std::uint64_t pastZ = low7 + everyByte * (highBit - firstCapital - capitalCount);
    const std::uint64_t capitals = fromA & ~pastZ & ~bytes & (everyByte * highBit);
    return bytes | capitals >> 2;  // moves each capital's high bit to 0x20, which 'A' to 'Z' do not have
}

constexpr bool lowersWordsByteByByte()
{
    constexpr std::array<std::uint64_t, 4> neighbours = {0, ~std::uint64_t{0}, everyByte * 'Z', everyByte * '@'};
    for (const std::uint64_t around : neighbours) {
        for (unsigned value = 0; value <= UCHAR_MAX; ++value) {
            for (unsigned position = 0; position < sizeof(std::uint64_t); ++position) {
                const unsigned shift = CHAR_BIT * position;
                const std::uint64_t mask = std::uint64_t{UCHAR_MAX} << shift;
                const std::uint64_t sample = (around & ~mask) | std::uint64_t{value} << shift;
                std::uint64_t expected = 0;
                for (unsigned x = 0; x < sizeof(std::uint64_t); ++x) {
                    const auto byte = static_cast<unsigned char>(sample >> (CHAR_BIT * x));
                    expected |= std::uint64_t{lowerByte(byte)} << (CHAR_BIT * x);
                }
                if (lowerWord(sample) != expected) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(lowersWordsByteByByte(), "a word is lowered as its 8 bytes are, whatever stands beside each");

constexpr std::size_t cacheLine = 64;
// std::string keeps up to 15 bytes and the terminator in a buffer of its own (libstdc++).
constexpr std::size_t inlineBuffer = 16;
// The widest store with which memcpy writes a string of up to four of them (AVX2 and EVEX).
constexpr std::size_t copyVector = 32;
constexpr std::size_t word = sizeof(std::uint64_t);

[[gnu::always_inline]] static inline void lowerRange(char* bytes, std::size_t size)
{
    for (std::size_t x = 0; x < size; ++x) {
        bytes[x] = static_cast<char>(lowerByte(static_cast<unsigned char>(bytes[x])));
    }
}

// A constant trip count lets the compiler turn the loop into straight-line vector code.
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerBlock(char* bytes)
{
    lowerRange(bytes, width);
}

// From width to 2 * width bytes as two blocks that may overlap. Both are read before either is written, so
// each load is served by the stores of the copy, not by the other block's store.
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerEnds(char* bytes, std::size_t size)
{
    std::array<char, width> front{};
    std::array<char, width> back{};
    std::memcpy(front.data(), bytes, width);
    std::memcpy(back.data(), bytes + (size - width), width);
    lowerBlock<width>(front.data());
    lowerBlock<width>(back.data());
    std::memcpy(bytes, front.data(), width);
    std::memcpy(bytes + (size - width), back.data(), width);
}

// Fewer than 2 * width bytes, with every load inside them.
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerWithin(char* bytes, std::size_t size)
{
    if constexpr (width > 0) {
        if (size == width) {
            lowerBlock<width>(bytes);
        } else if (size > width) {
            lowerEnds<width>(bytes, size);
        } else {
            lowerWithin<width / 2>(bytes, size);
        }
    }
}

// Fewer than 2 * width bytes: one fixed block for each set bit of the size, widest first.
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

template <typename Word>
[[gnu::always_inline]] static inline std::uint64_t load(const char* bytes)
{
    Word value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The first size bytes, fewer than a word, as the low bytes of one, read only from inside them.
[[gnu::always_inline]] static inline std::uint64_t gather(const char* bytes, std::size_t size)
{
    if (size >= sizeof(std::uint32_t)) {
        return load<std::uint32_t>(bytes) | load<std::uint32_t>(bytes + size - sizeof(std::uint32_t))
                                                << (CHAR_BIT * (size - sizeof(std::uint32_t)));
    }
    if (size >= sizeof(std::uint16_t)) {
        return load<std::uint16_t>(bytes) | load<std::uint16_t>(bytes + size - sizeof(std::uint16_t))
                                                << (CHAR_BIT * (size - sizeof(std::uint16_t)));
    }
    return size == 1 ? load<std::uint8_t>(bytes) : 0;
}

using Lanes = unsigned char __attribute__((vector_size(inlineBuffer)));
using Halves = std::uint64_t __attribute__((vector_size(inlineBuffer)));

// Writes the 16 bytes low, high, lowered, with a single store.
[[gnu::always_inline]] static inline void storeLowered(char* bytes, std::uint64_t low, std::uint64_t high)
{
    const Halves halves = {low, high};
    Lanes lanes{};
    std::memcpy(&lanes, &halves, sizeof lanes);
    const auto capitals = __builtin_convertvector((lanes - firstCapital) < capitalCount, Lanes);
    lanes += capitals & caseOffset;
    std::memcpy(bytes, &lanes, sizeof lanes);
}

// A string in its own 16-byte buffer, 1 to 15 bytes. memcpy has just written it as two overlapping pieces, from 8
// bytes on the last one after the first and below that the first after the last; each byte is read from inside
// the piece that wrote it last. The buffer goes back, terminator and all, in one store, which the move into the
// result can read from without waiting.
[[gnu::always_inline]] static inline void lowerInline(char* bytes, std::size_t size)
{
    if (size >= word) {
        const std::size_t rest = size - word;
        const std::uint64_t last = load<std::uint64_t>(bytes + rest);
        // The second shift is split in two, since a shift by the whole width of a word is undefined.
        storeLowered(bytes,
                     gather(bytes, rest) | last << (CHAR_BIT * rest),
                     (last >> (CHAR_BIT * (word - 1 - rest))) >> CHAR_BIT);
    } else if (size > 0) {
        // Shorter than a word, with its terminator: the move reads it from inside this one word.
        const std::uint64_t first =
            size >= sizeof(std::uint32_t)
                ? load<std::uint32_t>(bytes) | gather(bytes + sizeof(std::uint32_t), size - sizeof(std::uint32_t))
                                                   << (CHAR_BIT * sizeof(std::uint32_t))
                : load<std::uint8_t>(bytes) | gather(bytes + 1, size - 1) << CHAR_BIT;
        const std::uint64_t lowered = lowerWord(first);
        std::memcpy(bytes, &lowered, sizeof lowered);
    }
}

// Up to 4 * 32 bytes, in the blocks that memcpy writes last: the last 32 bytes, for more than 64 also the 32
// before them, and what is left from the front, so that every load is forwarded from one of its stores. At this
// size a dispatch to wider code would cost more than it saves.
static void lowerShaped(char* bytes, std::size_t size)
{
    constexpr std::size_t halfVector = copyVector / 2;
    if (size < halfVector) {
        lowerWithin<word>(bytes, size);
    } else if (size < copyVector) {
        lowerBlock<halfVector>(bytes + (size - halfVector));
        lowerWithin<word>(bytes, size - halfVector);
    } else if (size <= 2 * copyVector) {
        lowerBlock<copyVector>(bytes + (size - copyVector));
        lowerWithin<copyVector>(bytes, size - copyVector);
    } else {
        lowerBlock<copyVector>(bytes + (size - copyVector));
        lowerBlock<copyVector>(bytes + (size - 2 * copyVector));
        const std::size_t rest = size - 2 * copyVector;
        lowerWithin<copyVector>(bytes, rest < copyVector ? rest : copyVector);
        if (rest > copyVector) {
            lowerWithin<copyVector>(bytes + copyVector, rest - copyVector);
        }
    }
}

// True where the text sits in the string object's own buffer, 16 bytes of which it may overwrite.
static bool isInline(const std::string& str)
{
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): only the addresses are compared
    const auto object = reinterpret_cast<std::uintptr_t>(&str);
    const auto text = reinterpret_cast<std::uintptr_t>(str.data());
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    return text >= object && text + inlineBuffer <= object + sizeof(std::string) && str.capacity() >= inlineBuffer - 1;
}

// One clone per vector width; the loader's resolver runs the widest the processor has.
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] static void lowerBytes(char* bytes, std::size_t size)
{
    // Wide stores that straddle cache lines run at half speed, so the bulk starts on a line boundary.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address's offset in its line is used
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);
    const std::size_t head = (cacheLine - address % cacheLine) % cacheLine;
    lowerBits<cacheLine / 2>(bytes, head);
    const std::size_t bulk = (size - head) / cacheLine * cacheLine;
    // A whole line per turn, so the loop is straight vector code with little overhead wherever it lands.
    for (std::size_t x = head; x < head + bulk; x += cacheLine) {
        lowerBlock<cacheLine>(bytes + x);
    }
    lowerBits<cacheLine / 2>(bytes + head + bulk, size - head - bulk);
}

// Its short paths are a few dozen instructions; starting it on a cache line keeps their speed from depending on
// where the linker happens to put it.
[[gnu::aligned(cacheLine)]] std::string getLower(std::string str)
{
    // The bound is read once and every access stays inside the copy's own storage.
    char* const bytes = str.data();
    const std::size_t size = str.size();
    if (size < inlineBuffer && isInline(str)) {
        lowerInline(bytes, size);
    } else if (size <= 4 * copyVector) {
        lowerShaped(bytes, size);
    } else {
        lowerBytes(bytes, size);
    }
    return str;
}
