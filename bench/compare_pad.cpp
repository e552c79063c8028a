// SPDX-License-Identifier: MIT
// Bytes of nothing in the code section, which bench/compare.py links before each timed unit, in a random length
// for each build, so that the units land at other addresses from one build to the next.
#ifndef COMPARE_PAD_BYTES
#define COMPARE_PAD_BYTES 1  // NOLINT(cppcoreguidelines-macro-usage): set by the build
#endif

// NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): raw bytes are the point
[[gnu::section(".text.compare_pad"), gnu::used]] static const unsigned char pad[COMPARE_PAD_BYTES] = {};
