// SPDX-License-Identifier: MIT
// Reads qemu-user's log of executed instructions (-singlestep -d exec,nochain) from standard input, one line an
// instruction, and prints how many ran between one entry into countMark and the next, one count a line.
#include <cstdio>
#include <cstring>
#include <string>

int main()
{
    constexpr const char* prefix = "Trace ";
    constexpr const char* mark = " countMark";
    const std::size_t markLength = std::strlen(mark);
    static char line[1 << 16];
    unsigned long long count = 0;
    bool inMark = false;
    bool started = false;
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::strncmp(line, prefix, std::strlen(prefix)) != 0) {
            continue;
        }
        std::size_t length = std::strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
            --length;
        }
        const bool marked = length >= markLength && std::memcmp(line + length - markLength, mark, markLength) == 0;
        if (marked && !inMark) {
            if (started) {
                std::printf("%llu\n", count);
            }
            started = true;
            count = 0;
        }
        inMark = marked;
        ++count;
    }
    return 0;
}
