// SPDX-License-Identifier: MIT
// getLower's signature with nothing converted, in a unit of its own so that no call of it is inlined: what
// a by-value argument and a returned string cost before a single byte is looked at.
#include <string>

std::string signatureFloor(std::string str);

std::string signatureFloor(std::string str)
{
    return str;
}
