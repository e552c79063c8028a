# SPDX-License-Identifier: MIT
# Writes CHANGELOG.md in Debian's changelog format. Usage: awk -v maintainer="NAME <EMAIL>" -f THIS CHANGELOG.md
function close_entry() {
    if (version != "") {
        printf "\n -- %s  %s\n", maintainer, rfc2822(date)
    }
}
# Release dates carry no time of day; midnight UTC stands for it.
function rfc2822(day,    command, formatted) {
    command = "date -u -R -d '" day " 00:00:00'"
    command | getline formatted
    close(command)
    return formatted
}
/^## [^ ]+ \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/ {
    close_entry()
    if (version != "") {
        print ""
    }
    version = $2
    date = substr($3, 2, 10)
    printf "lower (%s) unstable; urgency=medium\n\n", version
    next
}
version != "" && /^- / { print "  * " substr($0, 3); next }
version != "" && /^  [^ ]/ { print "    " substr($0, 3); next }
END { close_entry() }
