"""Reading and writing equation files (see the package docstring for the format)."""

from __future__ import annotations

import gzip
import io
import os
import stat
import tempfile
from typing import Iterable, Mapping

FIELD_PRIME = 1000003
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


class EquationFileError(Exception):
    """A file that cannot be read as equations; the message names file, line and fault."""


def _open_text(path: str):
    if path.endswith(".gz"):
        return io.TextIOWrapper(gzip.open(path, "rb"), encoding="utf-8")
    return open(path, "r", encoding="utf-8")


def parse_line(text: str, where: str) -> dict[int, int]:
    """Parses one line of ``index:coefficient`` pairs; `where` prefixes error messages."""
    equation: dict[int, int] = {}
    for pair in text.split():
        index_text, sep, coeff_text = pair.partition(":")
        if not sep:
            raise EquationFileError(f"{where}: expected index:coefficient, got {pair!r}")
        try:
            index = int(index_text)
            coeff = int(coeff_text)
        except ValueError:
            raise EquationFileError(f"{where}: {pair!r} is not a pair of integers") from None
        if not INT32_MIN <= index <= INT32_MAX:
            raise EquationFileError(
                f"{where}: index {index} is outside the 32-bit signed range"
            )
        if index in equation:
            raise EquationFileError(f"{where}: index {index} appears twice")
        equation[index] = coeff % FIELD_PRIME
    return equation


def read_equations(path: str) -> list[dict[int, int]]:
    """Reads every equation of the file at `path`."""
    equations: list[dict[int, int]] = []
    try:
        with _open_text(path) as f:
            for number, line in enumerate(f, start=1):
                stripped = line.strip()
                if not stripped or stripped.startswith("#"):
                    continue
                equations.append(parse_line(stripped, f"{path}: line {number}"))
    except EquationFileError:
        raise
    except IsADirectoryError:
        raise EquationFileError(f"{path}: is a directory, not an equation file") from None
    except FileNotFoundError:
        raise EquationFileError(f"{path}: no such file") from None
    except PermissionError:
        raise EquationFileError(f"{path}: permission denied") from None
    except UnicodeDecodeError as e:
        raise EquationFileError(f"{path}: not a text file ({e.reason} at byte {e.start})") from None
    except (gzip.BadGzipFile, EOFError, OSError) as e:
        raise EquationFileError(f"{path}: cannot be read: {e}") from None
    return equations


def format_equation(equation: Mapping[int, int]) -> str:
    return " ".join(f"{k}:{v}" for k, v in equation.items())


def _umask() -> int:
    """The process's umask, read without changing it where the system allows."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def new_file_mode(path: str) -> int:
    """The mode `path` gets when written: an existing file keeps its own, a new
    one gets what open() would give it (0666 less the umask)."""
    try:
        return os.stat(path).st_mode & 0o7777
    except OSError:
        return 0o666 & ~_umask()


def _special_place(path: str) -> bool:
    """Whether `path` lies in /proc or /dev (but for /dev/shm, a plain file
    system) or is a link that leads there: /dev/stdout, /proc/self/fd/1 and
    the like name a process's open files, never a place for a new file."""
    for _ in range(40):
        path = os.path.abspath(path)
        if path == "/proc" or path.startswith("/proc/") or (
                (path == "/dev" or path.startswith("/dev/")) and not path.startswith("/dev/shm/")):
            return True
        try:
            target = os.readlink(path)
        except OSError:   # not a link (or none there): its directory may be one
            parent = os.path.dirname(path)
            return parent != path and os.path.realpath(parent) != parent and _special_place(os.path.realpath(parent))
        path = os.path.join(os.path.dirname(path), target)
    return True   # a loop of links


def check_output_path(path: str) -> None:
    """Raises EquationFileError unless `path` can be written, before any work
    is done: a regular file or none yet (never a directory, a device or
    another special file, which the atomic rename would replace), in an
    existing directory where this process can create a file."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    except OSError as e:
        raise EquationFileError(f"{path}: cannot be written: {e.strerror}") from None
    if mode is not None and stat.S_ISDIR(mode):
        raise EquationFileError(f"{path}: cannot be written: is a directory")
    if (mode is not None and not stat.S_ISREG(mode)) or _special_place(path):
        what = "not a regular file" if mode is not None else "a device or process file system"
        raise EquationFileError(f"{path}: cannot be written: {what} (tables and rows go to regular files only)")
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise EquationFileError(f"{path}: cannot be written: no such directory {directory}")
    if not os.access(directory, os.W_OK | os.X_OK):
        raise EquationFileError(f"{path}: cannot be written: permission denied in {directory}")
    if mode is not None and not os.access(path, os.W_OK):
        raise EquationFileError(f"{path}: cannot be written: permission denied")
    # The file goes in by a rename from beside it: try making one there (some
    # file systems, such as /proc, refuse what the permissions allow).
    try:
        fd, probe = tempfile.mkstemp(prefix=".tarnwick-", dir=directory)
    except OSError as e:
        raise EquationFileError(f"{path}: cannot be written: {e.strerror} in {directory}") from None
    os.close(fd)
    os.unlink(probe)


# Lines that write_lines_atomically joins into one write.
_BATCH = 256


def write_lines_atomically(path: str, lines: Iterable[str]) -> None:
    """Writes `lines` to a temporary file beside `path` and renames it into place,
    so that `path` is either the complete new file or untouched. The file gets
    the ordinary mode of a new file (umask respected), or keeps the mode of the
    file it replaces."""
    target = os.path.realpath(path)   # a link stays a link: the file it leads to is replaced
    directory = os.path.dirname(target)
    mode = new_file_mode(target)
    try:
        fd, tmp = tempfile.mkstemp(prefix=".tarnwick-", dir=directory)
    except OSError as e:
        raise EquationFileError(f"{path}: cannot be written: {e.strerror}") from None
    try:
        os.fchmod(fd, mode)
        with os.fdopen(fd, "wb") as raw:
            if path.endswith(".gz"):
                stream = gzip.GzipFile(fileobj=raw, mode="wb")
            else:
                stream = raw
            with io.TextIOWrapper(stream, encoding="utf-8", newline="\n") as text:
                batch: list = []
                for line in lines:   # written in batches of lines: one write per line costs more
                    batch.append(line)
                    if len(batch) >= _BATCH:
                        batch.append("")
                        text.write("\n".join(batch))
                        batch = []
                if batch:
                    batch.append("")
                    text.write("\n".join(batch))
        os.replace(tmp, target)
    except BaseException as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise EquationFileError(f"{path}: cannot be written: {e.strerror or e}") from None
        raise
