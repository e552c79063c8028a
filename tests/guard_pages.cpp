// SPDX-License-Identifier: MIT
#include "guard_pages.hpp"

#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

GuardPages::GuardPages(std::size_t longest) : page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
{
    // Counts the terminator before rounding up to whole pages: with 4096-byte pages, a longest of
    // 4095 gives 4096, and 4096 gives 8192.
    room = (longest + 1 + page - 1) / page * page;
    void* const mapped = mmap(nullptr, room + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    first = static_cast<char*>(mapped) + page;
    // Opens only the middle, so the page left at each end still faults.
    if (mprotect(first, room, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapped, room + 2 * page);
        throw std::bad_alloc();
    }
}

GuardPages::~GuardPages()
{
    munmap(first - page, room + 2 * page);
}

char* GuardPages::againstTheEnd(std::string_view text)
{
    // Needs text.size() below room: 10 bytes in a room of 4096 start at 4085, their terminator at
    // 4095.
    char* const at = first + room - text.size() - 1;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at;
}

char* GuardPages::againstTheStart(std::string_view text)
{
    std::memcpy(first, text.data(), text.size());
    first[text.size()] = '\0';
    return first;
}
