"""The ``tarnwick`` command: solve an IBP system stored in a file.

File format (read and written): one equation per line, as whitespace-separated
``index:coefficient`` pairs, for example ``3:1 5:999999 8:2``. Indices are
integers in the 32-bit signed range; coefficients are any integers and are
reduced modulo 1000003. Blank lines and lines starting with ``#`` are ignored.
Files whose name ends in ``.gz`` are read and written gzip-compressed.

The reduced rows are written in the same format, one row per line, each row
leading with its pivot (the integral it expresses), in descending pivot order.
"""

from tarnwick_cli.main import main

__all__ = ["main"]


def __dir__() -> list[str]:
    # the public names only: what the implementation imports stays out of dir() and help()
    return sorted(__all__)
