// SPDX-License-Identifier: MIT
// The loop that a user would write in getLower's place, in getLower's signature: branch-free, so that the compiler
// vectorises it. bench/CMakeLists.txt builds this unit once for each instruction set, naming the function.
#include <string>

std::string LOWER_LOOP_NAME(std::string str);

std::string LOWER_LOOP_NAME(std::string str)
{
    for (char& c : str) {
        c = static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return str;
}
