#!/usr/bin/env python3
"""Writes the Debian changelog of the packages from CHANGELOG.md (Keep a
Changelog): one entry per released version, newest first, the version's list
items as the entry's items, dated at midnight UTC of the release day.

usage: debian_changelog.py CHANGELOG.md "Name <address>" OUTPUT
"""
import datetime
import email.utils
import re
import sys


def rfc_date(iso_date: str) -> str:
    day = datetime.datetime.strptime(iso_date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    return email.utils.format_datetime(day).replace("-0000", "+0000")


def debian_changelog(markdown: str, maintainer: str) -> str:
    entries = []
    for line in markdown.splitlines():
        release = re.match(r"## \[([0-9][^]]*)\] - ([0-9-]+)", line)
        if release:
            entries.append([f"tolvane ({release.group(1)}) unstable; urgency=medium\n\n", rfc_date(release.group(2))])
        elif line.startswith("## "):
            entries.append(None)  # a section that is not a release: its items are not the packages'
        elif entries and entries[-1] and line.startswith("- "):
            entries[-1][0] += f"  * {line[2:]}\n"
        elif entries and entries[-1] and re.match(r"  +\S", line):
            entries[-1][0] += f"    {line.strip()}\n"
    return "\n".join(f"{text}\n -- {maintainer}  {date}\n" for text, date in filter(None, entries))


def main() -> int:
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        text = debian_changelog(f.read(), sys.argv[2])
    with open(sys.argv[3], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
