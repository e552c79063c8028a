// SPDX-License-Identifier: MIT
// The program's own source in a unit of a test program, for its internal paths and its list of versions, with its
// external names given the suffix LOWER_UNIT, which the including unit defines first: several units of one program
// may include it. So is lowerLong, whose resolver clang puts in a section named after it, of which the linker keeps
// only one in the whole program. Included once in a unit.
#if !defined(LOWER_UNIT)
#error "define LOWER_UNIT, the suffix of this unit's names, before including main_unit.hpp"
#endif
// NOLINTBEGIN(cppcoreguidelines-macro-usage): the names are the preprocessor's to change
#define LOWER_PASTED(name, suffix) name##suffix
#define LOWER_JOINED(name, suffix) LOWER_PASTED(name, suffix)
#define main LOWER_JOINED(lowerMain, LOWER_UNIT)
#define getLower LOWER_JOINED(getLower, LOWER_UNIT)
#define lowerLong LOWER_JOINED(lowerLong, LOWER_UNIT)
#define lowerLongResolver LOWER_JOINED(lowerLongResolver, LOWER_UNIT)
#include "../main.cpp"  // NOLINT(bugprone-suspicious-include): the code under test is that unit
#undef lowerLongResolver
#undef lowerLong
#undef getLower
#undef main
#undef LOWER_JOINED
#undef LOWER_PASTED
// NOLINTEND(cppcoreguidelines-macro-usage)
