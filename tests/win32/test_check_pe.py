"""check_pe.py on objdump and nm output of the shape the i686 tools print,
cut down to what it reads: the DLL as built passes, and each fault it is
there to catch is named."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_pe  # noqa: E402

PRIVATE_HEADERS = """
tolvane.dll:     file format pei-i386

ImageBase\t\t67e80000

The Export Tables (interpreted .edata section contents)

Name \t\t\t\t00086078 tolvane.dll
Ordinal Base \t\t\t1

Export Address Table -- Ordinal Base 1
\t[   0] +base[   1] 15c0 Export RVA
\t[   1] +base[   2] 14c0 Export RVA
\t[   2] +base[   3] 7aa54 Export RVA
\t[   3] +base[   4] 1530 Export RVA

[Ordinal/Name Pointer] Table
\t[   0] _ZN8DllClassC2Ev
\t[   1] _ZN8DllClassD0Ev
\t[   2] _ZTV8DllClass
\t[   3] reset

"""

SECTIONS = """
Sections:
Idx Name          Size      VMA       LMA       File off  Algn
  0 .text         00075084  67e81000  67e81000  00000400  2**2
                  CONTENTS, ALLOC, LOAD, READONLY, CODE, DATA
  1 .rdata        00003118  67ef8000  67ef8000  00075800  2**2
                  CONTENTS, ALLOC, LOAD, READONLY, DATA
"""

IMPORT_SYMBOLS = """
00000000 I __imp___ZN8DllClassC2Ev
00000000 T __ZN8DllClassC2Ev
00000000 I __imp___ZN8DllClassD0Ev
00000000 T __ZN8DllClassD0Ev
00000000 I __imp___ZTV8DllClass
00000000 I __imp__reset
00000000 T _reset
"""

EXPORTS = ["_ZN8DllClassC2Ev", "_ZN8DllClassD0Ev", "_ZTV8DllClass DATA", "reset"]


def problems(headers=PRIVATE_HEADERS, symbols=IMPORT_SYMBOLS, exports=EXPORTS, module="tolvane.dll"):
    table = check_pe.export_table(headers)
    return check_pe.export_problems(table, check_pe.sections(SECTIONS), symbols, exports, module)


class Exports(unittest.TestCase):
    def test_the_dll_as_built_passes(self):
        self.assertEqual(problems(), [])

    def test_each_fault_is_named(self):
        cases = [
            ({"exports": EXPORTS + ["writebuff"]}, "writebuff is not exported"),
            ({"exports": ["_ZN8DllClassD0Ev", "_ZN8DllClassC2Ev"] + EXPORTS[2:]}, "has ordinal 2, not 1"),
            ({"exports": EXPORTS[:2] + ["_ZTV8DllClass"] + EXPORTS[3:]}, "_ZTV8DllClass is a function but points"),
            ({"exports": EXPORTS[:3] + ["reset DATA"]}, "reset is data but points into '.text"),
            ({"symbols": IMPORT_SYMBOLS.replace("T _reset", "")}, "reset is a function but the import library has no"),
            ({"symbols": IMPORT_SYMBOLS.replace("I __imp__reset", "")}, "reset: no __imp_ entry"),
            ({"module": "other.dll"}, "names the module 'tolvane.dll'"),
            ({"headers": PRIVATE_HEADERS.replace("\t[   0] _ZN8DllClassC2Ev\n\t[   1] _ZN8DllClassD0Ev",
                                                  "\t[   1] _ZN8DllClassD0Ev\n\t[   0] _ZN8DllClassC2Ev")},
             "the name table is not sorted"),
        ]
        for change, message in cases:
            with self.subTest(message):
                found = problems(**change)
                self.assertTrue(any(message in p for p in found), found)


class Imports(unittest.TestCase):
    def test_system_and_own_dlls_only(self):
        with tempfile.TemporaryDirectory() as d:
            exe = os.path.join(d, "host.exe")
            open(os.path.join(d, "tolvane.dll"), "wb").close()
            ok = ["KERNEL32.dll", "msvcrt.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "tolvane.dll"]
            self.assertEqual(check_pe.import_problems(exe, ok, ["tolvane.dll"]), [])
            bad = check_pe.import_problems(exe, ["libgcc_s_dw2-1.dll", "tolvane_design.dll"],
                                           ["tolvane.dll", "tolvane_design.dll"])
            self.assertEqual(len(bad), 2, bad)  # not a system DLL; own but not beside the file
            self.assertEqual(check_pe.imported_dlls("\tDLL Name: KERNEL32.dll\n\tDLL Name: msvcrt.dll\n"),
                             ["KERNEL32.dll", "msvcrt.dll"])


if __name__ == "__main__":
    unittest.main()
