#!/usr/bin/env python3
"""docs/settings.md against the sources: every environment setting that src/ names as a whole
string literal ("KESTRUNE_…", "SENTRY_DSN") is named in the settings page, and every KESTRUNE_ name
the page gives is still read by src/ or set by the build (CMakeLists.txt, cmake/), so a setting
cannot be added unseen by its users nor stay documented after it was removed.

usage: settings_documented.py <source root>
"""
import pathlib
import re
import sys

LITERAL = re.compile(r'"((?:KESTRUNE|SENTRY)_[A-Z0-9_]+)"')
DOCUMENTED = re.compile(r"\b((?:KESTRUNE|SENTRY)_[A-Z0-9_]+)\b")
SOURCE_SUFFIXES = {".cpp", ".hpp"}


def names_in(paths, pattern):
    found = set()
    for path in paths:
        found.update(pattern.findall(path.read_text(encoding="utf-8", errors="replace")))
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    sources = [p for p in (root / "src").rglob("*") if p.suffix in SOURCE_SUFFIXES]
    build_files = [root / "CMakeLists.txt", *sorted((root / "cmake").glob("*.cmake"))]
    page = root / "docs" / "settings.md"

    read = names_in(sources, LITERAL)
    documented = names_in([page], DOCUMENTED)
    known = names_in(sources, DOCUMENTED) | names_in(build_files, DOCUMENTED)

    failed = False
    for name in sorted(read - documented):
        print(f"docs/settings.md does not name {name}, which src/ reads", file=sys.stderr)
        failed = True
    for name in sorted(documented - known):
        print(f"docs/settings.md names {name}, which neither src/ nor the build knows", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
