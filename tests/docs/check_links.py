#!/usr/bin/python3
"""Every relative link in the given Markdown files resolves: the file it
names exists and, where the link has a #fragment, that file has a heading
with that anchor (GitHub's rule: lower case, punctuation dropped, spaces
as hyphens, -1, -2... for repeats).

Usage: check_links.py ROOT FILE.md...   (FILE relative to ROOT)
"""
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.IGNORECASE)


def prose(text):
    """(line number, line) outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            yield number, line


def anchors(path, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        seen, found = {}, set()
        for _, line in prose(text):
            m = HEADING.match(line)
            if m:
                slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
                repeat = seen.get(slug, 0)
                seen[slug] = repeat + 1
                found.add(slug if repeat == 0 else "%s-%d" % (slug, repeat))
        cache[path] = found
    return cache[path]


def broken_links(root, name):
    path = os.path.join(root, name)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose(text):
        # A link written inside inline code is an example, not a link.
        for target in LINK.findall(re.sub(r"`[^`]*`", "``", line)):
            if EXTERNAL.match(target):
                continue
            file_part, _, fragment = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            where = "%s:%d: %s" % (name, number, target)
            if not os.path.exists(dest):
                yield "%s: no such file" % where
            elif fragment and (not dest.endswith(".md") or fragment not in anchors(dest)):
                yield "%s: no such heading" % where


def main():
    root, names = sys.argv[1], sys.argv[2:]
    problems = [p for name in names for p in broken_links(root, name)]
    for p in problems:
        print(p)
    print("%d files, %d links broken" % (len(names), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
