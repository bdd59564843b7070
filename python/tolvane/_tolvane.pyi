from typing import Any, NamedTuple, TypeVar

import numpy as np
from numpy.typing import NDArray

# The sample types the equalizer takes; a result has the type of its input.
_Sample = TypeVar("_Sample", np.int16, np.float32, np.float64)

__version__: str

class Params(NamedTuple):
    lowcoef: int
    highcoef: int
    lowgain: int
    midgain: int
    highgain: int

def design(
    rate: float,
    *,
    low_freq: float | None = None,
    high_freq: float | None = None,
    low_gain: float = 0.0,
    mid_gain: float = 0.0,
    high_gain: float = 0.0,
    order: int = 2,
) -> Params: ...
def equalize(
    x: NDArray[_Sample],
    rate: float,
    *,
    low_freq: float | None = None,
    high_freq: float | None = None,
    low_gain: float = 0.0,
    mid_gain: float = 0.0,
    high_gain: float = 0.0,
    order: int = 2,
) -> NDArray[_Sample]: ...

class Equalizer:
    def __init__(
        self,
        rate: float,
        channels: int,
        *,
        low_freq: float | None = None,
        high_freq: float | None = None,
        low_gain: float = 0.0,
        mid_gain: float = 0.0,
        high_gain: float = 0.0,
        order: int = 2,
    ) -> None: ...
    def process(self, x: NDArray[_Sample], *, out: NDArray[_Sample] | None = None) -> NDArray[_Sample]: ...
    def flush(self) -> NDArray[Any]: ...
    def reset(self) -> None: ...
    @property
    def rate(self) -> float: ...
    @property
    def channels(self) -> int: ...
    @property
    def latency(self) -> int: ...
    @property
    def params(self) -> Params: ...
    @property
    def low_freq(self) -> float: ...
    @low_freq.setter
    def low_freq(self, value: float) -> None: ...
    @property
    def high_freq(self) -> float: ...
    @high_freq.setter
    def high_freq(self, value: float) -> None: ...
    @property
    def low_gain(self) -> float: ...
    @low_gain.setter
    def low_gain(self, value: float) -> None: ...
    @property
    def mid_gain(self) -> float: ...
    @mid_gain.setter
    def mid_gain(self, value: float) -> None: ...
    @property
    def high_gain(self) -> float: ...
    @high_gain.setter
    def high_gain(self, value: float) -> None: ...
    @property
    def order(self) -> int: ...
    @order.setter
    def order(self, value: int) -> None: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

# tolvane-eq's pipeline, for tolvane.equalize_file and tolvane.batch.
def _equalize_file(source: bytes, destination: bytes | None, arguments: list[str]) -> dict[str, Any]: ...
def _plan_batch(
    sources: list[bytes], out_dir: bytes | None, pattern: bytes | None, arguments: list[str],
    make_folders: bool = True,
) -> tuple[int, str | None, list[bytes]]: ...
def _make_batch_folders(out_dir: bytes | None, pattern: bytes | None, outputs: list[bytes]) -> tuple[int, str | None]: ...
def _parse_batch_command(arguments: list[bytes]) -> dict[str, Any]: ...
def _options() -> list[tuple[str, str | None, str, bool]]: ...
