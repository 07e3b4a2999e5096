"""The command line refuses what it cannot do, before any work, in one line
naming what and where: outputs and checkpoints that are no regular file (or
cannot be made where asked), an unreachable scheduler, absurd thread counts.
Nothing is left behind and no special file is replaced."""

import os
import stat
import subprocess
import sys
import time

import pytest

BOX = """
name = "box"
loops = 1
externals = 3
variables = ["s", "t", "d"]
propagators = [[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]]
masses = [0, 0, 0, 0]
products = [[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]]
dimension = "d"
dots = 2
numerators = 0
targets = [[3, 1, 1, 1]]
"""


def make_device_or_pipe(path):
    """A character device like /dev/null at `path` where this process may
    make one (root), else a named pipe: a special file of the test's own."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        os.mkfifo(path)


def _special_files(directory):
    """A device (or a named pipe) and links to this process's standard output, made in
    `directory`: they stand for /dev/null, /dev/stdout and /dev/fd/1 without
    putting the real ones at risk. Returns what each is, to compare after."""
    make_device_or_pipe(directory / "pipe")
    os.symlink("/proc/self/fd/1", directory / "stdout")
    os.symlink("/dev/fd/1", directory / "fd1")
    return {name: (os.path.islink(directory / name), os.lstat(directory / name).st_mode)
            for name in ("pipe", "stdout", "fd1")}


# (command and arguments; {dir} and {family} are filled in), what the line must name. Only paths
# where nothing can be made are real ones (/proc); the special files are made in the test's directory.
CASES = [
    (["reconstruct", "{family}", "-o", "/proc/x.m"], "/proc/x.m: cannot be written"),
    (["reconstruct", "{family}", "--checkpoint", "{dir}/pipe"], "{dir}/pipe: cannot be written: not a regular file"),
    (["reconstruct", "{family}", "--checkpoint", "/proc/x.checkpoint"], "/proc/x.checkpoint: cannot be written"),
    (["reconstruct", "{family}", "-o", "{dir}/stdout"], "{dir}/stdout: cannot be written"),
    (["reconstruct", "{family}", "-o", "{dir}/fd1"], "{dir}/fd1: cannot be written"),
    (["reconstruct", "{family}", "-o", "{dir}/pipe"], "{dir}/pipe: cannot be written: not a regular file"),
    (["reconstruct", "{family}", "--checkpoint", "{dir}"], "{dir}: cannot be written: is a directory"),
    (["reconstruct", "{family}", "-o", "{dir}"], "{dir}: cannot be written: is a directory"),
    (["reconstruct", "{family}", "--threads", "99999999999"], "--threads must be 0 (all cores) or more, at most 1024"),
    (["reconstruct", "{family}", "--threads", "-1"], "--threads must be 0 (all cores) or more, at most 1024"),
    (["reconstruct", "{family}", "--workers", "99999999999"], "--workers must be 1 or more, at most 1024"),
    (["reconstruct", "{family}", "--scheduler", "tcp://127.0.0.1:1", "--connect-timeout", "0"],
     "--connect-timeout must be"),
    (["reconstruct", "{family}", "-o", "{dir}/t.m", "--scheduler", "tcp://127.0.0.1:1", "--connect-timeout", "1"],
     "cannot reach the Dask scheduler at tcp://127.0.0.1:1 within 1 s"),
    (["family", "{family}", "-o", "{dir}/stdout"], "{dir}/stdout: cannot be written"),
    (["{dir}/eqs.txt", "-o", "{dir}/pipe"], "{dir}/pipe: cannot be written: not a regular file"),
    (["{dir}/eqs.txt", "-o", "{dir}/fd1"], "{dir}/fd1: cannot be written"),
]


@pytest.mark.parametrize("args, message", CASES)
def test_each_refusal_is_one_line_naming_what_and_where(tmp_path, capsys, args, message):
    from tarnwick_cli import main

    family = tmp_path / "box.toml"
    family.write_text(BOX)
    (tmp_path / "eqs.txt").write_text("1:1 2:3\n")
    fill = {"dir": str(tmp_path), "family": str(family)}
    before = _special_files(tmp_path)
    start = time.monotonic()
    assert main([a.format(**fill) for a in args]) == 2   # an exception would escape with its traceback
    out, err = capsys.readouterr()
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("tarnwick: error: "), err
    assert message.format(**fill) in lines[0]
    assert time.monotonic() - start < 30
    # nothing left behind, no special file replaced
    after = {name: (os.path.islink(tmp_path / name), os.lstat(tmp_path / name).st_mode) for name in before}
    assert after == before
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["box.toml", "eqs.txt", *before])


def test_the_command_refuses_with_status_2_and_no_traceback(tmp_path):
    family = tmp_path / "box.toml"
    family.write_text(BOX)
    done = subprocess.run([sys.executable, "-m", "tarnwick_cli", "reconstruct", str(family), "-o", "/proc/x.m"],
                          capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 2 and "Traceback" not in done.stderr
    assert done.stderr.splitlines() == ["tarnwick: error: /proc/x.m: cannot be written: a device or process file "
                                        "system (tables and rows go to regular files only)"]
