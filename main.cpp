// SPDX-License-Identifier: MIT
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

constexpr std::size_t cacheLine = 64;
// std::string keeps up to 15 bytes and the terminator in a buffer of its own (libstdc++).
constexpr std::size_t inlineBuffer = 16;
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

template <std::size_t width>
struct VectorOf {
    // NOLINTNEXTLINE(modernize-use-using): GCC drops the vector attribute of an alias template
    typedef unsigned char Lanes __attribute__((vector_size(width)));
    // NOLINTNEXTLINE(modernize-use-using): as above
    typedef signed char Signed __attribute__((vector_size(width)));
};
// The vector that every x86-64 processor has, and most other vector units.
using Lanes = VectorOf<inlineBuffer>::Lanes;

// Moved up by 128 - 'A', the capitals become the 26 lowest signed bytes: one signed compare, which every vector unit
// has, picks them out, where an unsigned one takes two instructions on SSE2.
constexpr auto capitalsToLowest = static_cast<unsigned char>(SCHAR_MAX + 1 - firstCapital);
constexpr auto pastCapitals = static_cast<signed char>(SCHAR_MIN + capitalCount);

constexpr bool signedCompareFindsTheCapitals()
{
    for (unsigned value = 0; value <= UCHAR_MAX; ++value) {
        const auto moved = static_cast<signed char>(static_cast<unsigned char>(value + capitalsToLowest));
        if ((moved < pastCapitals) != (value >= 'A' && value <= 'Z')) {
            return false;
        }
    }
    return true;
}
static_assert(signedCompareFindsTheCapitals(), "the vectors' compare picks exactly the bytes A to Z");

// The byte rule for all of a vector's bytes at once. It works in place: a wide vector passed by value would be
// passed differently with and without AVX.
template <typename Vector>
[[gnu::always_inline]] static inline void lowerLanes(Vector& lanes)
{
    const auto moved = __builtin_convertvector(lanes + capitalsToLowest, typename VectorOf<sizeof(Vector)>::Signed);
    const auto capitals = __builtin_convertvector(moved < pastCapitals, Vector);
    lanes += capitals & caseOffset;
}

// One vector's worth, in place.
template <typename Vector>
[[gnu::always_inline]] static inline void lowerAt(char* bytes)
{
    Vector lanes;
    std::memcpy(&lanes, bytes, sizeof lanes);
    lowerLanes(lanes);
    std::memcpy(bytes, &lanes, sizeof lanes);
}

// pieces vectors one after the other.
template <typename Vector, std::size_t pieces>
[[gnu::always_inline]] static inline void lowerRun(char* bytes)
{
    for (std::size_t x = 0; x < pieces; ++x) {
        lowerAt<Vector>(bytes + x * sizeof(Vector));
    }
}

// Whole vectors from the front, then the rest in smaller pieces, so that no load reaches past size.
template <typename Vector>
[[gnu::always_inline]] static inline void lowerUpTo(char* bytes, std::size_t size)
{
    const std::size_t whole = size / sizeof(Vector) * sizeof(Vector);
    for (std::size_t x = 0; x < whole; x += sizeof(Vector)) {
        lowerAt<Vector>(bytes + x);
    }
    lowerBits<sizeof(Vector) / 2>(bytes + whole, size - whole);
}

// From pieces to 2 * pieces vectors' worth, as a run of vectors from the front and one that ends at the end, in
// the fewest instructions. The runs may overlap, so every vector is read before any is written back.
template <typename Vector, std::size_t pieces>
[[gnu::always_inline]] static inline void lowerEnds(char* bytes, std::size_t size)
{
    if constexpr (pieces > 0) {
        char* const back = bytes + (size - pieces * sizeof(Vector));
        Vector first;
        Vector last;
        std::memcpy(&first, bytes, sizeof first);
        std::memcpy(&last, back, sizeof last);
        lowerEnds<Vector, pieces - 1>(bytes + sizeof(Vector), size - sizeof(Vector));
        lowerLanes(first);
        lowerLanes(last);
        std::memcpy(bytes, &first, sizeof first);
        std::memcpy(back, &last, sizeof last);
    }
}

// From pieces to 2 * pieces vectors' worth. memcpy writes this much as a run from the front and then, over it, a
// run of as many bytes that ends at the end (glibc 2.36's AVX2, EVEX and AVX-512 variants, up to 256 bytes). A
// load that spans two stores waits for both to leave the store buffer, so each byte is read from inside the store
// that wrote it last: the back run whole, the front up to where the back run starts.
template <typename Vector, std::size_t pieces>
[[gnu::always_inline]] static inline void lowerEndsAsWritten(char* bytes, std::size_t size)
{
    const std::size_t front = size - pieces * sizeof(Vector);
    lowerUpTo<Vector>(bytes, front);
    lowerRun<Vector, pieces>(bytes + front);
}

constexpr bool bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The inline path moves text about as bytes of a word. Toward the word's end in memory is a left shift on a
// little-endian processor and a right one on a big-endian one.
[[gnu::always_inline]] static inline std::uint64_t later(std::uint64_t value, std::size_t count)
{
    return bigEndian ? value >> (CHAR_BIT * count) : value << (CHAR_BIT * count);
}

[[gnu::always_inline]] static inline std::uint64_t earlier(std::uint64_t value, std::size_t count)
{
    return bigEndian ? value << (CHAR_BIT * count) : value >> (CHAR_BIT * count);
}

// A Word's bytes as the first bytes of a word in memory.
template <typename Word>
[[gnu::always_inline]] static inline std::uint64_t load(const char* bytes)
{
    Word value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return bigEndian ? std::uint64_t{value} << (CHAR_BIT * (word - sizeof value)) : value;
}

// The first size bytes, fewer than a word, as the first bytes of one, read only from inside them.
[[gnu::always_inline]] static inline std::uint64_t gather(const char* bytes, std::size_t size)
{
    if (size >= sizeof(std::uint32_t)) {
        return load<std::uint32_t>(bytes) |
               later(load<std::uint32_t>(bytes + size - sizeof(std::uint32_t)), size - sizeof(std::uint32_t));
    }
    if (size >= sizeof(std::uint16_t)) {
        return load<std::uint16_t>(bytes) |
               later(load<std::uint16_t>(bytes + size - sizeof(std::uint16_t)), size - sizeof(std::uint16_t));
    }
    return size == 1 ? load<std::uint8_t>(bytes) : 0;
}

// Writes the 16 bytes of the words low and high, lowered, with a single store.
[[gnu::always_inline]] static inline void storeLowered(char* bytes, std::uint64_t low, std::uint64_t high)
{
    using Halves = std::uint64_t __attribute__((vector_size(inlineBuffer)));
    const Halves halves = {low, high};
    Lanes lanes;
    std::memcpy(&lanes, &halves, sizeof lanes);
    lowerLanes(lanes);
    std::memcpy(bytes, &lanes, sizeof lanes);
}

// 8 to 15 bytes: the last word whole, and the rest bytes before it from the first one.
[[gnu::always_inline]] static inline void lowerWordAndRest(char* bytes, std::size_t rest)
{
    const std::uint64_t last = load<std::uint64_t>(bytes + rest);
    // The second shift is split in two, since a shift by the whole width of a word is undefined.
    storeLowered(bytes, gather(bytes, rest) | later(last, rest), earlier(earlier(last, word - 1 - rest), 1));
}

// Of the two 4-byte pieces in which memcpy copies 4 to 7 bytes, glibc's SSE2 and AVX2 variants write the first one
// last, and its EVEX and AVX-512 ones, which it takes where the processor has AVX-512VL, the last one. A wrong guess
// costs only time: a load that spans both pieces waits for both stores instead of taking the later one's bytes.
[[gnu::always_inline]] static inline bool lastPieceLast()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

// A string in its own 16-byte buffer, up to 15 bytes. memcpy has just written it as two overlapping pieces, from 8
// bytes on the last one after the first, and each byte is read from inside the piece that wrote it last. The buffer
// goes back, terminator and all, in one store, which the move into the result can read from without waiting.
[[gnu::always_inline]] static inline void lowerInline(char* bytes, std::size_t size)
{
    if (size == 1) {
        // Tested first, one byte skips the tests below, which took a fifth of its time.
        storeLowered(bytes, load<std::uint8_t>(bytes), 0);
    } else if (size >= word) {
        // Each constant rest makes gather's tests fold away: one jump through a table instead of up to three tests,
        // which took 6 to 9 per cent of the time at 8 to 11 bytes. The numbers are the rests themselves.
        // NOLINTBEGIN(cppcoreguidelines-avoid-magic-numbers,readability-magic-numbers)
        switch (size - word) {
        case 0:
            lowerWordAndRest(bytes, 0);
            break;
        case 1:
            lowerWordAndRest(bytes, 1);
            break;
        case 2:
            lowerWordAndRest(bytes, 2);
            break;
        case 3:
            lowerWordAndRest(bytes, 3);
            break;
        case 4:
            lowerWordAndRest(bytes, 4);
            break;
        case 5:
            lowerWordAndRest(bytes, 5);
            break;
        case 6:
            lowerWordAndRest(bytes, 6);
            break;
        default:
            lowerWordAndRest(bytes, word - 1);
            break;
        }
        // NOLINTEND(cppcoreguidelines-avoid-magic-numbers,readability-magic-numbers)
    } else if (size >= sizeof(std::uint32_t)) {
        const std::size_t rest = size - sizeof(std::uint32_t);
        if (lastPieceLast()) {
            storeLowered(bytes, gather(bytes, rest) | later(load<std::uint32_t>(bytes + rest), rest), 0);
        } else {
            storeLowered(bytes,
                         load<std::uint32_t>(bytes) |
                             later(gather(bytes + sizeof(std::uint32_t), rest), sizeof(std::uint32_t)),
                         0);
        }
    } else if (size > 0) {
        // The first and the last two bytes, without a test of the size: of two bytes the first comes twice, and
        // OR-ing a byte into its own place changes nothing. Counted from the end, the second byte is not merged
        // with the first into one load, which would span both of memcpy's pieces.
        storeLowered(bytes,
                     load<std::uint8_t>(bytes) | later(load<std::uint8_t>(bytes + size - 2), size - 2) |
                         later(load<std::uint8_t>(bytes + size - 1), size - 1),
                     0);
    }
}

// Short text outside its own buffer is rare: it takes a string moved in with room to spare. Out of the way, it leaves
// the path of text in its own buffer straight.
[[gnu::cold, gnu::noinline]] static void lowerFew(char* bytes, std::size_t size)
{
    lowerBits<word>(bytes, size);
}

// Up to two cache lines outside the inline buffer: two runs of as many vectors as fit. The result takes this buffer
// over without reading it, so the fewest instructions win over loads shaped after the copy's stores. The vectors are
// the baseline's, since a call through the resolver costs 6 to 9 per cent of the time at these sizes.
static void lowerShort(char* bytes, std::size_t size)
{
    if (size > 4 * sizeof(Lanes)) {
        lowerEnds<Lanes, 4>(bytes, size);
    } else if (size > 2 * sizeof(Lanes)) {
        lowerEnds<Lanes, 2>(bytes, size);
    } else if (size >= sizeof(Lanes)) {
        lowerEnds<Lanes, 1>(bytes, size);
    } else {
        lowerFew(bytes, size);
    }
}

// True where the text fills the last 16 bytes of the string object itself, its own buffer in libstdc++, all of which
// it may overwrite. Elsewhere, as with another library's layout, the text takes the general path.
static bool isInline(const std::string& str)
{
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): only the addresses are compared
    const auto object = reinterpret_cast<std::uintptr_t>(&str);
    const auto text = reinterpret_cast<std::uintptr_t>(str.data());
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    return text == object + (sizeof(std::string) - inlineBuffer) && str.capacity() >= inlineBuffer - 1;
}

// One clone per vector width on x86-64, of which the loader's resolver runs the widest the processor has. The
// resolver is an ifunc, which glibc's loader provides and musl's does not. GCC 12 takes AVX-512 as a clone only by
// its level, and clang 14's resolver never picks a clone named by a level, so each compiler names it its own way.
// Elsewhere the compiler builds the vectors for the target's own vector unit.
#if defined(__x86_64__) && defined(__GLIBC__)
#if defined(__clang__)
#define LOWER_CLONES gnu::target_clones("avx512bw", "avx2", "default")
#else
#define LOWER_CLONES gnu::target_clones("arch=x86-64-v4", "avx2", "default")
#endif
#else
#define LOWER_CLONES
#endif

// The vector in which glibc's AVX2 and EVEX memcpy variants copy (2.36), and half a cache line.
using Piece = VectorOf<cacheLine / 2>::Lanes;
// Up to here glibc's variants copy in vectors, not with rep movsb, and the store buffer (64 stores on AMD's Zen 3)
// can still hold what they wrote.
constexpr std::size_t storeBuffered = 2048;

[[LOWER_CLONES]] static void lowerBytes(char* bytes, std::size_t size)
{
    constexpr std::size_t pieces = 4;
    constexpr std::size_t backRun = pieces * sizeof(Piece);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address's offset in its line is used
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);
    if (size <= 2 * backRun) {
        lowerEndsAsWritten<Piece, pieces>(bytes, size);
    } else if (size <= storeBuffered) {
        // memcpy writes this as pieces on piece boundaries from the first one after the start, then four pieces
        // that end at the end, and last of all its first piece. Each byte is read from inside the store that wrote
        // it last.
        char* const back = bytes + size - backRun;
        const std::size_t firstBoundary = sizeof(Piece) - address % sizeof(Piece);
        lowerAt<Piece>(bytes);
        // What the first piece left of the one that starts on the first boundary.
        lowerBits<sizeof(Piece)>(bytes + sizeof(Piece), firstBoundary);
        char* x = bytes + firstBoundary + sizeof(Piece);
        for (; x + sizeof(Piece) <= back; x += sizeof(Piece)) {
            lowerAt<Piece>(x);
        }
        lowerBits<sizeof(Piece) / 2>(x, static_cast<std::size_t>(back - x));
        lowerRun<Piece, pieces>(back);
    } else {
        // Long past what the store buffer holds, the text is read from the cache. Wide stores that straddle cache
        // lines run at half speed, so the bulk starts on a line boundary.
        const std::size_t head = (cacheLine - address % cacheLine) % cacheLine;
        lowerBits<cacheLine / 2>(bytes, head);
        const std::size_t bulk = (size - head) / cacheLine * cacheLine;
        // A whole line per turn, so the loop is straight vector code with little overhead wherever it lands.
        for (std::size_t x = head; x < head + bulk; x += cacheLine) {
            lowerBlock<cacheLine>(bytes + x);
        }
        lowerBits<cacheLine / 2>(bytes + head + bulk, size - head - bulk);
    }
}

// Its short paths are a few dozen instructions: starting it on a cache line keeps them from straddling one. Where
// the linker puts the code around it still moves their times by up to about 15 per cent (bench/README.md).
[[gnu::aligned(cacheLine)]] std::string getLower(std::string str)
{
    // The bound is read once and every access stays inside the copy's own storage.
    char* const bytes = str.data();
    const std::size_t size = str.size();
    if (size < inlineBuffer && isInline(str)) {
        lowerInline(bytes, size);
    } else if (size <= 2 * cacheLine) {
        lowerShort(bytes, size);
    } else {
        lowerBytes(bytes, size);
    }
    return str;
}
