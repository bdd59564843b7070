"""Three-band equalizer for 16-bit audio in numpy arrays and audio files.

equalize() equalizes a whole signal, aligned with its input; an Equalizer
runs a stream block by block and carries its filter state from one block to
the next; design() gives the record values the C library takes.
equalize_file() equalizes an audio file as the tolvane-eq tool does, byte
for byte, and batch() many of them, on a Dask cluster or local processes.
"""

from ._batch import batch
from ._files import EqualizeError, Report, equalize_file
from ._tolvane import Equalizer, Params, design, equalize
from ._tolvane import __version__ as __version__

__all__ = ["EqualizeError", "Equalizer", "Params", "Report", "batch", "design", "equalize", "equalize_file"]
