// SPDX-License-Identifier: MIT
// Reads qemu-user's log of executed instructions (-singlestep -d exec,nochain) from standard input, one line an
// instruction, and prints how many ran between one entry into countMark and the next, one count a line.
#include <iostream>
#include <string>
#include <string_view>

int main()
{
    std::ios::sync_with_stdio(false);
    constexpr std::string_view prefix = "Trace ";
    constexpr std::string_view mark = " countMark";
    std::string line;
    unsigned long long count = 0;
    bool inMark = false;
    bool started = false;
    while (std::getline(std::cin, line)) {
        std::string_view view = line;
        if (view.substr(0, prefix.size()) != prefix) {
            continue;
        }
        while (!view.empty() && view.back() == '\r') {
            view.remove_suffix(1);
        }
        const bool marked = view.size() >= mark.size() && view.substr(view.size() - mark.size()) == mark;
        if (marked && !inMark) {
            if (started) {
                std::cout << count << '\n';
            }
            started = true;
            count = 0;
        }
        inMark = marked;
        ++count;
    }
    return 0;
}
