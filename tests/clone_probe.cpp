// SPDX-License-Identifier: MIT
// Lowers a long string, so that a debugger can see which version of getLower's long path the loader's resolver
// chose, and prints the versions by name, best first, and the one that the list picks for this processor; and
// bench/count.py, which the versions of each configuration.
#include <cstdio>
#include <string>

#include <sys/auxv.h>

#define LOWER_UNIT ForProbe  // NOLINT(cppcoreguidelines-macro-usage): the suffix of this unit's names
#include "main_unit.hpp"

std::string getLower(std::string str);

int main()
{
    constexpr std::size_t longText = 5000;
    const std::string lowered = getLower(std::string(longText, 'Q'));
    if (lowered != std::string(longText, 'q')) {
        std::puts("getLower came back wrong");
        return 1;
    }
    // The versions that a resolver may pick: those after one that needs nothing never are.
    std::string names;
    for (const Version& version : versions) {
        names += std::string(names.empty() ? "" : ", ") + version.name;
        if (version.needs == 0) {
            break;
        }
    }
    std::printf("versions: %s\npicked: %s\n", names.c_str(), pick(versions, capabilities(getauxval(AT_HWCAP))).name);
    return 0;
}
