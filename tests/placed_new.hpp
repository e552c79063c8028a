// SPDX-License-Identifier: MIT
// Every buffer that operator new hands out in a binary linked with placed_new.cpp lies at a chosen offset in a
// cache line, between guard bytes that are checked when it is freed: the tests reach offsets that malloc never
// returns, and a write just outside a buffer ends the process with a report.
#pragma once

#include <cstddef>

namespace placed {

constexpr std::size_t cacheLine = 64;

// While one lives, new buffers start offset bytes past a cache-line boundary. Otherwise they step through the
// 16-byte offsets that malloc returns.
class At {
  public:
    explicit At(std::size_t offset);
    ~At();
    At(const At&) = delete;
    At& operator=(const At&) = delete;
    At(At&&) = delete;
    At& operator=(At&&) = delete;

  private:
    std::size_t previous;
};

}  // namespace placed
