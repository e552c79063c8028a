// SPDX-License-Identifier: MIT
// Calls one function of getLower's signature on a fixed text, for bench/count.py to count under qemu-user: for each
// size given, after one untimed call, N calls and then 2N calls, each run between two calls of countMark, whose
// entries the counter sees in the emulator's log.
#include <cstddef>
#include <cstdlib>
#include <string>

std::string LOWER_COUNTED(std::string str);

extern "C" [[gnu::noinline]] void countMark();
extern "C" [[gnu::noinline]] void countMark()
{
    asm volatile("");  // a call the optimiser keeps, with nothing in it
}

namespace {

// Printable, with capitals, small letters, digits and punctuation, so that a loop that branches on the byte takes
// every branch, the same way on every run.
constexpr const char* pattern = "The Quick Brown Fox Jumps Over The Lazy Dog, 0123456789! [SAY it LOUD] ~ ";

std::string textOf(std::size_t size)
{
    const std::string unit = pattern;
    std::string text;
    while (text.size() < size) {
        text += unit;
    }
    text.resize(size);
    return text;
}

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): where each result goes, so that it is made
volatile std::size_t sink;

void callMany(const std::string& text, long calls)
{
    for (long x = 0; x < calls; ++x) {
        sink = LOWER_COUNTED(text).size();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    const long calls = std::strtol(argv[1], nullptr, 10);
    for (int arg = 2; arg < argc; ++arg) {
        const std::string text = textOf(std::strtoul(argv[arg], nullptr, 10));
        callMany(text, 1);
        countMark();
        callMany(text, calls);
        countMark();
        callMany(text, 2 * calls);
        countMark();
    }
    return 0;
}
