// SPDX-License-Identifier: MIT
// Lowers a long string, so that a debugger can see which clone of getLower's bulk the resolver chose, and prints
// the clones by the names their symbols carry, widest first, and the widest one that this processor runs by the
// features that this compiler's resolver tests.
#include <cstddef>
#include <cstdio>
#include <string>

std::string getLower(std::string str);

namespace {

constexpr std::size_t longText = 5000;

#if defined(__clang__)
constexpr const char* clones = "avx512bw avx2 default";
bool widestRuns()
{
    return static_cast<bool>(__builtin_cpu_supports("avx512bw"));
}
#else
constexpr const char* clones = "arch_x86_64_v4 avx2 default";
bool widestRuns()
{
    return static_cast<bool>(__builtin_cpu_supports("x86-64-v4"));
}
#endif

}  // namespace

int main()
{
    __builtin_cpu_init();
    const std::string lowered = getLower(std::string(longText, 'Q'));
    if (lowered != std::string(longText, 'q')) {
        std::puts("getLower came back wrong");
        return 1;
    }
    const std::string all = clones;
    std::string widest = "default";
    if (widestRuns()) {
        widest = all.substr(0, all.find(' '));
    } else if (static_cast<bool>(__builtin_cpu_supports("avx2"))) {
        widest = "avx2";
    }
    std::printf("clones: %s\nwidest: %s\n", clones, widest.c_str());
    return 0;
}
