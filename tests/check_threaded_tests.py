#!/usr/bin/env python3
"""Every test that starts a thread is declared with QMX_THREADED_TEST or
QMX_THREADED_TEST_F (tests/threaded_test.h), so that the ThreadSanitizer
preset, which runs only the "threads" label, cannot miss it.

Each test file is cut at its test declarations; code that starts a thread
belongs to the declaration above it, and code above the first declaration
belongs to none. Prints every offender and exits 1 if there is one.

usage: check_threaded_tests.py TESTS_DIR
"""
import pathlib
import re
import sys

DECLARATION = re.compile(r"^(QMX_THREADED_)?TEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.M)
STARTS_THREAD = re.compile(r"\bstd::(?:thread|jthread|async)\b|\bpthread_create\b|\bCreateThread\b|\b_beginthreadex?\b")


def offenders(path):
    text = path.read_text(encoding="utf-8")
    found = []
    declarations = list(DECLARATION.finditer(text))
    bounds = [0] + [d.start() for d in declarations] + [len(text)]
    for index in range(len(bounds) - 1):
        section = text[bounds[index]:bounds[index + 1]]
        start = STARTS_THREAD.search(section)
        if start is None:
            continue
        line = text.count("\n", 0, bounds[index] + start.start()) + 1
        if index == 0:
            found.append(f"{path}:{line}: starts a thread above every test declaration")
            continue
        declaration = declarations[index - 1]
        if declaration.group(1) is None:
            found.append(f"{path}:{line}: {declaration.group(2)}.{declaration.group(3)} starts a thread "
                         "but is not declared with QMX_THREADED_TEST or QMX_THREADED_TEST_F")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = []
    for path in sorted(pathlib.Path(sys.argv[1]).glob("*/*_test.cpp")):
        problems += offenders(path)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
