// SPDX-License-Identifier: MIT
// The fuzz target's check without libFuzzer: replays every file named (a finding, or the seed corpus), then
// checks random inputs of every length up to 8 KiB and a little more.
// Usage: get_lower_replay [FILE...] [--random COUNT] [--seed N]
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "get_lower_check.hpp"

namespace {

constexpr std::size_t longest = 8192 + 256;

// Mostly the bytes around the capitals, so that long runs of them reach every vector's both outcomes.
unsigned char anyByte(std::mt19937_64& random)
{
    const auto pick = random();
    return static_cast<unsigned char>(pick % 4 == 0 ? pick >> 8 : '@' + (pick >> 8) % 28);
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long count = 20000;
    unsigned long seed = 1;
    std::size_t replayed = 0;
    for (int x = 1; x < argc; ++x) {
        const std::string arg = argv[x];
        if ((arg == "--random" || arg == "--seed") && x + 1 < argc) {
            (arg == "--random" ? count : seed) = std::strtoul(argv[++x], nullptr, 10);
            continue;
        }
        std::ifstream file(arg, std::ios::binary);
        if (!file) {
            static_cast<void>(std::fprintf(stderr, "get_lower_replay: cannot read %s\n", arg.c_str()));
            return 2;
        }
        const std::vector<unsigned char> input{std::istreambuf_iterator<char>(file), {}};
        checkGetLower(input.data(), input.size());
        ++replayed;
    }
    std::mt19937_64 random(seed);
    std::vector<unsigned char> input;
    for (unsigned long run = 0; run < count; ++run) {
        // Short lengths as often as long ones: each power of two up to the longest is equally likely.
        const std::size_t top = std::min(std::size_t{2} << random() % 14, longest);
        input.resize(static_cast<std::size_t>(random() % top));
        for (unsigned char& byte : input) {
            byte = anyByte(random);
        }
        checkGetLower(input.data(), input.size());
    }
    std::printf(
        "get_lower_replay: %zu files and %lu random inputs (seed %lu) matched the byte rule\n", replayed, count, seed);
    return 0;
}
