// SPDX-License-Identifier: MIT
// The peers that build a new string from a borrowed one, for the comparison, where their Debian packages are
// installed (libabsl-dev, libboost-dev).
#include <string>

#if __has_include(<absl/strings/ascii.h>)
#include <absl/strings/ascii.h>

std::string abseilToLower(const std::string& str);

std::string abseilToLower(const std::string& str)
{
    return absl::AsciiStrToLower(str);
}
#endif

#if __has_include(<boost/algorithm/string/case_conv.hpp>)
#include <boost/algorithm/string/case_conv.hpp>

std::string boostToLower(const std::string& str);

std::string boostToLower(const std::string& str)
{
    return boost::algorithm::to_lower_copy(str);
}
#endif
