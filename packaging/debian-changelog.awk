# SPDX-License-Identifier: MIT
# Writes CHANGELOG.md in Debian's changelog format. Usage: awk -v maintainer="NAME <EMAIL>" -f THIS CHANGELOG.md
# Release dates carry no time of day: the oldest release of a day stands at midnight UTC and each later one a
# minute after the one before, since Debian wants every entry newer than the one below it.
function rfc2822(day, minutes,    command, formatted) {
    command = sprintf("date -u -R -d '%s 00:00:00 UTC + %d minutes'", day, minutes)
    command | getline formatted
    close(command)
    return formatted
}
/^## [^ ]+ \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/ {
    releases++
    version[releases] = $2
    day[releases] = substr($3, 2, 10)
    next
}
releases > 0 && /^- / { items[releases] = items[releases] "  * " substr($0, 3) "\n"; next }
releases > 0 && /^  [^ ]/ { items[releases] = items[releases] "    " substr($0, 3) "\n"; next }
END {
    for (i = 1; i <= releases; i++) {
        older = 0
        for (j = i + 1; j <= releases; j++) {
            older += day[j] == day[i]
        }
        if (i > 1) {
            print ""
        }
        printf "lower (%s) unstable; urgency=medium\n\n%s\n -- %s  %s\n", version[i], items[i], maintainer,
            rfc2822(day[i], older)
    }
}
