// SPDX-License-Identifier: MIT
// Prints, of the features by which the loader picks one of getLower's clones, those that this processor shows,
// so that a run under an emulated processor model can be trusted to have run the clone it was meant to.
#include <cstdio>

namespace {

bool hasX86_64_v4()
{
#if defined(__clang__)
    // clang 14 cannot name the level; AVX-512F is the part of it that an emulator would have to fake.
    return static_cast<bool>(__builtin_cpu_supports("avx512f"));
#else
    return static_cast<bool>(__builtin_cpu_supports("x86-64-v4"));
#endif
}

}  // namespace

int main()
{
    __builtin_cpu_init();
    // Each clone by the name getLower gives it, widest first, and the feature that selects it.
    std::puts("clones: x86-64-v4 avx2 default");
    std::printf("features:%s%s\n",
                hasX86_64_v4() ? " x86-64-v4" : "",
                static_cast<bool>(__builtin_cpu_supports("avx2")) ? " avx2" : "");
    return 0;
}
