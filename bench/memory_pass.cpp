// SPDX-License-Identifier: MIT
// The limit beside the signature floor: getLower's signature, then one load and one store of every byte in the
// shape of getLower's own loop, with nothing lowered. bench/compare.py builds it for the widest vectors that the
// processor's version of getLower runs (MEMORY_PASS_WIDTH). A compiler deletes a store of what it just loaded,
// so every value goes through an empty barrier that it cannot see into.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifndef MEMORY_PASS_WIDTH
#define MEMORY_PASS_WIDTH 16  // NOLINT(cppcoreguidelines-macro-usage): set by the build
#endif

namespace {

template <std::size_t width>
struct VectorOf {
    // NOLINTNEXTLINE(modernize-use-using): GCC drops the vector attribute of an alias template
    typedef char Lanes __attribute__((vector_size(width)));
};
template <std::size_t width>
using Vector = typename VectorOf<width>::Lanes;

template <typename Value>
[[gnu::always_inline]] inline void hide(Value& value)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("" : "+x"(value));
#elif defined(__aarch64__)
    asm volatile("" : "+w"(value));
#else
    asm volatile("" : "+m"(value));
#endif
}

template <typename Value>
[[gnu::always_inline]] inline Value load(const char* from)
{
    Value value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

template <typename Value>
[[gnu::always_inline]] inline void store(char* to, const Value& value)
{
    std::memcpy(to, &value, sizeof value);
}

// As getLower's loop: a vector at each end, the whole aligned vectors between them, and the last vector read after
// the loop but before the one middle vector that it overlaps is written, so that no load waits on a store.
template <std::size_t width>
[[gnu::always_inline]] inline void passVectors(char* bytes, std::size_t size)
{
    auto first = load<Vector<width>>(bytes);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the address's offset is used
    std::size_t x = width - reinterpret_cast<std::uintptr_t>(bytes) % width;
#pragma GCC unroll 4
    for (; x + 2 * width <= size; x += width) {
        auto middle = load<Vector<width>>(bytes + x);
        hide(middle);
        store(bytes + x, middle);
    }
    auto last = load<Vector<width>>(bytes + size - width);
    if (x + width < size) {
        auto middle = load<Vector<width>>(bytes + x);
        hide(middle);
        store(bytes + x, middle);
    }
    hide(first);
    hide(last);
    store(bytes, first);
    store(bytes + size - width, last);
}

}  // namespace

std::string memoryPass(std::string str);

std::string memoryPass(std::string str)
{
    char* const bytes = str.data();
    const std::size_t size = str.size();
    // From 129 bytes getLower runs the version's loop, and from 16 two runs of 16-byte vectors.
    constexpr std::size_t versionWidth = MEMORY_PASS_WIDTH;
    constexpr std::size_t shortWidth = 16;
    if (size > 128) {
        passVectors<versionWidth>(bytes, size);
    } else if (size >= shortWidth) {
        passVectors<shortWidth>(bytes, size);
    }
    // Below 16 bytes the text lies in the string object, just written by memmove, and no vector loop runs: the least
    // there is the floor itself.
    return str;
}
