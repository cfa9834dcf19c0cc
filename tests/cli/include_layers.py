#!/usr/bin/env python3
"""The program's folders include only folders below them.

Usage: include_layers.py CLI_DIR

Each folder of cli/ has a floor; a file may include its own folder and the
folders on lower floors only, so that no include runs back up and the
command families (measure/ and capacity/ upwards) stay apart from the shared
services they use. Folders on one floor never include each other. A folder
missing from the list fails the check, so a new one is placed on purpose.
"""
import os
import re
import sys

FLOORS = {
    "base": 0,
    "system": 1,
    "args": 2,
    "store": 2,
    "probes": 3,
    "output": 4,
    "process": 5,
    "measure": 6,
    "capacity": 6,
    "kinds": 7,
    "history": 8,
    "monitor/endpoint": 9,
    "monitor": 10,
    ".": 11,
}
# Headers that are not the program's own folders: the public header and the
# library's table of texts.
OUTSIDE = ("tarnwell/", "frame/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The floor's folder of a file or include path relative to cli/."""
    folder = os.path.dirname(path) or "."
    if folder.split("/")[0] == "system":
        return "system"
    return folder


def main():
    root = sys.argv[1]
    faults = []
    for directory, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, root)
            own = folder_of(rel)
            if own not in FLOORS:
                faults.append(f"{rel}: folder {own}/ has no floor in include_layers.py")
                continue
            with open(path, encoding="utf-8") as source:
                text = source.read()
            for included in INCLUDE.findall(text):
                if included.startswith(OUTSIDE):
                    continue
                # A header beside the file, named without its folder.
                if "/" not in included and os.path.exists(os.path.join(directory, included)):
                    continue
                other = folder_of(included)
                if other == own:
                    continue
                if other not in FLOORS:
                    faults.append(f"{rel}: includes {included}, in no known folder")
                elif FLOORS[other] >= FLOORS[own]:
                    faults.append(
                        f"{rel}: includes {included}: {other}/ (floor {FLOORS[other]}) is not "
                        f"below {own}/ (floor {FLOORS[own]})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
