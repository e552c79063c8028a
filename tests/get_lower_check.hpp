// SPDX-License-Identifier: MIT
// One differential check of getLower against the byte rule, shared by the libFuzzer target and the plain
// driver that replays the corpus and random inputs under GCC, qemu's processor models and other architectures.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

// The rule, one byte at a time, to compare getLower with: the bytes 0x41 to 0x5A gain 0x20.
std::string byteRule(std::string_view text);

// length bytes, each of any value alike.
std::string randomBytes(std::mt19937& random, std::size_t length);

// True where the string's text lies outside the string object, on the heap: moving it hands that storage over.
bool textOutside(const std::string& str);

// The input's first byte picks the offset in a cache line and its second the spare room of the moved-in
// string; the rest is the text. A mismatch prints the whole input in hex and aborts.
void checkGetLower(const unsigned char* data, std::size_t size);
