// SPDX-License-Identifier: MIT
// Time per call of getLower beside its floors (a bare copy of the input, and the same signature converting
// nothing) and the usual alternatives, on printable text and on random bytes, from 1 byte to 64 MiB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "byte_rule_check.hpp"

#if LOWER_BENCH_ABSL
#include <absl/strings/ascii.h>
#endif
#if LOWER_BENCH_BOOST
#include <boost/algorithm/string/case_conv.hpp>
#endif

std::string getLower(std::string str);
std::string signatureFloor(std::string str);
std::string branchFreeLoop(std::string str);
std::string checkedLoop(std::string str);
std::string transformToLower(std::string str);
#if LOWER_BENCH_X86_64_LEVELS
std::string branchFreeLoopV3(std::string str);
std::string branchFreeLoopV4(std::string str);
#endif

namespace {

// Each function as a caller of getLower would use it: a const string in, a new string out.
std::string copy(const std::string& text)
{
    return text;
}
std::string viaSignatureFloor(const std::string& text)
{
    return signatureFloor(text);
}
std::string viaGetLower(const std::string& text)
{
    return getLower(text);
}
std::string viaBranchFreeLoop(const std::string& text)
{
    return branchFreeLoop(text);
}
#if LOWER_BENCH_X86_64_LEVELS
std::string viaBranchFreeLoopV3(const std::string& text)
{
    return branchFreeLoopV3(text);
}
std::string viaBranchFreeLoopV4(const std::string& text)
{
    return branchFreeLoopV4(text);
}
#endif
std::string viaCheckedLoop(const std::string& text)
{
    return checkedLoop(text);
}
std::string viaTolower(const std::string& text)
{
    return transformToLower(text);
}
#if LOWER_BENCH_ABSL
std::string viaAbseil(const std::string& text)
{
    return absl::AsciiStrToLower(text);
}
#endif
#if LOWER_BENCH_BOOST
std::string viaBoost(const std::string& text)
{
    return boost::algorithm::to_lower_copy(text);
}
#endif

// The function is a template argument, so that each benchmark's loop pays only for the call it measures.
template <std::string (*convert)(const std::string&)>
void measure(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        std::string converted = convert(text);
        benchmark::DoNotOptimize(converted.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

using Convert = std::string (*)(const std::string&);
using Measure = void (*)(benchmark::State&, const std::string&);

struct Function {
    const char* name;
    Convert convert;
    Measure measure;
    bool lowers;  // false for the floors, which convert nothing
};

template <Convert convert>
Function function(const char* name, bool lowers = true)
{
    return {name, convert, measure<convert>, lowers};
}

#if LOWER_BENCH_X86_64_LEVELS
// Whether this processor runs code built for x86-64-v3 and x86-64-v4. clang 14 knows neither level by name, nor
// every feature in them, and checks those it knows.
bool runsX86_64V3()
{
#if defined(__clang__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("fma");
#else
    return __builtin_cpu_supports("x86-64-v3");
#endif
}

bool runsX86_64V4()
{
#if defined(__clang__)
    return runsX86_64V3() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
#else
    return __builtin_cpu_supports("x86-64-v4");
#endif
}
#endif

// In the order of the report: the two floors, getLower, then its peers, of which the loops built for a level of
// x86-64 only where the processor has it.
std::vector<Function> functions()
{
    std::vector<Function> all = {
        function<copy>("copy", false),
        function<viaSignatureFloor>("signatureFloor", false),
        function<viaGetLower>("getLower"),
        function<viaBranchFreeLoop>("branchFreeLoop"),
    };
#if LOWER_BENCH_X86_64_LEVELS
    if (runsX86_64V3()) {
        all.push_back(function<viaBranchFreeLoopV3>("branchFreeLoopV3"));
    }
    if (runsX86_64V4()) {
        all.push_back(function<viaBranchFreeLoopV4>("branchFreeLoopV4"));
    }
#endif
    all.push_back(function<viaCheckedLoop>("checkedLoop"));
    all.push_back(function<viaTolower>("std::tolower"));
#if LOWER_BENCH_ABSL
    all.push_back(function<viaAbseil>("absl::AsciiStrToLower"));
#endif
#if LOWER_BENCH_BOOST
    all.push_back(function<viaBoost>("boost::to_lower_copy"));
#endif
    return all;
}

std::string input(std::size_t size, bool printable)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> bytes(printable ? ' ' : 0, printable ? '~' : 255);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>(bytes(random));
    }
    return text;
}

// From here one repetition is many calls' worth of time, and the slowest peers take seconds for it. 1 MiB, the
// largest size on the front page, keeps all repetitions: with ten, its fastest was 10 to 20% apart between runs.
constexpr std::size_t largeInput = 16 << 20;
constexpr int largeRepetitions = 10;

double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::vector<Function> measured = functions();
    for (const Function& f : measured) {
        if (f.lowers && !followsTheByteRule(f.convert)) {
            std::cerr << "lower_bench: " << f.name << " does not follow the byte rule\n";
            return 1;
        }
    }
#if LOWER_BENCH_ABSL
    benchmark::AddCustomContext("abseil", LOWER_BENCH_ABSL_VERSION);
#endif
    const std::vector<std::size_t> sizes = {
        1, 7, 14, 15, 16, 31, 64, 100, 256, 4 << 10, 64 << 10, 1 << 20, 16 << 20, 64 << 20};
    std::vector<std::string> texts;
    texts.reserve(2 * sizes.size());
    for (const bool printable : {true, false}) {
        for (const std::size_t size : sizes) {
            texts.push_back(input(size, printable));
            const std::string& text = texts.back();
            const std::string kind = printable ? "printable" : "random";
            for (const Function& f : measured) {
                const std::string label = std::string(f.name) + "/" + kind + "/" + std::to_string(size);
                auto* bench = benchmark::RegisterBenchmark(label.c_str(), f.measure, text);
                bench->ComputeStatistics("min", fastest);
                if (size >= largeInput) {
                    bench->Repetitions(largeRepetitions);
                }
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
