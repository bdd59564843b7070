"""The code examples of README.md and docs/*.md, as fenced blocks: the
page, the line the block starts on, its language and its text. The
runners (test_examples.py here, examples.test.mjs for JavaScript) run each
block they can in a scratch folder of small inputs."""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

FENCE = re.compile(r"^```([a-z]*)\n(.*?)^```$", re.S | re.M)


@dataclass(frozen=True)
class Block:
    page: str
    line: int
    language: str
    text: str

    @property
    def name(self) -> str:
        return f"{self.page}:{self.line}"


def pages(root: Path) -> list[Path]:
    return [root / "README.md", *sorted((root / "docs").glob("*.md"))]


def blocks(root: Path) -> list[Block]:
    found = []
    for page in pages(root):
        text = page.read_text()
        for m in FENCE.finditer(text):
            found.append(Block(str(page.relative_to(root)), text.count("\n", 0, m.start()) + 1, m.group(1),
                               m.group(2)))
    return found


def commands(text: str) -> list[str]:
    """A shell block's commands: continuation lines joined, comments and
    blank lines left out."""
    joined = re.sub(r"\\\n\s*", " ", text)
    lines = [re.sub(r"(^|\s)#.*$", "", line).strip() for line in joined.splitlines()]
    return [line for line in lines if line]
