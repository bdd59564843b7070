"""python3 -m tolvane.batch: many audio files equalized as tolvane-eq does,
on the workers of a Dask cluster (--scheduler tcp://HOST:8786) or on local
processes (--local N). See python3 -m tolvane.batch --help."""

import sys

from ._batch import main

if __name__ == "__main__":
    sys.exit(main())
