#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Fails where a measured figure, or a claim that one function is faster than another, stands outside the markers
of the command that writes it, in the project's Markdown files: such a sentence would go on saying it after a
run on another machine had said otherwise.

Usage: tests/figures.py [FILE.md ...]   (by default README.md, bench/README.md and tests/README.md)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = ["README.md", "bench/README.md", "tests/README.md"]
# A writer may keep a section for each system it runs on: "<!-- written by bench/count.py on Debian 13 -->".
BEGIN = re.compile(r"^<!-- written by (\S+)(?: on [^<>]+)? -->$")
END = re.compile(r"^<!-- end of what (\S+) writes(?: on [^<>]+)? -->$")
# What a measurement looks like in prose: a ratio, a time, a rate, a share, a count of instructions, a speed-up;
# and the words that compare two functions' speed.
FIGURE = re.compile(
    r"(?<![\w.])\d+\.\d\d(?![\d.+])"
    r"|\b\d[\d,.]*\s*(?:ns|µs|us|ms|s|seconds?|minutes?|hours?|GiB/s|GB/s|MiB/s|MB/s|cycles?)\b"
    r"|\b\d[\d,.]*\s*%"
    r"|\b\d[\d,.]*\s+instructions\b"
    r"|\b\d[\d,.]*\s*×"
    r"|\b(?:faster|slower|quicker)\s+than\b|\bahead\s+of\b|\boutperforms?\b|\bbeats?\b",
    re.IGNORECASE)
# The method's own constants, which no run measures: the interval's level and the resolution that it is held to.
CONSTANTS = re.compile(r"\b95%|\b0\.98 to 1\.02\b|\btell 2% apart\b")


def outside(path):
    """(line number, line) of every figure outside its markers; code blocks and inline code are commands, not claims."""
    found = []
    writer = None
    fenced = False
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            text = line.rstrip("\n")
            if writer is None and BEGIN.match(text):
                writer = BEGIN.match(text).group(1)
                continue
            if writer is not None:
                if END.match(text):
                    if END.match(text).group(1) != writer:
                        found.append((number, f"closes {END.match(text).group(1)}'s markers inside {writer}'s"))
                    writer = None
                continue
            if text.startswith("```"):
                fenced = not fenced
                continue
            if fenced:
                continue
            prose = CONSTANTS.sub("", re.sub(r"`[^`]*`", "", text))
            if FIGURE.search(prose):
                found.append((number, text))
    if writer is not None:
        found.append((0, f"{writer}'s markers are never closed"))
    return found


def main():
    paths = sys.argv[1:] or [os.path.join(ROOT, f) for f in FILES]
    failed = False
    for path in paths:
        for number, text in outside(path):
            print(f"{os.path.relpath(path, ROOT)}:{number}: a figure outside the markers of what measured it: {text}",
                  file=sys.stderr)
            failed = True
    if failed:
        sys.exit(1)
    print(f"figures.py: every figure in {', '.join(os.path.relpath(p, ROOT) for p in paths)} stands inside the "
          "markers of the command that writes it")


if __name__ == "__main__":
    main()
