// SPDX-License-Identifier: MIT
// Two byte loops in getLower's signature, in a unit of their own like getLower and the other peers: inlined into
// their caller, they would skip part of the by-value call that getLower cannot.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

std::string checkedLoop(std::string str);
std::string transformToLower(std::string str);

std::string checkedLoop(std::string str)
{
    for (std::size_t x = 0; x < str.size(); ++x) {  // NOLINT(modernize-loop-convert): the indexed at() is the point
        if (str.at(x) >= 'A' && str.at(x) <= 'Z') {
            str.at(x) = static_cast<char>(str.at(x) + ('a' - 'A'));
        }
    }
    return str;
}

std::string transformToLower(std::string str)
{
    std::transform(
        str.begin(), str.end(), str.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return str;
}
