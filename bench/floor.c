/* SPDX-License-Identifier: MIT */
/* The least a program printing the line can do: one write(2), linked statically. */
#include <unistd.h>

int main(void)
{
    static const char line[] = "[say it loud!]\n";
    return write(STDOUT_FILENO, line, sizeof line - 1) == (ssize_t)(sizeof line - 1) ? 0 : 1;
}
