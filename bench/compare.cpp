// SPDX-License-Identifier: MIT
// The timing process of bench/compare.py: every function linked into it, at every size given, in random
// interleaving. Each round times one batch of calls per function and size, in a new random order; a cell keeps its
// fastest batch. Prints which memmove the loader resolved, then "function<TAB>size<TAB>ns per call" lines. Sizes
// above 1 MiB are timed only for the functions that the picture draws: the slow peers would take minutes there.
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "byte_rule_check.hpp"

using Call = std::string (*)(const std::string&);

// Each is defined in a unit of its own (compare_call.cpp) where the build has that function; weak, so that a
// build without it links and leaves it out.
[[gnu::weak]] std::string getLowerCall(const std::string& text);
[[gnu::weak]] std::string controlCall(const std::string& text);
[[gnu::weak]] std::string at1Call(const std::string& text);
[[gnu::weak]] std::string at2Call(const std::string& text);
[[gnu::weak]] std::string at3Call(const std::string& text);
[[gnu::weak]] std::string at4Call(const std::string& text);
[[gnu::weak]] std::string signatureFloorCall(const std::string& text);
[[gnu::weak]] std::string memoryPassCall(const std::string& text);
[[gnu::weak]] std::string plainLoopGccCall(const std::string& text);
[[gnu::weak]] std::string plainLoopGccV3Call(const std::string& text);
[[gnu::weak]] std::string plainLoopGccV4Call(const std::string& text);
[[gnu::weak]] std::string plainLoopClangCall(const std::string& text);
[[gnu::weak]] std::string plainLoopClangV3Call(const std::string& text);
[[gnu::weak]] std::string plainLoopClangV4Call(const std::string& text);
[[gnu::weak]] std::string checkedLoopCall(const std::string& text);
[[gnu::weak]] std::string stdTolowerCall(const std::string& text);
[[gnu::weak]] std::string abseilCall(const std::string& text);
[[gnu::weak]] std::string boostCall(const std::string& text);

namespace {

struct Function {
    const char* name;
    Call call;
    bool lowers;  // false for the floor and the memory pass, which convert nothing
    bool drawn;   // timed above 1 MiB too
};

constexpr std::size_t largest = std::size_t{1} << 20;

using Clock = std::chrono::steady_clock;

double timeBatch(Call call, const std::string& text, std::int64_t calls)
{
    // One untimed call first: the first after another cell may grow the heap again and meets a cold cache, and the
    // fewer calls a batch holds, the more of its time that would be.
    benchmark::DoNotOptimize(call(text).data());
    const auto start = Clock::now();
    for (std::int64_t x = 0; x < calls; ++x) {
        std::string converted = call(text);
        benchmark::DoNotOptimize(converted.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

struct Cell {
    const Function* function;
    const std::string* text;
    std::int64_t calls;
    double fastest;
};

std::vector<std::size_t> parseSizes(const char* list)
{
    std::vector<std::size_t> sizes;
    for (const char* x = list; *x != '\0';) {
        char* end = nullptr;
        sizes.push_back(std::strtoull(x, &end, 10));
        x = *end == ',' ? end + 1 : end;
        if (end == x && *x != '\0') {
            break;
        }
    }
    return sizes;
}

// Where the loader's resolver sent memmove, as a library and an offset in it, for the script to name.
void printMemmove()
{
    void* const target = dlsym(RTLD_DEFAULT, "memmove");
    Dl_info info{};
    if (target != nullptr && dladdr(target, &info) != 0 && info.dli_fname != nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only the addresses are compared
        const auto offset = reinterpret_cast<std::uintptr_t>(target) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        std::cout << "memmove\t" << info.dli_fname << "\t0x" << std::hex << offset << std::dec << '\n';
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " SIZE,SIZE,... ROUNDS BATCH-MICROSECONDS SEED\n";
        return 2;
    }
    const std::vector<std::size_t> sizes = parseSizes(argv[1]);
    const long rounds = std::strtol(argv[2], nullptr, 10);
    const double batch = std::strtod(argv[3], nullptr) * 1e3;
    std::mt19937_64 random(std::strtoull(argv[4], nullptr, 10));
    // Every string from the heap's kept memory: a fresh mapping for each large string would time the kernel's page
    // faults, not the copy and the pass.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());

    const std::vector<Function> linked = {
        {"getLower", getLowerCall, true, true},
        {"control", controlCall, true, true},
        {"at1", at1Call, true, false},
        {"at2", at2Call, true, false},
        {"at3", at3Call, true, false},
        {"at4", at4Call, true, false},
        {"signatureFloor", signatureFloorCall, false, true},
        {"memoryPass", memoryPassCall, false, true},
        {"plainLoopGcc", plainLoopGccCall, true, true},
        {"plainLoopGccV3", plainLoopGccV3Call, true, true},
        {"plainLoopGccV4", plainLoopGccV4Call, true, true},
        {"plainLoopClang", plainLoopClangCall, true, true},
        {"plainLoopClangV3", plainLoopClangV3Call, true, true},
        {"plainLoopClangV4", plainLoopClangV4Call, true, true},
        {"checkedLoop", checkedLoopCall, true, false},
        {"stdTolower", stdTolowerCall, true, false},
        {"abseil", abseilCall, true, false},
        {"boost", boostCall, true, false},
    };
    std::vector<Function> functions;
    std::copy_if(linked.begin(), linked.end(), std::back_inserter(functions), [](const Function& f) {
        return f.call != nullptr;
    });
    for (const Function& f : functions) {
        if (!followsTheByteRule(f.call, f.lowers)) {
            std::cerr << "compare: " << f.name
                      << (f.lowers ? " does not follow the byte rule\n" : " changes its text\n");
            return 1;
        }
    }

    std::vector<std::string> texts;
    texts.reserve(sizes.size());
    std::uniform_int_distribution<int> printable(' ', '~');
    for (const std::size_t size : sizes) {
        std::string text(size, '\0');
        for (char& c : text) {
            c = static_cast<char>(printable(random));
        }
        texts.push_back(std::move(text));
    }
    std::vector<Cell> cells;
    for (const std::string& text : texts) {
        for (const Function& f : functions) {
            if (f.drawn || text.size() <= largest) {
                cells.push_back({&f, &text, 0, 0});
            }
        }
    }
    // Enough calls for one batch to last about as long as asked, from a trial that doubles until it is measurable.
    for (Cell& cell : cells) {
        std::int64_t calls = 1;
        double took = timeBatch(cell.function->call, *cell.text, calls);
        while (took < batch / 8) {
            calls *= 2;
            took = timeBatch(cell.function->call, *cell.text, calls);
        }
        cell.calls = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(calls) * batch / took));
        cell.fastest = took / static_cast<double>(calls);
    }
    std::vector<Cell*> order;
    order.reserve(cells.size());
    for (Cell& cell : cells) {
        order.push_back(&cell);
    }
    for (long round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (Cell* cell : order) {
            const double took = timeBatch(cell->function->call, *cell->text, cell->calls);
            cell->fastest = std::min(cell->fastest, took / static_cast<double>(cell->calls));
        }
    }

    std::cout.precision(6);
    printMemmove();
    for (const Cell& cell : cells) {
        std::cout << cell.function->name << '\t' << cell.text->size() << '\t' << cell.fastest << '\n';
    }
    return 0;
}
