// SPDX-License-Identifier: MIT
// Room for a text between two inaccessible pages, so that a read or a write outside it faults at once, natively
// and under an emulator, without a sanitizer.
#pragma once

#include <cstddef>
#include <string_view>

class GuardPages {
  public:
    // Room for texts of up to longest bytes and a terminator.
    explicit GuardPages(std::size_t longest);
    ~GuardPages();
    GuardPages(const GuardPages&) = delete;
    GuardPages& operator=(const GuardPages&) = delete;
    GuardPages(GuardPages&&) = delete;
    GuardPages& operator=(GuardPages&&) = delete;

    // The text and its terminator copied in, the terminator the last byte before the upper guard page.
    char* againstTheEnd(std::string_view text);
    // The text copied in from the first byte after the lower guard page, its terminator after it.
    char* againstTheStart(std::string_view text);

  private:
    char* first = nullptr;  // the first accessible byte
    std::size_t room = 0;
    std::size_t page = 0;
};
