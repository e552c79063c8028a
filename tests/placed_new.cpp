// SPDX-License-Identifier: MIT
#include "placed_new.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define PLACED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLACED_ASAN 1
#endif
#endif
#if defined(PLACED_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using placed::cacheLine;

// A block is a line that holds the buffer's size, then offset guard bytes, the buffer, and guard bytes to the
// end of the line after its last byte, so a block's start follows from the buffer's address alone. The guard is a
// capital, so that a path which lowers a byte outside its text changes it.
constexpr unsigned char guard = 'G';
constexpr std::size_t unplaced = cacheLine;
constexpr std::size_t mallocStep = 16;

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): operator new has nowhere else to look
std::atomic<std::size_t> chosen{unplaced};
std::atomic<std::size_t> turns{0};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

std::size_t blockSize(std::size_t offset, std::size_t size)
{
    return (cacheLine + offset + size + cacheLine - 1) / cacheLine * cacheLine + cacheLine;
}

// Under AddressSanitizer the guard bytes are also out of bounds, so a stray read is reported where it happens.
void guardFromSanitizer(const unsigned char* from, std::size_t count, bool guarded)
{
#if defined(PLACED_ASAN)
    if (guarded) {
        ASAN_POISON_MEMORY_REGION(from, count);
    } else {
        ASAN_UNPOISON_MEMORY_REGION(from, count);
    }
#else
    static_cast<void>(from);
    static_cast<void>(count);
    static_cast<void>(guarded);
#endif
}

void* allocate(std::size_t size)
{
    std::size_t offset = chosen.load(std::memory_order_relaxed);
    if (offset == unplaced) {
        offset = turns.fetch_add(1, std::memory_order_relaxed) * mallocStep % cacheLine;
    }
    const std::size_t total = blockSize(offset, size);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc): this is the allocator
    auto* const block = static_cast<unsigned char*>(std::aligned_alloc(cacheLine, total));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(block, &size, sizeof size);
    std::memset(block + sizeof size, guard, total - sizeof size);
    unsigned char* const buffer = block + cacheLine + offset;
    guardFromSanitizer(block, cacheLine + offset, true);
    guardFromSanitizer(buffer + size, total - cacheLine - offset - size, true);
    return buffer;
}

void release(void* pointer)
{
    if (pointer == nullptr) {
        return;
    }
    auto* const buffer = static_cast<unsigned char*>(pointer);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the block is found from the address's line
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(buffer) % cacheLine;
    unsigned char* const block = buffer - offset - cacheLine;
    guardFromSanitizer(block, cacheLine + offset, false);
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    const std::size_t total = blockSize(offset, size);
    guardFromSanitizer(buffer + size, total - cacheLine - offset - size, false);
    for (std::size_t x = sizeof size; x < total; ++x) {
        if ((x < cacheLine + offset || x >= cacheLine + offset + size) && block[x] != guard) {
            const auto at = static_cast<long>(x) - static_cast<long>(cacheLine + offset);
            static_cast<void>(
                std::fprintf(stderr,
                             "placed_new: the byte at %ld of a %zu-byte buffer at offset %zu, outside it, changed to "
                             "0x%02x\n",
                             at,
                             size,
                             offset,
                             block[x]));
            std::abort();
        }
    }
    std::free(block);  // NOLINT(cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc): the allocator
}

}  // namespace

placed::At::At(std::size_t offset) : previous(chosen.exchange(offset % cacheLine)) {}

placed::At::~At()
{
    chosen.store(previous);
}

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void operator delete(void* pointer) noexcept
{
    release(pointer);
}

void operator delete[](void* pointer) noexcept
{
    release(pointer);
}

void operator delete(void* pointer, std::size_t /*size*/) noexcept
{
    release(pointer);
}

void operator delete[](void* pointer, std::size_t /*size*/) noexcept
{
    release(pointer);
}

// Replaced too, since the sanitizers' own versions would not pair with the ones above.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* pointer, const std::nothrow_t& /*tag*/) noexcept
{
    release(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t& /*tag*/) noexcept
{
    release(pointer);
}
