"""The ValueError messages of the Python module for the settings a package
test sends: JSON on stdin, a list of {rate, channels (or null for
design()), settings (the module's keyword names)}; JSON out, per case the
message or null."""

import json
import sys

import tolvane


def message(case):
    try:
        if case["channels"] is None:
            tolvane.design(case["rate"], **case["settings"])
        else:
            tolvane.Equalizer(case["rate"], case["channels"], **case["settings"])
    except ValueError as e:
        return str(e)
    return None


json.dump([message(c) for c in json.load(sys.stdin)], sys.stdout)
