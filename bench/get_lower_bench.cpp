// SPDX-License-Identifier: MIT
// Throughput of getLower beside its floor (the copy its by-value argument costs) and the usual alternatives.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

std::string getLower(std::string str);

namespace {

constexpr std::int64_t printable = 0;
constexpr std::int64_t anyByte = 1;

const std::string& input(std::int64_t size, std::int64_t kind)
{
    static std::map<std::pair<std::int64_t, std::int64_t>, std::string> inputs;
    std::string& text = inputs[{size, kind}];
    if (text.empty()) {
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> bytes(kind == printable ? ' ' : 0, kind == printable ? '~' : 255);
        text.resize(static_cast<std::size_t>(size));
        for (char& c : text) {
            c = static_cast<char>(bytes(random));
        }
    }
    return text;
}

[[gnu::noinline]] std::string copyOnly(std::string str)
{
    return str;
}

[[gnu::noinline]] std::string checkedLoop(std::string str)
{
    for (std::size_t x = 0; x < str.size(); ++x) {  // NOLINT(modernize-loop-convert): the indexed at() is the point
        if (str.at(x) >= 'A' && str.at(x) <= 'Z') {
            str.at(x) = static_cast<char>(str.at(x) + ('a' - 'A'));
        }
    }
    return str;
}

[[gnu::noinline]] std::string transformToLower(std::string str)
{
    std::transform(
        str.begin(), str.end(), str.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return str;
}

template <std::string (*convert)(std::string)>
void run(benchmark::State& state)
{
    const std::string& text = input(state.range(0), state.range(1));
    for (auto _ : state) {
        std::string converted = convert(text);
        benchmark::DoNotOptimize(converted.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"bytes", "random"})->ArgsProduct({{14, 4 << 10, 1 << 20, 64 << 20}, {printable, anyByte}});
}

BENCHMARK_TEMPLATE(run, copyOnly)->Apply(sizes);
BENCHMARK_TEMPLATE(run, getLower)->Apply(sizes);
BENCHMARK_TEMPLATE(run, checkedLoop)->Apply(sizes);
BENCHMARK_TEMPLATE(run, transformToLower)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
