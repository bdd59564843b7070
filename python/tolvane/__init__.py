"""Three-band equalizer for 16-bit audio in numpy arrays.

equalize() equalizes a whole signal, aligned with its input; an Equalizer
runs a stream block by block and carries its filter state from one block to
the next; design() gives the record values the C library takes.
"""

from ._tolvane import Equalizer, Params, design, equalize
from ._tolvane import __version__ as __version__

__all__ = ["Equalizer", "Params", "design", "equalize"]
