// SPDX-License-Identifier: MIT
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

// getLower takes one of three paths, by where the text lies and how long it is:
// - Up to 15 bytes, the empty string too, in the string object's own 16-byte buffer (libstdc++'s), which its owner
//   may overwrite whole: read in pieces shaped after glibc's memmove, which copied the text in (lowerInOwnBuffer),
//   and moved into the result with its length known to fit (assumeFitsOwnBuffer).
// - Up to 128 bytes elsewhere, on the heap: the baseline's 16-byte vectors (lowerShortOnHeap); on x86 beside a
//   memmove that writes 64-byte vectors, up to 64 bytes, in its pieces.
// - Longer: lowerLong, one of the versions below, in the widest vectors that the processor has.
// Where the baseline has no vector unit, whole aligned words do the first path and heap text under 16 bytes, and
// lowerLong the rest.
//
// The versions, each architecture's listed best first with what it needs, and its resolver (an ifunc, which
// glibc's loader runs; elsewhere the baseline's version alone is built):
// - x86-64: AVX-512, AVX2 and SSE2 (the baseline); i386: AVX2, SSE2, and whole words where the baseline lacks
//   SSE2; by what libgcc's __builtin_cpu_supports finds.
// - armhf without NEON in the baseline: NEON and whole words, by HWCAP_NEON, which the loader hands the resolver.
// - s390x without the vector facility in the baseline: the vector facility (z13) and whole words, by HWCAP_S390_VX.
// - riscv64, where the compiler builds V code: the V extension and whole words, by the hwcap's V bit.
// - Any other target: its baseline's 16-byte vectors (NEON, POWER's VSX, SSE2, the vector facility), or whole words.
// Past what they read in memmove's pieces, the vector versions run an aligned loop (lowerVectors): blocks of 8
// vectors, and on x86-64 a vector at a time (loopShape); riscv64's V, as many bytes at a time as its registers hold.
//
// What the paths assume of the code around them. Where one stops holding, only time is lost, never a byte.
// A load waits for the stores that it spans to leave the store buffer unless one store holds all of its bytes,
// the youngest of each; from a 64-byte store, only a load of all of it or of 16 bytes at its start or half-way
// forwards for sure.
// - The string's own buffer: memmove writes the text as two overlapping pieces, of 8 bytes from 8 bytes up, the
//   last written last, and of 4 bytes from 4, in an order that differs between its variants; 2 and 3 bytes as a
//   2-byte piece and the last byte, 1 byte alone.
// - The heap, on x86, up to 8 of memmove's vectors (16, 32 or 64 bytes; below one, halves of it): a run of them
//   from the front, and a younger run that ends at the end, of the largest power of two below the size. Each run
//   is read in pieces of its vectors, and the front run's bytes that the back run leaves in vectors or in two
//   overlapping narrower pieces inside one vector (lowerInMemmovesRuns). The AVX-512 version reads 64-byte
//   pieces where glibc's memmove writes them (memmoveWidth), 32-byte ones elsewhere. Up to 128 bytes beside
//   narrower vectors, getLower's two runs assume nothing of them, nor does the AVX2 version's loop from 129: the
//   loads that wait there cost less than the pieces' tests and the call to a version (seen on Zen 3).
// - Longer heap text: memmove's vectors, the last ones written last, and the aligned loop between (lowerVectors).
//   Past 8 vectors, memmove's loop stores from the first boundary after the text's start: where that is inside its
//   first vector, the bytes that follow that vector up to the next boundary are read apart.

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

constexpr std::size_t ownBuffer = 16;  // 1 to 15 bytes and the terminator, in the string object itself
static bool inOwnBuffer(const std::string& str);
static void lowerInOwnBuffer(char* bytes, std::size_t size);
[[gnu::always_inline]] static inline void assumeFitsOwnBuffer(const std::string& str);
constexpr std::size_t shortOnHeap();
static void lowerShortOnHeap(char* bytes, std::size_t size);
static void lowerLong(char* bytes, std::size_t size);

std::string getLower(std::string str)
{
    // The bound is read once and every access stays inside the copy's own storage.
    char* const bytes = str.data();
    const std::size_t size = str.size();
    if (size < ownBuffer && inOwnBuffer(str)) {
        lowerInOwnBuffer(bytes, size);
        assumeFitsOwnBuffer(str);
        return str;
    }
    if (size <= shortOnHeap()) {
        lowerShortOnHeap(bytes, size);
    } else {
        lowerLong(bytes, size);
    }
    return str;
}

// The configuration.

// The byte rule: the capitals, A to Z, each become its small letter.
constexpr unsigned char firstCapital = 'A';
constexpr unsigned char capitalCount = 26;
constexpr unsigned char caseOffset = 'a' - 'A';

// The vectors that every processor of the target has, if any; most vector units have 16-byte ones.
struct Unit {
    const char* name;
    bool vectors;
};
#if defined(__SSE2__)
constexpr Unit baseline = {"SSE2", true};
#elif defined(__ARM_NEON)
constexpr Unit baseline = {"NEON", true};
#elif defined(__ALTIVEC__)
constexpr Unit baseline = {"VSX", true};
#elif defined(__VX__)
constexpr Unit baseline = {"vector facility", true};
#else
constexpr Unit baseline = {"words", false};
#endif
constexpr std::size_t baselineWidth = 16;
constexpr std::size_t avx2Width = 32;
constexpr std::size_t avx512Width = 64;
constexpr std::size_t memmovesRuns = 8;  // the most vectors that glibc's memmove writes in runs from the ends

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

// How the aligned loop runs on a target (lowerVectors): in blocks of vectors, each read whole before any of it is
// written, or a vector at a time; the blocks apart, in a function whose frame alone pays for what they need; and
// each vector read a second time for its last add, after its offsets are found, rather than kept.
struct LoopShape {
    bool inBlocks;
    bool apart;
    bool readAgain;
};

// Two of the aligned loop's vectors, read and written at once where the unit can. Their lanes hold the bytes in an
// order of the unit's own, which the byte rule, one for each byte alone, does not mind.
template <typename Vector>
struct TwoVectors {
    Vector one;
    Vector other;
};

// A version of lowerLong: its name, the capability bits that it needs, and the function.
using Lowering = void (*)(char* bytes, std::size_t size);
using Capabilities = unsigned long;
struct Version {
    const char* name;
    Capabilities needs;
    Lowering lower;
};

// The first version in the list whose needs the capabilities meet; the last one needs nothing. The resolver runs it
// before the sanitizers' shadow memory is set up, so none of what it runs is instrumented.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): an attribute takes no constant
#define LOWER_EARLY __attribute__((no_stack_protector, no_sanitize("address", "undefined")))
template <std::size_t count>
LOWER_EARLY constexpr const Version& pick(const std::array<Version, count>& versions, Capabilities capabilities)
{
    for (const Version& version : versions) {
        if ((version.needs & ~capabilities) == 0) {
            return version;
        }
    }
    return versions.back();
}

[[maybe_unused]] static void lowerWords(char* bytes, std::size_t size);

// Each architecture's versions, best first, and the capabilities that its resolver reads.
// NOLINTBEGIN(cppcoreguidelines-macro-usage): the preprocessor picks what a target can build
template <std::size_t granule>
[[gnu::always_inline]] static inline void lowerInMemmovesRuns(char* bytes, std::size_t size);

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
// glibc 2.36's header spells C's _Bool, which clang's C++ lacks; later ones spell bool.
#pragma push_macro("_Bool")
#define _Bool bool  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cppcoreguidelines-macro-usage)
#include <sys/platform/x86.h>
#pragma pop_macro("_Bool")
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerVectors(char* bytes, std::size_t size);
constexpr bool onX8664 = sizeof(void*) == sizeof(std::uint64_t);  // else i386
constexpr Capabilities avx512 = 1U << 0U;
constexpr Capabilities avx2 = 1U << 1U;
constexpr Capabilities sse2 = 1U << 2U;
// Each version reads the heap text that it gets, up to memmove's runs, in the pieces that the memmove of a processor
// with its vector unit wrote, as assumed above: AVX-512's 64 bytes or EVEX's 32, AVX2's 32, and SSE2's 16. Past
// them, and for AVX2 and SSE2 past 128 bytes, it runs the aligned loop.
// glibc's memmove writes 64-byte vectors where it counts AVX512F as usable, which its tunables can turn off, and
// the processor is not Intel's, on which it prefers 32. i386's glibc has no memmove in AVX's registers: it writes
// 16-byte vectors, which i386's AVX2 version still reads in 32-byte pieces, at fewer instructions than in theirs.
// Where this guess is wrong, only time is lost.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set once, before main
static std::size_t memmoveWidth = onX8664 ? avx2Width : baselineWidth;
[[gnu::constructor]] static void askGlibcForMemmovesWidth()
{
    __builtin_cpu_init();
    if (onX8664 && CPU_FEATURE_ACTIVE(AVX512F) && !static_cast<bool>(__builtin_cpu_is("intel"))) {
        memmoveWidth = avx512Width;
    }
}
// Whether getLower reads short heap text in memmove's pieces: beside 64-byte stores it does, and hands the versions
// all of it from 65 bytes; beside narrower ones, its two runs of 16-byte vectors cost less (seen on Zen 3).
static inline bool shortHeapInPieces()
{
    return memmoveWidth == avx512Width;
}
// x86-64's loop lowers a vector at a time: in blocks, GCC reads each vector twice, in the add and again for the
// masked one, which took 6% more time from 129 bytes on Zen 5. i386 counts in instructions, and there blocks take
// fewer; with its eight vector registers, each vector is read again, after its offsets are found.
constexpr LoopShape loopShape = {!onX8664, false, !onX8664};
// Beyond memmove's runs of 8 vectors, the aligned loop.
[[gnu::target("avx512bw")]] static void lowerLongInAvx512(char* bytes, std::size_t size)
{
    if (size > memmovesRuns * memmoveWidth) {
        return lowerVectors<avx512Width>(bytes, size);
    }
    if (memmoveWidth == avx512Width) {
        return lowerInMemmovesRuns<avx512Width>(bytes, size);
    }
    lowerInMemmovesRuns<avx2Width>(bytes, size);
}
// From 129 bytes, where x86-64's getLower hands it text, the AVX2 version runs the aligned loop.
[[gnu::target("avx2")]] static void lowerLongInAvx2(char* bytes, std::size_t size)
{
    if (size > 4 * avx2Width) {
        return lowerVectors<avx2Width>(bytes, size);
    }
    lowerInMemmovesRuns<avx2Width>(bytes, size);
}
[[gnu::target("sse2")]] static void lowerLongInSse2(char* bytes, std::size_t size)
{
    if (size > memmovesRuns * baselineWidth) {
        return lowerVectors<baselineWidth>(bytes, size);
    }
    lowerInMemmovesRuns<baselineWidth>(bytes, size);
}
// x86-64 has an AVX-512 version, and i386 none. Where the baseline has SSE2, its version needs nothing; on i386
// without it, words come after.
constexpr Version inAvx512 = {"AVX-512", avx512, lowerLongInAvx512};
constexpr Version inAvx2 = {"AVX2", avx2, lowerLongInAvx2};
constexpr Version inSse2 = {"SSE2", baseline.vectors ? 0 : sse2, lowerLongInSse2};
constexpr Version inWords = {"words", 0, lowerWords};
constexpr std::array<Version, 3> versions =
    onX8664 ? std::array<Version, 3>{{inAvx512, inAvx2, inSse2}} : std::array<Version, 3>{{inAvx2, inSse2, inWords}};
LOWER_EARLY static inline Capabilities capabilities(unsigned long /*hwcap*/)
{
    __builtin_cpu_init();
    return (static_cast<bool>(__builtin_cpu_supports("avx512bw")) ? avx512 : 0) |
           (static_cast<bool>(__builtin_cpu_supports("avx2")) ? avx2 : 0) |
           (static_cast<bool>(__builtin_cpu_supports("sse2")) ? sse2 : 0);
}
#elif defined(__GLIBC__) && defined(__arm__) && defined(__ARM_PCS_VFP)
// ARMv7's vector loads and stores take no offset: each vector at its own address would cost an add. One load
// takes two vectors, lanes interleaved, and needs none; its intrinsic's result holds an array, for which the stack
// protector guards the frame, so the blocks run apart, and shorter text does not pay for it. As on s390x below,
// the vectors are first declared for NEON, here by attributes: GCC 14 restores other options after a pragma's.
constexpr LoopShape loopShape = {true, true, false};
#include <arm_neon.h>
template <typename Vector>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline Vector loadVector(const char* bytes);
template <typename Vector>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline void storeVector(char* bytes, Vector lanes);
template <typename Vector>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline Vector lowered(Vector lanes);
template <typename Vector>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline Vector caseOffsets(Vector lanes);
template <typename Vector>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline TwoVectors<Vector> loadTwo(const char* bytes);
template <typename Vector>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline void storeTwo(char* bytes, TwoVectors<Vector> two);
template <std::size_t width, std::size_t count>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline void lowerBlock(char* at);
template <std::size_t width, std::size_t count>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline void lowerBlockInTwos(char* at);
template <std::size_t width>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline char* lowerBlocks(char* at, const char* end);
template <std::size_t width, bool blocks>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline void lowerVectorsAt(char* bytes, std::size_t size);
template <std::size_t width>
[[gnu::target("fpu=neon"), gnu::noinline]] static void lowerVectorsApart(char* bytes, std::size_t size);
template <std::size_t width, std::size_t count>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline std::size_t
lowerRest(char* bytes, std::size_t x, std::size_t size);
template <std::size_t width>
[[gnu::target("fpu=neon"), gnu::always_inline]] static inline void lowerVectors(char* bytes, std::size_t size);
using NeonLanes = VectorOf<baselineWidth>::Lanes;
template <>
[[gnu::target("fpu=neon"), gnu::always_inline]] inline TwoVectors<NeonLanes> loadTwo(const char* bytes)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the text's bytes as the intrinsic takes them
    const uint8x16x2_t two = vld2q_u8(reinterpret_cast<const std::uint8_t*>(bytes));
    return {two.val[0], two.val[1]};
}
template <>
[[gnu::target("fpu=neon"), gnu::always_inline]] inline void storeTwo(char* bytes, TwoVectors<NeonLanes> two)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): as above
    vst2q_u8(reinterpret_cast<std::uint8_t*>(bytes), uint8x16x2_t{{two.one, two.other}});
}
#if defined(__ARM_NEON)
static void lowerLong(char* bytes, std::size_t size)
{
    lowerVectors<baselineWidth>(bytes, size);
}
#else
[[gnu::target("fpu=neon")]] static void lowerLongInNeon(char* bytes, std::size_t size)
{
    lowerVectors<baselineWidth>(bytes, size);
}
#endif
constexpr bool shortHeapInPieces()
{
    return false;
}
#if defined(__ARM_NEON)
constexpr std::array<Version, 1> versions = {{{baseline.name, 0, lowerLong}}};
static inline Capabilities capabilities(unsigned long hwcap)
{
    return hwcap;
}
#define LOWER_NO_RESOLVER 1
#else
constexpr Capabilities hwcapNeon = 1UL << 12U;
constexpr std::array<Version, 2> versions = {{{"NEON", hwcapNeon, lowerLongInNeon}, {"words", 0, lowerWords}}};
LOWER_EARLY static inline Capabilities capabilities(unsigned long hwcap)
{
    return hwcap;
}
#endif
#elif defined(__GLIBC__) && defined(__s390x__) && !defined(__VX__)
constexpr bool shortHeapInPieces()
{
    return false;
}
constexpr LoopShape loopShape = {true, false, false};
constexpr Capabilities hwcapVectorFacility = 1UL << 11U;
// GCC inlines into a z13 function only what is built for z13, and a template keeps the target of its first
// declaration: the vectors are first declared here, and built for z13, though defined below with the others.
#pragma GCC push_options
#pragma GCC target("arch=z13")
template <typename Vector>
[[gnu::always_inline]] static inline Vector loadVector(const char* bytes);
template <typename Vector>
[[gnu::always_inline]] static inline void storeVector(char* bytes, Vector lanes);
template <typename Vector>
[[gnu::always_inline]] static inline Vector lowered(Vector lanes);
template <typename Vector>
[[gnu::always_inline]] static inline Vector caseOffsets(Vector lanes);
template <typename Vector>
[[gnu::always_inline]] static inline TwoVectors<Vector> loadTwo(const char* bytes);
template <typename Vector>
[[gnu::always_inline]] static inline void storeTwo(char* bytes, TwoVectors<Vector> two);
template <std::size_t width, std::size_t count>
[[gnu::always_inline]] static inline void lowerBlock(char* at);
template <std::size_t width, std::size_t count>
[[gnu::always_inline]] static inline void lowerBlockInTwos(char* at);
template <std::size_t width>
[[gnu::always_inline]] static inline char* lowerBlocks(char* at, const char* end);
template <std::size_t width, std::size_t count>
[[gnu::always_inline]] static inline std::size_t lowerRest(char* bytes, std::size_t x, std::size_t size);
template <std::size_t width, bool blocks>
[[gnu::always_inline]] static inline void lowerVectorsAt(char* bytes, std::size_t size);
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerVectors(char* bytes, std::size_t size);
static void lowerLongInVectorFacility(char* bytes, std::size_t size)
{
    lowerVectors<baselineWidth>(bytes, size);
}
#pragma GCC pop_options
constexpr std::array<Version, 2> versions = {
    {{"vector facility", hwcapVectorFacility, lowerLongInVectorFacility}, {"words", 0, lowerWords}}};
LOWER_EARLY static inline Capabilities capabilities(unsigned long hwcap)
{
    return hwcap;
}
#elif defined(__GLIBC__) && defined(__riscv) && __riscv_xlen == 64 &&                                                  \
    (defined(__riscv_vector) || (defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 14))
// The vector extension, which GCC builds under a target attribute from version 14, and whole words. GCC 14 builds
// its fixed-width vectors wrongly there, so this version is written in the extension's own intrinsics: as many
// bytes at a time as eight of the processor's vector registers hold, whatever their width.
#include <riscv_vector.h>
constexpr bool shortHeapInPieces()
{
    return false;
}
constexpr LoopShape loopShape = {true, false, false};
constexpr Capabilities hwcapVector = 1UL << static_cast<unsigned>('V' - 'A');
[[gnu::target("arch=+v")]] static void lowerLongInVector(char* bytes, std::size_t size)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the text's bytes as the intrinsics take them
    auto* at = reinterpret_cast<std::uint8_t*>(bytes);
    for (std::size_t left = size; left != 0;) {
        const std::size_t count = __riscv_vsetvl_e8m8(left);
        const vuint8m8_t lanes = __riscv_vle8_v_u8m8(at, count);
        const vbool1_t capitals =
            __riscv_vmsltu_vx_u8m8_b1(__riscv_vsub_vx_u8m8(lanes, firstCapital, count), capitalCount, count);
        __riscv_vse8_v_u8m8(at, __riscv_vadd_vx_u8m8_mu(capitals, lanes, lanes, caseOffset, count), count);
        at += count;
        left -= count;
    }
}
constexpr std::array<Version, 2> versions = {{{"V", hwcapVector, lowerLongInVector}, {"words", 0, lowerWords}}};
LOWER_EARLY static inline Capabilities capabilities(unsigned long hwcap)
{
    return hwcap;
}
#else
constexpr bool shortHeapInPieces()
{
    return false;
}
constexpr LoopShape loopShape = {true, false, false};
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerVectors(char* bytes, std::size_t size);
static void lowerLong(char* bytes, std::size_t size)
{
    if constexpr (baseline.vectors) {
        lowerVectors<baselineWidth>(bytes, size);
    } else {
        lowerWords(bytes, size);
    }
}
constexpr std::array<Version, 1> versions = {{{baseline.name, 0, lowerLong}}};
static inline Capabilities capabilities(unsigned long hwcap)
{
    return hwcap;
}
#define LOWER_NO_RESOLVER 1
#endif
#if !defined(LOWER_NO_RESOLVER)
// Run by the loader before the C library is set up: without a stack protector, and external, as clang needs.
extern "C" [[gnu::used]] LOWER_EARLY Lowering lowerLongResolver(unsigned long hwcap)
{
    return pick(versions, capabilities(hwcap)).lower;
}
// The resolver's name as the unit spells it, which a unit that includes this one may change.
#define LOWER_NAME(name) LOWER_SPELLED(name)
#define LOWER_SPELLED(name) #name
[[gnu::ifunc(LOWER_NAME(lowerLongResolver))]] static void lowerLong(char* bytes, std::size_t size);
#undef LOWER_SPELLED
#undef LOWER_NAME
#endif
#undef LOWER_EARLY
// NOLINTEND(cppcoreguidelines-macro-usage)

// The paths.

// The longest text on the heap that getLower lowers itself, in two runs of up to four vectors; where it reads
// memmove's pieces (shortHeapInPieces), only 4 vectors, the longer ones going to the versions.
constexpr std::size_t shortOnHeap()
{
    return baseline.vectors ? baselineWidth * 4 * 2 : ownBuffer - 1;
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

// The move into the result copies the text and its terminator out of the own buffer. Told that they fit it, GCC
// copies them inline on x86 rather than calling memcpy, which would cost short text more than lowering it does;
// libstdc++ 13 and later tell it so themselves.
static inline void assumeFitsOwnBuffer(const std::string& str)
{
    if (str.size() >= ownBuffer) {
        __builtin_unreachable();
    }
}

constexpr std::size_t word = sizeof(std::uint64_t);
[[gnu::always_inline]] static inline std::uint64_t gather(const char* bytes, std::size_t size);
template <typename Word>
[[gnu::always_inline]] static inline std::uint64_t load(const char* bytes);
[[gnu::always_inline]] static inline std::uint64_t later(std::uint64_t value, std::size_t count);
[[gnu::always_inline]] static inline std::uint64_t earlier(std::uint64_t value, std::size_t count);
[[gnu::always_inline]] static inline void storeLowered(char* bytes, std::uint64_t low, std::uint64_t high);
template <std::size_t width, std::size_t run>
[[gnu::always_inline]] static inline void lowerTwoRuns(char* bytes, std::size_t size);
static void lowerBytes(char* bytes, std::size_t size);
[[maybe_unused]] static void lowerOwnBufferInWords(char* bytes);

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
// written back, terminator and all, in one store, from which the move into the result reads. Without a vector
// unit, the whole buffer in whole words.
static void lowerInOwnBuffer(char* bytes, std::size_t size)
{
    if constexpr (!baseline.vectors) {
        return lowerOwnBufferInWords(bytes);
    }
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

// On the heap, up to shortOnHeap(), in getLower itself: two runs of the baseline's vectors, or where it reads
// memmove's pieces, up to 4 vectors in the pieces of its runs. Text shorter than a vector gets here only in a
// string moved in with room to spare, as does all of it where there are no vectors.
static void lowerShortOnHeap(char* bytes, std::size_t size)
{
    if constexpr (!baseline.vectors) {
        return lowerWords(bytes, size);
    }
    if (size < baselineWidth) {
        return lowerBytes(bytes, size);
    }
    if (shortHeapInPieces()) {
        if (size > 4 * baselineWidth) {
            return lowerLong(bytes, size);
        }
        return lowerInMemmovesRuns<baselineWidth>(bytes, size);
    }
    if (size > 4 * baselineWidth) {
        lowerTwoRuns<baselineWidth, 4>(bytes, size);
    } else if (size > 2 * baselineWidth) {
        lowerTwoRuns<baselineWidth, 2>(bytes, size);
    } else {
        lowerTwoRuns<baselineWidth, 1>(bytes, size);
    }
}

// The byte rule and its building blocks.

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
[[gnu::always_inline]] constexpr Word loweredWord(Word bits)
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

// The vectors.

// Vectors are passed only to functions that are static and always inlined, so no call crosses a unit and the
// compilers' note that AVX changes how vectors are passed does not apply. The compilers instantiate the templates
// at the end of the unit, so the note stays off to there; clang heeds this, but GCC prints some of its notes
// anyway, and the build turns them off for GCC (-Wno-psabi).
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

template <typename Vector>
[[gnu::always_inline]] static inline TwoVectors<Vector> loadTwo(const char* bytes)
{
    return {loadVector<Vector>(bytes), loadVector<Vector>(bytes + sizeof(Vector))};
}

template <typename Vector>
[[gnu::always_inline]] static inline void storeTwo(char* bytes, TwoVectors<Vector> two)
{
    storeVector(bytes, two.one);
    storeVector(bytes + sizeof(Vector), two.other);
}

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

// What the byte rule adds to each of a vector's bytes: the case offset to the capitals, 0 to the rest.
template <typename Vector>
[[gnu::always_inline]] static inline Vector caseOffsets(Vector lanes)
{
    const auto moved = __builtin_convertvector(lanes + capitalsToLowest, typename VectorOf<sizeof(Vector)>::Signed);
    return __builtin_convertvector(moved < pastCapitals, Vector) & caseOffset;
}

// The byte rule for all of a vector's bytes at once.
template <typename Vector>
[[gnu::always_inline]] static inline Vector lowered(Vector lanes)
{
    if constexpr (sizeof(Vector) == avx512Width) {
        // AVX-512 adds under a mask where narrower units add a masked offset.
        const auto moved = __builtin_convertvector(lanes + capitalsToLowest, typename VectorOf<sizeof(Vector)>::Signed);
        return moved < pastCapitals ? lanes + caseOffset : lanes;
    } else {
        return lanes + caseOffsets(lanes);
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

template <std::size_t granule>
[[gnu::always_inline]] static inline void lowerInside(char* at, std::size_t size);

// The aligned loop's vectors at a time: all of a block is read before any of it is written, so that the compilers
// pair the loads and the stores where the unit can (ldp and stp on arm64), and one add and one test serve it.
constexpr std::size_t vectorBlock = 8;
static_assert((vectorBlock & (vectorBlock - 1)) == 0, "the rest of a block is done in halves of it");

template <std::size_t width, std::size_t count>
[[gnu::always_inline]] static inline void lowerBlock(char* at)
{
    if constexpr (count > 0) {
        using Vector = typename VectorOf<width>::Lanes;
        const auto lanes = loadVector<Vector>(at);
        lowerBlock<width, count - 1>(at + width);
        storeVector(at, lowered(lanes));
    }
}

// The same two vectors at a time, from at, a multiple of width: told so, SSE2 reads a vector a second time inside
// the add that needs it, rather than copying it first.
template <std::size_t width, std::size_t count>
[[gnu::always_inline]] static inline void lowerBlockInTwos(char* at)
{
    if constexpr (count > 0) {
        using Vector = typename VectorOf<width>::Lanes;
        char* const aligned = static_cast<char*>(__builtin_assume_aligned(at, width));
        if constexpr (loopShape.readAgain) {
            // The fence keeps the second reads, which the compiler would merge with the first.
            const auto one = caseOffsets(loadVector<Vector>(aligned));
            const auto other = caseOffsets(loadVector<Vector>(aligned + width));
            std::atomic_signal_fence(std::memory_order_seq_cst);
            storeVector(aligned, loadVector<Vector>(aligned) + one);
            storeVector(aligned + width, loadVector<Vector>(aligned + width) + other);
            lowerBlockInTwos<width, count - 2>(aligned + 2 * width);
        } else {
            const auto two = loadTwo<Vector>(aligned);
            lowerBlockInTwos<width, count - 2>(aligned + 2 * width);
            storeTwo<Vector>(aligned, {lowered(two.one), lowered(two.other)});
        }
    }
}

// Whole blocks from at, while a block and the last vector fit before end; where they stop.
template <std::size_t width>
[[gnu::always_inline]] static inline char* lowerBlocks(char* at, const char* end)
{
    const char* const lastBlock = end - (vectorBlock + 1) * width;
    do {
        lowerBlockInTwos<width, vectorBlock>(at);
        at += vectorBlock * width;
    } while (at <= lastBlock);
    return at;
}

// Fewer than 2 * count vectors and the last one remain from x: blocks of count, half as many, and so on to one.
template <std::size_t width, std::size_t count>
[[gnu::always_inline]] static inline std::size_t lowerRest(char* bytes, std::size_t x, std::size_t size)
{
    if constexpr (count > 0) {
        if (x + (count + 1) * width <= size) {
            lowerBlock<width, count>(bytes + x);
            x += count * width;
        }
        return lowerRest<width, count / 2>(bytes, x, size);
    }
    return x;
}

template <std::size_t width, bool blocks>
[[gnu::always_inline]] static inline void lowerVectorsAt(char* bytes, std::size_t size);
template <std::size_t width>
[[gnu::noinline]] static void lowerVectorsApart(char* bytes, std::size_t size);

// The aligned loop in this target's shape; where its blocks run apart, shorter text stays inline.
template <std::size_t width>
[[gnu::always_inline]] static inline void lowerVectors(char* bytes, std::size_t size)
{
    if constexpr (loopShape.apart) {
        if (size >= (vectorBlock + 1) * width) {
            return lowerVectorsApart<width>(bytes, size);
        }
        return lowerVectorsAt<width, false>(bytes, size);
    }
    lowerVectorsAt<width, true>(bytes, size);
}

template <std::size_t width>
[[gnu::noinline]] static void lowerVectorsApart(char* bytes, std::size_t size)
{
    lowerVectorsAt<width, true>(bytes, size);
}

// From width bytes up: a vector at each end and whole vectors between them, from the first width boundary, where
// no store straddles two cache lines. The first vector is read before the loop writes, and the last after the loop
// has given memmove's last stores time to leave the store buffer, but before the one vector it overlaps is written:
// no load spans one of this loop's stores and one of memmove's. The bytes that two vectors share are lowered twice,
// to the same value.
// With blocks false, only for text too short for one.
template <std::size_t width, bool blocks>
[[gnu::always_inline]] static inline void lowerVectorsAt(char* bytes, std::size_t size)
{
    using Vector = typename VectorOf<width>::Lanes;
    const auto first = loadVector<Vector>(bytes);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address's offset is used
    std::size_t x = width - reinterpret_cast<std::uintptr_t>(bytes) % width;
    // Past its runs, memmove's first vector overlaps its loop's first where the text starts between boundaries,
    // as heap text can only for vectors wider than malloc's 16-byte alignment. The loop's first vector would span
    // memmove's last store; its bytes after the first vector are read apart, inside the loop's store.
    if constexpr (width > baselineWidth) {
        if (x != width && size > memmovesRuns * width) {
            lowerInside<width>(bytes + width, x);
            x += width;
        }
    }
    if constexpr (!loopShape.inBlocks) {
#pragma GCC unroll 4
        for (; x + 2 * width <= size; x += width) {
            storeVector(bytes + x, lowered(loadVector<Vector>(bytes + x)));
        }
    } else {
        if constexpr (blocks) {
            if (x + (vectorBlock + 1) * width <= size) {
                x = static_cast<std::size_t>(lowerBlocks<width>(bytes + x, bytes + size) - bytes);
            }
        }
        // Without blocks, text of up to two vectors skips the rest's tests with one.
        if (blocks || x + 2 * width <= size) {
            x = lowerRest<width, vectorBlock / 2>(bytes, x, size);
        }
    }
    const auto last = loadVector<Vector>(bytes + size - width);
    if (x + width < size) {
        storeVector(bytes + x, lowered(loadVector<Vector>(bytes + x)));
    }
    storeVector(bytes, lowered(first));
    storeVector(bytes + size - width, lowered(last));
}

// The first and the last Word of size bytes, from sizeof(Word) to twice that.
template <typename Word>
[[gnu::always_inline]] static inline void lowerWordsInside(char* at, std::size_t size)
{
    Word first = 0;
    Word last = 0;
    std::memcpy(&first, at, sizeof first);
    std::memcpy(&last, at + size - sizeof last, sizeof last);
    first = loweredWord(first);
    last = loweredWord(last);
    std::memcpy(at, &first, sizeof first);
    std::memcpy(at + size - sizeof last, &last, sizeof last);
}

// Bytes [at, at + size), 0 < size < granule, that lie inside one of memmove's stores: two pieces of the widest
// power of two that fits, which overlap unless size is one, both read before either is written.
template <std::size_t granule>
[[gnu::always_inline]] static inline void lowerInside(char* at, std::size_t size)
{
    if constexpr (granule > baselineWidth) {
        if (size >= granule / 2) {
            using Half = typename VectorOf<granule / 2>::Lanes;
            const auto first = loadVector<Half>(at);
            const auto last = loadVector<Half>(at + size - granule / 2);
            storeVector(at, lowered(first));
            storeVector(at + size - granule / 2, lowered(last));
            return;
        }
        return lowerInside<granule / 2>(at, size);
    }
    if (size >= word) {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::memcpy(&first, at, word);
        std::memcpy(&last, at + size - word, word);
        using Halves = std::uint64_t __attribute__((vector_size(baselineWidth)));
        Halves halves = {first, last};
        typename VectorOf<baselineWidth>::Lanes lanes;
        std::memcpy(&lanes, &halves, sizeof lanes);
        lanes = lowered(lanes);
        std::memcpy(&halves, &lanes, sizeof lanes);
        first = halves[0];
        last = halves[1];
        std::memcpy(at, &first, word);
        std::memcpy(at + size - word, &last, word);
        return;
    }
    if (size >= sizeof(std::uint32_t)) {
        return lowerWordsInside<std::uint32_t>(at, size);
    }
    if (size >= sizeof(std::uint16_t)) {
        return lowerWordsInside<std::uint16_t>(at, size);
    }
    lowerWordAt<std::uint8_t>(at);
}

template <std::size_t width>
[[gnu::always_inline]] static inline void lowerPiece(char* at)
{
    using Vector = typename VectorOf<width>::Lanes;
    storeVector(at, lowered(loadVector<Vector>(at)));
}

// The bytes before a run of memmove's vectors that ends at the end, size in (0, 2 * granule]: what lies in its
// front stores alone, a whole piece or the rest inside one.
template <std::size_t granule>
[[gnu::always_inline]] static inline void lowerBefore(char* bytes, std::size_t size)
{
    if (size >= granule) {
        lowerPiece<granule>(bytes);
        bytes += granule;
        size -= granule;
        if (size == granule) {
            return lowerPiece<granule>(bytes);
        }
    }
    if (size != 0) {
        lowerInside<granule>(bytes, size);
    }
}

// Heap text as memmove leaves it (assumed above) up to 8 of its vectors of granule bytes, in pieces that each lie
// inside one of its stores: a run from the front and a younger one that ends at the end, of the largest power of
// two below the size.
template <std::size_t granule>
[[gnu::always_inline]] static inline void lowerInMemmovesRuns(char* bytes, std::size_t size)
{
    if constexpr (granule > baselineWidth) {
        // Below its vector, memmove writes halves of it.
        if (size < granule) {
            return lowerInMemmovesRuns<granule / 2>(bytes, size);
        }
        if (size == granule) {
            return lowerPiece<granule>(bytes);
        }
    } else {
        if (size <= granule) {
            return lowerPiece<granule>(bytes);
        }
    }
    char* const end = bytes + size;
    // The back pieces read first, and written back after the front, which they do not overlap.
    using Vector = typename VectorOf<granule>::Lanes;
    if (size <= 2 * granule) {
        const auto last = loadVector<Vector>(end - granule);
        lowerBefore<granule>(bytes, size - granule);
        return storeVector(end - granule, lowered(last));
    }
    if (size <= 4 * granule) {
        const auto last = loadVector<Vector>(end - granule);
        const auto before = loadVector<Vector>(end - 2 * granule);
        lowerBefore<granule>(bytes, size - 2 * granule);
        storeVector(end - 2 * granule, lowered(before));
        return storeVector(end - granule, lowered(last));
    }
    constexpr unsigned top = sizeof(unsigned long long) * CHAR_BIT - 1;
    char* const split = end - (std::size_t{1} << (top - static_cast<unsigned>(__builtin_clzll(size - 1))));
    char* at = bytes;
    for (; at + granule <= split; at += granule) {
        lowerPiece<granule>(at);
    }
    if (at != split) {
        lowerInside<granule>(at, static_cast<std::size_t>(split - at));
    }
    for (at = split; at != end; at += granule) {
        lowerPiece<granule>(at);
    }
}

// The short paths' words.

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

// Writes the 16 bytes of the words low and high, lowered, with a single store. The words go into the vector by
// copy: AddressSanitizer keeps a vector whose address is taken in memory, and its stack for use after return does
// not keep a 64-byte vector's alignment, but these are 16 bytes.
[[gnu::always_inline]] static inline void storeLowered(char* bytes, std::uint64_t low, std::uint64_t high)
{
    using Halves = std::uint64_t __attribute__((vector_size(ownBuffer)));
    using Lanes = VectorOf<ownBuffer>::Lanes;
    const Halves halves = {low, high};
    Lanes lanes;
    std::memcpy(&lanes, &halves, sizeof lanes);
    storeVector(bytes, lowered(lanes));
}
