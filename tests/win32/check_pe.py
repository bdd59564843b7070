#!/usr/bin/env python3
"""Checks Windows PE files with objdump.

check_pe.py exports --objdump OBJDUMP --nm NM --dll tolvane.dll
                    --import-library libtolvane.dll.a --exports exports.txt [--module tolvane.dll]
    The export directory names the module (tolvane.dll) and holds exactly the
    names of exports.txt with their ordinals (line order, from 1); a name
    marked DATA points into a non-code section and has no call thunk in the
    import library, every other name points into code and has one.

check_pe.py imports --objdump OBJDUMP [--own NAME ...] FILE ...
    Every file imports operating-system DLLs only, or one of the --own DLLs
    found next to it. Run before anything under Wine, which with
    WINEDEBUG=-all hides a missing DLL.
"""
import argparse
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field

SYSTEM_DLL = re.compile(r"(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll", re.IGNORECASE)


def run(*command: str) -> str:
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return done.stdout


def imported_dlls(private_headers: str) -> list[str]:
    return [m.strip() for m in re.findall(r"DLL Name: ([^\n]+)", private_headers)]


def import_problems(file: str, dlls: list[str], own: list[str]) -> list[str]:
    here = os.path.dirname(file)
    return [f"{file} imports {name}, which is not an operating-system DLL" for name in dlls
            if not (name in own and os.path.exists(os.path.join(here, name))) and not SYSTEM_DLL.fullmatch(name)]


@dataclass
class ExportTable:
    module: str
    c_prefix: str  # "_" before C names on i686 only
    rva_of_ordinal: dict[int, int] = field(default_factory=dict)
    kind_of_ordinal: dict[int, str] = field(default_factory=dict)
    names: list[str] = field(default_factory=list)  # in table order
    ordinal_of_name: dict[str, int] = field(default_factory=dict)
    image_base: int = 0


def one(pattern: str, text: str, what: str) -> str:
    m = re.search(pattern, text)
    if not m:
        sys.exit(f"no {what}")
    return m.group(1).strip()


def export_table(text: str) -> ExportTable:
    if "file format pei-i386" in text:
        prefix = "_"
    elif "file format pei-x86-64" in text:
        prefix = ""
    else:
        sys.exit("neither an i386 nor an x86-64 PE file")
    table = ExportTable(module=one(r"\nName[ \t]+[0-9a-fA-F]+ ([^\n]+)", text, "export directory"), c_prefix=prefix)
    base = int(one(r"\nOrdinal Base[ \t]+([0-9]+)", text, "ordinal base"))
    table.image_base = int(one(r"\nImageBase[ \t]+([0-9a-fA-F]+)", text, "image base"), 16)
    # Export address table: "[   0] +base[   1] 36e0 Export RVA".
    for ordinal, rva, kind in re.findall(r"\[ *[0-9]+\] \+base\[ *([0-9]+)\] +([0-9a-fA-F]+) ([A-Za-z]+) RVA", text):
        table.rva_of_ordinal[int(ordinal)] = int(rva, 16)
        table.kind_of_ordinal[int(ordinal)] = kind
    # Name table, after "[Ordinal/Name Pointer] Table", up to a blank line.
    at = text.find("[Ordinal/Name Pointer] Table")
    if at < 0:
        sys.exit("no name table")
    names_text = re.split(r"\n[ \t]*\n", text[at:], maxsplit=1)[0]
    for index, name in re.findall(r"\[ *([0-9]+)\] ([^\n]+)", names_text):
        table.names.append(name.strip())
        table.ordinal_of_name[name.strip()] = int(index) + base
    return table


def sections(headers: str) -> list[tuple[str, int, int, str]]:
    """(name, start, end, flags) of each section of `objdump -h`."""
    found = []
    pattern = r"[0-9]+ ([.A-Za-z_$0-9]+) +([0-9a-fA-F]+) +([0-9a-fA-F]+) +[0-9a-fA-F]+ +[0-9a-fA-F]+ +2\*\*[0-9]+\n([^\n]*)"
    for name, size, vma, flags in re.findall(pattern, headers):
        start = int(vma, 16)
        found.append((name, start, start + int(size, 16), flags.strip()))
    return found


def section_at(all_sections: list[tuple[str, int, int, str]], vma: int) -> str:
    for name, start, end, flags in all_sections:
        if start <= vma < end:
            return f"{name}: {flags}"
    return ""


def export_problems(table: ExportTable, all_sections, import_symbols: str, wanted_lines: list[str],
                    module: str) -> list[str]:
    problems = []
    if table.module != module:
        problems.append(f"export directory names the module '{table.module}'")
    problems += [f"ordinal {o} is a {k}" for o, k in table.kind_of_ordinal.items() if k != "Export"]
    wanted = []
    for expected, line in enumerate(wanted_lines, start=1):
        name = line.split()[0]
        wanted.append(name)
        ordinal = table.ordinal_of_name.get(name)
        if ordinal is None:
            problems.append(f"{name} is not exported")
            continue
        if ordinal != expected:
            problems.append(f"{name} has ordinal {ordinal}, not {expected}")
        rva = table.rva_of_ordinal.get(ordinal)
        where = "" if rva is None else section_at(all_sections, table.image_base + rva)
        c_name = table.c_prefix + name
        thunk = re.search(rf"(^|\n)[0-9a-fA-F]* *T {re.escape(c_name)}(\n|$)", import_symbols)
        pointer = re.search(rf"(^|\n)[0-9a-fA-F]* *I __imp_{re.escape(c_name)}(\n|$)", import_symbols)
        if not pointer:
            problems.append(f"{name}: no __imp_ entry in the import library")
        if "DATA" in line.split()[1:]:
            if "CODE" in where or not where:
                problems.append(f"{name} is data but points into '{where}'")
            if thunk:
                problems.append(f"{name} is data but the import library has a call thunk for it")
        else:
            if "CODE" not in where:
                problems.append(f"{name} is a function but points into '{where}'")
            if not thunk:
                problems.append(f"{name} is a function but the import library has no call thunk")
        print(f"ordinal {ordinal} {name} -> {where}")
    if len(table.rva_of_ordinal) != len(wanted):
        problems.append(f"{len(table.rva_of_ordinal)} ordinals exported, not {len(wanted)}")
    if sorted(table.names) != sorted(wanted):
        problems.append(f"exported names ({' '.join(sorted(table.names))}) differ from ({' '.join(sorted(wanted))})")
    if table.names != sorted(table.names):
        problems.append(f"the name table is not sorted: {' '.join(table.names)}")
    return problems


def exports_txt(path: str) -> list[str]:
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    modes = parser.add_subparsers(dest="mode", required=True)
    exports = modes.add_parser("exports")
    for option in ("--objdump", "--nm", "--dll", "--import-library", "--exports"):
        exports.add_argument(option, required=True)
    exports.add_argument("--module", default="tolvane.dll")
    imports = modes.add_parser("imports")
    imports.add_argument("--objdump", required=True)
    imports.add_argument("--own", action="append", default=[])
    imports.add_argument("files", nargs="+")
    args = parser.parse_args()

    if args.mode == "imports":
        problems = []
        for file in args.files:
            dlls = imported_dlls(run(args.objdump, "-p", file))
            problems += import_problems(file, dlls, args.own)
            print(f"{os.path.basename(file)} imports: {' '.join(dlls)}")
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0

    table = export_table(run(args.objdump, "-p", args.dll))
    problems = export_problems(table, sections(run(args.objdump, "-h", args.dll)),
                               run(args.nm, args.import_library), exports_txt(args.exports), args.module)
    if problems:
        print(f"export table of {args.dll}:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"{args.dll}: module {table.module}, {len(table.rva_of_ordinal)} exports as listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
