#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <string>

std::string getLower(std::string str);

int main()
{
    const std::string myString = "[SAY it LOUD!]";

    errno = 0;
    std::cout << getLower(myString) << std::endl;
    if (!std::cout) {
        // A lost line must not look like success; errno still holds the failed write's reason.
        const int reason = errno;
        std::cerr << "lower: write error";
        if (reason != 0) {
            std::cerr << ": " << std::strerror(reason);
        }
        std::cerr << '\n';
        return 1;
    }
    return 0;
}

constexpr unsigned char firstCapital = 'A';
constexpr unsigned char lastCapital = 'Z';
constexpr unsigned char caseOffset = 'a' - 'A';

std::string getLower(std::string str)
{
    for (std::size_t x = 0; x < str.size(); ++x) {
        const auto byte = static_cast<unsigned char>(str.at(x));
        if (byte >= firstCapital && byte <= lastCapital) {
            str.at(x) = static_cast<char>(byte + caseOffset);
        }
    }
    return str;
}
