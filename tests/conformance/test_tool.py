"""tolvane-eq does what the table says of each row: an output (whole, where
the row says how long) or a refusal with the row's status and message."""

from __future__ import annotations

import pytest
import soundfile as sf

from conftest import rows


@pytest.mark.parametrize("case", rows("tool"))
def test_the_tool_does_what_the_table_says(case, reference, tool_out):
    ref = reference[case.name]
    if case.refused is not None:
        assert ref["status"] == case.status and ref["output"] is None, ref["lines"]
        assert case.refused in ref["lines"][-1], ref["lines"]  # notes may come before the error
        return
    assert ref["status"] == 0, ref["lines"]
    if case.frames is not None:
        assert sf.info(str(tool_out / ref["output"])).frames == case.frames
