// SPDX-License-Identifier: MIT
#include <atomic>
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

// What getLower assumes of the code around it. Where one stops holding, only time is lost, never a byte:
// - libstdc++ (GCC 12): up to 15 bytes stay in a 16-byte buffer at the end of the string object, which its
//   owner may overwrite whole; anywhere else the text takes the heap's path.
// - glibc's memmove (2.36), which copies the text in: a string in its own buffer arrives as two overlapping
//   pieces, of 8 bytes from 8 bytes up and of 4 from 4; of 8 bytes, the last is written last. A load that spans two
//   pieces waits for both.
// - GCC 12 and clang 14 spell the AVX-512 target in different words (WIDEST), and only glibc's loader runs the
//   resolvers of lowerLong's versions (ifuncs); elsewhere the baseline's version runs.

// The size classes, each with its own path in getLower below: 1 to 15 bytes in the string's own buffer, up to 128
// bytes on the heap in the baseline's vectors, and from 129 bytes in the widest vectors that the processor has.
// Where the baseline has no vector unit, lowerLong takes every heap text of 16 bytes and more.
//
// The versions of lowerLong, and how the one that runs is picked:
// - x86-64: AVX-512, AVX2 and SSE2 (the baseline); the compiler's resolver asks the processor.
// - i386: AVX2, SSE2 and whole words (the baseline, i686); the compiler's resolver asks the processor.
// - armhf: NEON and whole words, by the HWCAP_NEON bit that the loader hands the resolver.
// - s390x: the vector facility (z13) and whole words, by the HWCAP_S390_VX bit.
// - arm64 and ppc64el: their baseline's vectors alone, NEON and VSX.
// - armel, riscv64, mips64el, mipsel, and any other: whole words alone.
// Where the baseline has no vector unit, the string's own buffer is lowered in whole words too.
constexpr std::size_t ownBuffer = 16;  // 1 to 15 bytes and the terminator, in the string object itself
// The vector that every x86-64 processor has, and most other vector units; AVX2's and AVX-512's.
constexpr std::size_t baselineWidth = 16;
constexpr std::size_t avx2Width = 32;
constexpr std::size_t avx512Width = 64;

// NOLINTBEGIN(cppcoreguidelines-macro-usage): the preprocessor picks the versions that a target can build
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__) || defined(__VX__)
#define LOWER_BASELINE_VECTORS 1
constexpr std::size_t shortOnHeap = 128;
#else
constexpr std::size_t shortOnHeap = ownBuffer - 1;
#endif
#if defined(__GLIBC__) && defined(__x86_64__)
#define LOWER_VERSIONS_X86_64 1
#elif defined(__GLIBC__) && defined(__i386__) && !defined(__SSE2__)
#define LOWER_VERSIONS_I386 1
#elif defined(__GLIBC__) && defined(__arm__) && defined(__ARM_PCS_VFP) && !defined(__ARM_NEON)
#define LOWER_VERSIONS_ARMHF 1
#elif defined(__GLIBC__) && defined(__s390x__) && !defined(__VX__)
#define LOWER_VERSIONS_S390X 1
#endif
// NOLINTEND(cppcoreguidelines-macro-usage)

static bool inOwnBuffer(const std::string& str);
static void lowerInOwnBuffer(char* bytes, std::size_t size);
static void lowerShortOnHeap(char* bytes, std::size_t size);
#if defined(LOWER_VERSIONS_X86_64)
#if defined(__clang__)
#define WIDEST "avx512bw"  // NOLINT(cppcoreguidelines-macro-usage): an attribute takes no constant
#else
#define WIDEST "arch=x86-64-v4"  // NOLINT(cppcoreguidelines-macro-usage): as above
#endif
// One version for each x86-64 vector width, of which the loader runs the widest the processor has.
[[gnu::target(WIDEST)]] static void lowerLong(char* bytes, std::size_t size);
[[gnu::target("avx2")]] static void lowerLong(char* bytes, std::size_t size);
[[gnu::target("default")]] static void lowerLong(char* bytes, std::size_t size);
#elif defined(LOWER_VERSIONS_I386)
[[gnu::target("avx2")]] static void lowerLong(char* bytes, std::size_t size);
[[gnu::target("sse2")]] static void lowerLong(char* bytes, std::size_t size);
[[gnu::target("default")]] static void lowerLong(char* bytes, std::size_t size);
#else
static void lowerLong(char* bytes, std::size_t size);
#endif

std::string getLower(std::string str)
{
    // The bound is read once and every access stays inside the copy's own storage.
    char* const bytes = str.data();
    const std::size_t size = str.size();
    if (size < ownBuffer && inOwnBuffer(str)) {
        lowerInOwnBuffer(bytes, size);
    } else if (size <= shortOnHeap) {
        lowerShortOnHeap(bytes, size);
    } else {
        lowerLong(bytes, size);
    }
    return str;
}

// The building blocks, defined at the end.
[[gnu::always_inline]] static inline std::uint64_t gather(const char* bytes, std::size_t size);
template <typename Word>
[[gnu::always_inline]] static inline std::uint64_t load(const char* bytes);
[[gnu::always_inline]] static inline std::uint64_t later(std::uint64_t value, std::size_t count);
[[gnu::always_inline]] static inline std::uint64_t earlier(std::uint64_t value, std::size_t count);
#if defined(LOWER_BASELINE_VECTORS)
[[gnu::always_inline]] static inline void storeLowered(char* bytes, std::uint64_t low, std::uint64_t high);
#endif
// On s390x a template keeps the target of its first declaration, which for these must be the vectors' (below).
#if !defined(LOWER_VERSIONS_S390X)
template <std::size_t width, std::size_t run>
[[gnu::always_inline]] static inline void lowerTwoRuns(char* bytes, std::size_t size);
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerVectors(char* bytes, std::size_t size);
#endif
static void lowerBytes(char* bytes, std::size_t size);
[[maybe_unused]] static void lowerWords(char* bytes, std::size_t size);
[[maybe_unused]] static void lowerOwnBufferInWords(char* bytes);

// The versions that a resolver picks from, by the capability bits that the loader hands it (HWCAP_NEON on arm and
// HWCAP_S390_VX on s390x).
enum class Version { words, vectors };
constexpr unsigned long armNeon = 1UL << 12U;
constexpr unsigned long s390xVectorFacility = 1UL << 11U;
constexpr Version armVersion(unsigned long hwcap)
{
    return (hwcap & armNeon) != 0 ? Version::vectors : Version::words;
}
constexpr Version s390xVersion(unsigned long hwcap)
{
    return (hwcap & s390xVectorFacility) != 0 ? Version::vectors : Version::words;
}

// True where the text fills the last 16 bytes of the string object itself, all of which it may overwrite.
static bool inOwnBuffer(const std::string& str)
{
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): only the addresses are compared
    const auto object = reinterpret_cast<std::uintptr_t>(&str);
    const auto text = reinterpret_cast<std::uintptr_t>(str.data());
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    return text == object + (sizeof(std::string) - ownBuffer) && str.capacity() >= ownBuffer - 1;
}

constexpr std::size_t word = sizeof(std::uint64_t);

#if defined(LOWER_BASELINE_VECTORS)

// 8 to 15 bytes: the last word whole, and the rest bytes before it from inside the first word.
[[gnu::always_inline]] static inline void lowerWordAndRest(char* bytes, std::size_t rest)
{
    const std::uint64_t last = load<std::uint64_t>(bytes + rest);
    // The second shift is split in two, since a shift by the whole width of a word is undefined.
    storeLowered(bytes, gather(bytes, rest) | later(last, rest), earlier(earlier(last, word - 1 - rest), 1));
}

// 4 to 7 bytes, which memmove writes as two 4-byte pieces in an order that differs between its variants. The bytes
// of the first piece alone, of both and of the last alone are read apart, so that no load spans two of its stores.
[[gnu::always_inline]] static inline void lowerPieces(char* bytes, std::size_t rest)
{
    if (rest == 0) {
        return storeLowered(bytes, load<std::uint32_t>(bytes), 0);
    }
    constexpr std::size_t piece = sizeof(std::uint32_t);
    const std::uint64_t alone = gather(bytes, rest) | later(gather(bytes + piece, rest), piece);
    // Compilers merge adjacent loads into one, which would span both pieces; the fence keeps these apart.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    storeLowered(bytes, alone | later(gather(bytes + rest, piece - rest), rest), 0);
}

// In the string's own buffer, 1 to 15 bytes, read in loads that lie inside memmove's pieces (as assumed above), and
// written back, terminator and all, in one store, from which the move into the result reads.
static void lowerInOwnBuffer(char* bytes, std::size_t size)
{
    if (size == 1) {
        // Tested first, one byte skips the tests below.
        return storeLowered(bytes, load<std::uint8_t>(bytes), 0);
    }
    if (size >= word) {
        // A constant rest for each size folds gather's tests away: one jump on the size instead of three.
        // NOLINTBEGIN(cppcoreguidelines-avoid-magic-numbers,readability-magic-numbers): the numbers are the rests
        switch (size - word) {
        case 0:
            return lowerWordAndRest(bytes, 0);
        case 1:
            return lowerWordAndRest(bytes, 1);
        case 2:
            return lowerWordAndRest(bytes, 2);
        case 3:
            return lowerWordAndRest(bytes, 3);
        case 4:
            return lowerWordAndRest(bytes, 4);
        case 5:
            return lowerWordAndRest(bytes, 5);
        case 6:
            return lowerWordAndRest(bytes, 6);
        default:
            return lowerWordAndRest(bytes, word - 1);
        }
        // NOLINTEND(cppcoreguidelines-avoid-magic-numbers,readability-magic-numbers)
    }
    if (size >= sizeof(std::uint32_t)) {
        switch (size - sizeof(std::uint32_t)) {
        case 0:
            return lowerPieces(bytes, 0);
        case 1:
            return lowerPieces(bytes, 1);
        case 2:
            return lowerPieces(bytes, 2);
        default:
            return lowerPieces(bytes, 3);
        }
    }
    if (size > 0) {
        // The first and the last two bytes, without a test of the size: of two bytes the first comes twice, and
        // OR-ing a byte into its own place changes nothing. Counted from the end, the second byte is not merged
        // with the first into one load, which would span both of memmove's pieces.
        storeLowered(bytes,
                     load<std::uint8_t>(bytes) | later(load<std::uint8_t>(bytes + size - 2), size - 2) |
                         later(load<std::uint8_t>(bytes + size - 1), size - 1),
                     0);
    }
}

#else
// Where no vector unit runs, the whole buffer in whole words.
static void lowerInOwnBuffer(char* bytes, std::size_t /*size*/)
{
    lowerOwnBufferInWords(bytes);
}
#endif

#if defined(LOWER_BASELINE_VECTORS)
// On the heap, up to 128 bytes: two runs of the baseline's vectors, in getLower itself. Text shorter than a vector
// gets here only in a string moved in with room to spare.
static void lowerShortOnHeap(char* bytes, std::size_t size)
{
    if (size > 4 * baselineWidth) {
        lowerTwoRuns<baselineWidth, 4>(bytes, size);
    } else if (size > 2 * baselineWidth) {
        lowerTwoRuns<baselineWidth, 2>(bytes, size);
    } else if (size >= baselineWidth) {
        lowerTwoRuns<baselineWidth, 1>(bytes, size);
    } else {
        lowerBytes(bytes, size);
    }
}
#else
// Without a vector unit, up to 15 bytes: only text moved in with room to spare.
static void lowerShortOnHeap(char* bytes, std::size_t size)
{
    lowerWords(bytes, size);
}
#endif

// 129 bytes and up, in the widest vectors of each version; from 16 bytes where the baseline has no vector unit.
#if defined(LOWER_VERSIONS_X86_64)
[[gnu::target(WIDEST), maybe_unused]] static void lowerLong(char* bytes, std::size_t size)
{
    lowerVectors<avx512Width>(bytes, size);
}
[[gnu::target("avx2"), maybe_unused]] static void lowerLong(char* bytes, std::size_t size)
{
    lowerVectors<avx2Width>(bytes, size);
}
[[gnu::target("default")]] static void lowerLong(char* bytes, std::size_t size)
{
    lowerVectors<baselineWidth>(bytes, size);
}
#undef WIDEST
#elif defined(LOWER_VERSIONS_I386)
[[gnu::target("avx2"), maybe_unused]] static void lowerLong(char* bytes, std::size_t size)
{
    if (size < avx2Width) {
        return lowerVectors<baselineWidth>(bytes, size);
    }
    lowerVectors<avx2Width>(bytes, size);
}
[[gnu::target("sse2"), maybe_unused]] static void lowerLong(char* bytes, std::size_t size)
{
    lowerVectors<baselineWidth>(bytes, size);
}
[[gnu::target("default")]] static void lowerLong(char* bytes, std::size_t size)
{
    lowerWords(bytes, size);
}
#elif defined(LOWER_VERSIONS_ARMHF) || defined(LOWER_VERSIONS_S390X)
// Picked by the loader's resolver, which runs before the C library is set up: a leaf, without a stack protector.
using Lowering = void (*)(char*, std::size_t);
static void lowerLongInVectors(char* bytes, std::size_t size);  // defined at the end, beside the vectors
extern "C" {
[[gnu::no_stack_protector, gnu::used]] static Lowering lowerLongResolver(unsigned long hwcap)
{
#if defined(LOWER_VERSIONS_ARMHF)
    return armVersion(hwcap) == Version::vectors ? lowerLongInVectors : lowerWords;
#else
    return s390xVersion(hwcap) == Version::vectors ? lowerLongInVectors : lowerWords;
#endif
}
}
[[gnu::ifunc("lowerLongResolver")]] static void lowerLong(char* bytes, std::size_t size);
#elif defined(LOWER_BASELINE_VECTORS)
static void lowerLong(char* bytes, std::size_t size)
{
    lowerVectors<baselineWidth>(bytes, size);
}
#else
static void lowerLong(char* bytes, std::size_t size)
{
    lowerWords(bytes, size);
}
#endif

// The byte rule and its building blocks.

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

// Rare, so out of the way of the paths around it.
[[gnu::cold, gnu::noinline]] static void lowerBytes(char* bytes, std::size_t size)
{
    for (std::size_t x = 0; x < size; ++x) {
        bytes[x] = static_cast<char>(lowerByte(static_cast<unsigned char>(bytes[x])));
    }
}

// Whole words, where no vector unit runs: the byte rule on every byte of a register at once.

// Each byte's low seven bits under a set high bit, less 'A' and less 'Z' + 1, so that no byte borrows from the
// next: the high bit stays where those seven bits are at least 'A', and where they are past 'Z'. A capital is a
// byte below 0x80 with the first and not the second; that high bit, moved down to 0x20, is the case offset.
template <typename Word>
constexpr Word loweredWord(Word bits)
{
    constexpr auto ones = static_cast<Word>(static_cast<Word>(~Word{0}) / UCHAR_MAX);
    constexpr auto highs = static_cast<Word>(ones << (CHAR_BIT - 1));
    constexpr unsigned caseShift = 2;
    static_assert((1U << (CHAR_BIT - 1)) >> caseShift == caseOffset, "the high bit moved down is the offset");
    const auto heptets = static_cast<Word>(bits | highs);
    const auto fromA = static_cast<Word>(heptets - static_cast<Word>(ones * firstCapital));
    const auto pastZ = static_cast<Word>(heptets - static_cast<Word>(ones * (firstCapital + capitalCount)));
    const auto capitals = static_cast<Word>(fromA & static_cast<Word>(~(pastZ | bits)) & highs);
    return static_cast<Word>(bits | static_cast<Word>(capitals >> caseShift));
}

constexpr bool wordsLowerOnlyTheCapitals()
{
    for (unsigned value = 0; value <= UCHAR_MAX; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        constexpr std::uint64_t ones = UINT64_MAX / UCHAR_MAX;
        if (loweredWord<std::uint64_t>(byte * ones) != lowerByte(byte) * ones ||
            loweredWord<std::uint8_t>(byte) != lowerByte(byte)) {
            return false;
        }
    }
    return true;
}
static_assert(wordsLowerOnlyTheCapitals(), "the word rule is the byte rule in every byte");

// A Word at an address aligned to its size, lowered in place: no target splits the load or the store into bytes.
template <typename Word>
[[gnu::always_inline]] static inline void lowerWordAt(char* bytes)
{
    auto* const at = static_cast<char*>(__builtin_assume_aligned(bytes, sizeof(Word)));
    Word bits = 0;
    std::memcpy(&bits, at, sizeof bits);
    bits = loweredWord(bits);
    std::memcpy(at, &bits, sizeof bits);
}

using Register = std::uintptr_t;  // the widest word in a general register: 64 bits or 32

// Whole registers from the first register boundary, and the bytes before and after them in aligned pieces of 1,
// 2 and 4 bytes: misaligned loads trap on some processors and are split into bytes on others.
static void lowerWords(char* bytes, std::size_t size)
{
    constexpr std::size_t half = sizeof(std::uint32_t);
    if (size < sizeof(Register)) {
        return lowerBytes(bytes, size);
    }
    char* at = bytes;
    char* const end = bytes + size;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address's alignment is used
    const auto address = [&at] { return reinterpret_cast<std::uintptr_t>(at); };
    if (address() % sizeof(std::uint16_t) != 0) {
        lowerWordAt<std::uint8_t>(at++);
    }
    if (address() % half != 0) {
        lowerWordAt<std::uint16_t>(at);
        at += sizeof(std::uint16_t);
    }
    if (address() % sizeof(Register) != 0) {
        lowerWordAt<std::uint32_t>(at);
        at += half;
    }
#pragma GCC unroll 4
    for (; static_cast<std::size_t>(end - at) >= sizeof(Register); at += sizeof(Register)) {
        lowerWordAt<Register>(at);
    }
    if (sizeof(Register) > half && static_cast<std::size_t>(end - at) >= half) {
        lowerWordAt<std::uint32_t>(at);
        at += half;
    }
    if (static_cast<std::size_t>(end - at) >= sizeof(std::uint16_t)) {
        lowerWordAt<std::uint16_t>(at);
        at += sizeof(std::uint16_t);
    }
    if (at != end) {
        lowerWordAt<std::uint8_t>(at);
    }
}

// The string's own buffer whole, aligned as the object is: what lies past the terminator is the object's own, and
// no byte changes another.
static void lowerOwnBufferInWords(char* bytes)
{
    static_assert(alignof(std::string) % sizeof(Register) == 0 && ownBuffer % sizeof(Register) == 0,
                  "the buffer is whole registers");
    for (std::size_t x = 0; x < ownBuffer; x += sizeof(Register)) {
        lowerWordAt<Register>(bytes + x);
    }
}

// The vectors, and on s390x the versions that use them: GCC inlines into a z13 version only what is built for z13.
#if defined(LOWER_VERSIONS_S390X)
#pragma GCC push_options
#pragma GCC target("arch=z13")
#endif

template <std::size_t width>
struct VectorOf {
    // NOLINTNEXTLINE(modernize-use-using): GCC drops the vector attribute of an alias template
    typedef unsigned char Lanes __attribute__((vector_size(width)));
    // NOLINTNEXTLINE(modernize-use-using): as above
    typedef signed char Signed __attribute__((vector_size(width)));
    // The text's bytes as one, wherever they lie.
    // NOLINTNEXTLINE(modernize-use-using): as above
    typedef unsigned char Bytes __attribute__((vector_size(width), aligned(1), may_alias));
};

// The vectors are values, never variables whose address is taken: AddressSanitizer would keep such a variable in
// memory, and its stack for use after return does not keep a 64-byte vector's alignment. Every function that takes
// or returns one is static and always inlined, so no call crosses a unit and the compilers' note that AVX changes
// how vectors are passed does not apply.
// The compilers instantiate the templates at the end of the unit, so the note stays off to there.
#pragma GCC diagnostic ignored "-Wpsabi"

// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the text read and written as vectors
template <typename Vector>
[[gnu::always_inline]] static inline Vector loadVector(const char* bytes)
{
    return *reinterpret_cast<const typename VectorOf<sizeof(Vector)>::Bytes*>(bytes);
}

template <typename Vector>
[[gnu::always_inline]] static inline void storeVector(char* bytes, Vector lanes)
{
    *reinterpret_cast<typename VectorOf<sizeof(Vector)>::Bytes*>(bytes) = lanes;
}
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)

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

// The byte rule for all of a vector's bytes at once.
template <typename Vector>
[[gnu::always_inline]] static inline Vector lowered(Vector lanes)
{
    const auto moved = __builtin_convertvector(lanes + capitalsToLowest, typename VectorOf<sizeof(Vector)>::Signed);
    if constexpr (sizeof(Vector) == avx512Width) {
        // AVX-512 adds under a mask where narrower units add a masked offset.
        return moved < pastCapitals ? lanes + caseOffset : lanes;
    } else {
        const auto capitals = __builtin_convertvector(moved < pastCapitals, Vector);
        return lanes + (capitals & caseOffset);
    }
}

// From run to 2 * run vectors' worth, straight through: a run of vectors from the front and one that ends at the
// end, a vector of each at a time. The runs may overlap, so every vector is read before any is written back. No
// arrays: the stack protector would guard the frame of getLower's every call.
template <std::size_t width, std::size_t run>
[[gnu::always_inline]] static inline void lowerTwoRuns(char* bytes, std::size_t size)
{
    if constexpr (run > 0) {
        using Vector = typename VectorOf<width>::Lanes;
        char* const back = bytes + size - run * width;
        const auto first = loadVector<Vector>(bytes);
        const auto last = loadVector<Vector>(back);
        lowerTwoRuns<width, run - 1>(bytes + width, size - width);
        storeVector(bytes, lowered(first));
        storeVector(back, lowered(last));
    }
}

// From width bytes up: a vector at each end and whole vectors between them, from the first width boundary, where
// no store straddles two cache lines. The first vector is read before the loop writes, and the last after the loop
// has given memmove's last stores time to leave the store buffer, but before the one vector it overlaps is written:
// no load spans one of this loop's stores and one of memmove's. The bytes that two vectors share are lowered twice,
// to the same value.
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerVectors(char* bytes, std::size_t size)
{
    using Vector = typename VectorOf<width>::Lanes;
    const auto first = loadVector<Vector>(bytes);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address's offset is used
    std::size_t x = width - reinterpret_cast<std::uintptr_t>(bytes) % width;
#pragma GCC unroll 4
    for (; x + 2 * width <= size; x += width) {
        storeVector(bytes + x, lowered(loadVector<Vector>(bytes + x)));
    }
    const auto last = loadVector<Vector>(bytes + size - width);
    if (x + width < size) {
        storeVector(bytes + x, lowered(loadVector<Vector>(bytes + x)));
    }
    storeVector(bytes, lowered(first));
    storeVector(bytes + size - width, lowered(last));
}

// The vector version where a resolver picks it: in NEON on armhf, and on s390x inside the region above.
#if defined(LOWER_VERSIONS_ARMHF)
[[gnu::target("fpu=neon")]] static void lowerLongInVectors(char* bytes, std::size_t size)
{
    lowerVectors<baselineWidth>(bytes, size);
}
#elif defined(LOWER_VERSIONS_S390X)
static void lowerLongInVectors(char* bytes, std::size_t size)
{
    lowerVectors<baselineWidth>(bytes, size);
}
#pragma GCC pop_options
#endif

constexpr bool bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The short path moves text about as bytes of a word. Toward the word's end in memory is a left shift on a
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

#if defined(LOWER_BASELINE_VECTORS)
// Writes the 16 bytes of the words low and high, lowered, with a single store.
[[gnu::always_inline]] static inline void storeLowered(char* bytes, std::uint64_t low, std::uint64_t high)
{
    using Halves = std::uint64_t __attribute__((vector_size(ownBuffer)));
    using Lanes = VectorOf<ownBuffer>::Lanes;
    const Halves halves = {low, high};
    Lanes lanes;
    std::memcpy(&lanes, &halves, sizeof lanes);
    storeVector(bytes, lowered(lanes));
}
#endif
