// SPDX-License-Identifier: MIT
// One timed function as a caller meets it, in a unit of its own so that each build of the comparison can put it
// somewhere else: bench/compare.py compiles this once per function, naming the call and the callee. Functions
// that take their string by value get a copy made here; the others borrow the caller's string.
#include <string>

#ifndef COMPARE_CALLEE
#define COMPARE_CALLEE getLower
#define COMPARE_CALL getLowerCall
#endif

#if COMPARE_BORROWS
std::string COMPARE_CALLEE(const std::string& str);
#else
std::string COMPARE_CALLEE(std::string str);
#endif
std::string COMPARE_CALL(const std::string& text);

std::string COMPARE_CALL(const std::string& text)
{
    return COMPARE_CALLEE(text);
}
