#!/usr/bin/env python3
"""The README's table of exit statuses names every status the program has.

Usage: exit_statuses.py SOURCE_DIR

The statuses are defined once, in cli/base/exit_status.h; the README's table
under "Exit statuses:" says what each means. A status added to the header
and not to the table, or a row for a status the program no longer has, fails.
"""
import re
import sys


def header_statuses(path):
    with open(path, encoding="utf-8") as header:
        text = header.read()
    return {int(n) for n in re.findall(r"^\s*kExit\w+\s*=\s*(\d+),", text, re.MULTILINE)}


def readme_statuses(path):
    with open(path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    start = lines.index("| Status | Meaning |")
    statuses = set()
    for line in lines[start + 2:]:
        if not line.startswith("| "):
            break
        first = line.split("|")[1]
        statuses |= {int(n) for n in re.findall(r"\d+", first)}
    return statuses


def main():
    root = sys.argv[1]
    defined = header_statuses(f"{root}/cli/base/exit_status.h")
    documented = readme_statuses(f"{root}/README.md")
    if not defined:
        print("no status found in cli/base/exit_status.h")
        return 1
    for status in sorted(defined - documented):
        print(f"status {status} is defined but not in the README's table")
    for status in sorted(documented - defined):
        print(f"status {status} is in the README's table but not defined")
    return 0 if defined == documented else 1


if __name__ == "__main__":
    sys.exit(main())
