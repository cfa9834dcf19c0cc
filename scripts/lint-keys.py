#!/usr/bin/python3
"""Prints, for each source file named, a key of everything clang-tidy's
verdict on it depends on, then a tab and the file: the file as the compiler
sees it (preprocessed by the clang that sits beside clang-tidy, with its
comments, where NOLINT lives, its macro definitions and the paths of its
headers), the flags it is compiled with, clang-tidy (its version and its
program) and the tree's .clang-tidy. A file that cannot be preprocessed gets
the key "-", which matches nothing.

Usage: lint-keys.py BUILD_DIR CLANG_TIDY FILE...
"""

import hashlib
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# Flags that name the compiler's outputs, with and without a value.
OUTPUT_FLAGS_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
OUTPUT_FLAGS = {"-c", "-MD", "-MMD"}


def preprocess_arguments(entry: dict) -> list[str]:
    """The compile command of a compile_commands.json entry without its
    compiler and outputs."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in OUTPUT_FLAGS_WITH_VALUE:
            skip = True
        elif arg not in OUTPUT_FLAGS:
            kept.append(arg)
    return kept


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, tidy, files = Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    root = Path.cwd()
    tidy_path = Path(tidy).resolve()
    clang = tidy_path.parent / "clang++"
    version = subprocess.run([str(tidy_path), "--version"], capture_output=True, check=True).stdout
    salt = hashlib.sha256(
        version + b"\0" + tidy_path.read_bytes() + b"\0" + (root / ".clang-tidy").read_bytes()
    ).digest()

    entries = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        entries.setdefault(os.path.normpath(os.path.join(entry["directory"], entry["file"])), entry)

    def key(name: str) -> str:
        entry = entries.get(str(root / name))
        if entry is None or not clang.exists():
            return "-"
        args = preprocess_arguments(entry)
        done = subprocess.run([str(clang), *args, "-E", "-C", "-dD", "-o", "-"], cwd=entry["directory"],
                              capture_output=True, check=False)
        if done.returncode != 0:
            return "-"
        digest = hashlib.sha256(salt)
        digest.update(json.dumps(args).encode() + b"\0")
        digest.update(done.stdout)
        return digest.hexdigest()

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for name, found in zip(files, pool.map(key, files)):
            print(f"{found}\t{name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
