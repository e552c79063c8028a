// SPDX-License-Identifier: MIT
#include "get_lower_check.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <sys/auxv.h>

#include "placed_new.hpp"

#define LOWER_UNIT ForCheck  // NOLINT(cppcoreguidelines-macro-usage): the suffix of this unit's names
#include "main_unit.hpp"

std::string getLower(std::string str);

namespace {

constexpr std::size_t header = 2;

[[noreturn]] void fail(const std::string& what, const unsigned char* data, std::size_t size)
{
    static_cast<void>(std::fprintf(stderr, "getLower: %s, on this input of %zu bytes (hex):\n", what.c_str(), size));
    for (std::size_t x = 0; x < size; ++x) {
        static_cast<void>(std::fprintf(stderr, "%02x%s", data[x], (x + 1) % 32 == 0 || x + 1 == size ? "\n" : ""));
    }
    if (size == 0) {
        static_cast<void>(std::fprintf(stderr, "(none)\n"));
    }
    std::abort();
}

}  // namespace

std::string byteRule(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x41 && byte <= 0x5A) {
            c = static_cast<char>(byte + 0x20);
        }
    }
    return lowered;
}

std::string randomBytes(std::mt19937& random, std::size_t length)
{
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::string bytes(length, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(anyByte(random));
    }
    return bytes;
}

bool textOutside(const std::string& str)
{
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): only the addresses are compared
    const auto object = reinterpret_cast<std::uintptr_t>(&str);
    const auto text = reinterpret_cast<std::uintptr_t>(str.data());
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    return text < object || text >= object + sizeof(std::string);
}

void checkGetLower(const unsigned char* data, std::size_t size)
{
    const std::size_t offset = size > 0 ? data[0] % placed::cacheLine : 0;
    const std::size_t spare = size > 1 ? data[1] : 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the input's bytes, read as chars
    const char* const chars = reinterpret_cast<const char*>(data);
    const std::string_view text = size > header ? std::string_view(chars + header, size - header) : std::string_view();
    const std::string expected = byteRule(text);

    // A plain copy, as a caller passes a const string.
    const std::string callers(text);
    if (getLower(callers) != expected) {
        fail("a copied string came back wrong", data, size);
    }
    if (callers != text) {
        fail("the caller's string changed", data, size);
    }

    // Moved in with room to spare, at the chosen offset: short text lands outside the string's own buffer, and
    // what lies past the terminator, capitals among it, must stay as it was.
    std::string roomy;
    {
        const placed::At at(offset);
        roomy.reserve(text.size() + 1 + spare);
    }
    roomy.resize(roomy.capacity());
    for (std::size_t x = text.size() + 1; x < roomy.size(); ++x) {
        roomy[x] = static_cast<char>('A' + x % 64);
    }
    const std::string past = roomy.substr(text.size() + 1);
    roomy.replace(0, text.size(), text);
    roomy.resize(text.size());
    const char* const storage = roomy.data();
    const bool handedOver = textOutside(roomy);
    const std::string result = getLower(std::move(roomy));
    if (result != expected) {
        fail("a moved-in string came back wrong", data, size);
    }
    if (handedOver && result.data() != storage) {
        fail("the result did not take over the moved-in string's storage", data, size);
    }
    // Only a buffer that the result took over keeps what lay past the terminator; a small one is copied.
    if (handedOver && std::string_view(result.c_str() + text.size() + 1, past.size()) != past) {
        fail("bytes past the terminator changed", data, size);
    }

    // Every version of the long path that this processor runs, whichever the loader picked, at the same offset.
    if (text.size() > shortOnHeap()) {
        const Capabilities host = capabilities(getauxval(AT_HWCAP));
        for (const Version& version : versions) {
            if ((version.needs & ~host) != 0) {
                continue;
            }
            std::string placedText;
            {
                const placed::At at(offset);
                placedText.reserve(text.size());
            }
            placedText = text;
            version.lower(placedText.data(), placedText.size());
            if (placedText != expected) {
                fail(std::string("the ") + version.name + " version lowered wrong", data, size);
            }
        }
    }
}
