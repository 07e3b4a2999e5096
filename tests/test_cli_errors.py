"""The command line's errors: exit code 2, one line that names the file, key
or option and the bad value, no traceback, before any work is done; and the
wording of counted messages."""

import json
import subprocess
import sys

import pytest

BUBBLE = """\
name = "bubble"
loops = 1
externals = 1
variables = ["s", "d"]
propagators = [[1, 0], [1, 1]]
masses = [0, 0]
products = [["s"]]
dimension = "d"
"""
NUMERIC = {"loops": 1, "externals": 1, "propagators": [[1, 0], [1, 1]], "masses": [3, 5], "products": [[19]],
           "dimension": "37/7", "targets": [[2, 1]]}


def run(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tarnwick_cli", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=120)


@pytest.fixture
def files(tmp_path):
    (tmp_path / "kite.toml").write_text(BUBBLE)   # no targets
    (tmp_path / "ok.toml").write_text(BUBBLE + "targets = [[2, 1]]\n")
    (tmp_path / "zero.toml").write_text(BUBBLE.replace('[["s"]]', '[["s/0"]]') + "targets = [[1, 1]]\n")
    (tmp_path / "zero2.toml").write_text(BUBBLE.replace('[["s"]]', '[["s/(d-d)"]]') + "targets = [[1, 1]]\n")
    (tmp_path / "outside.toml").write_text(BUBBLE + "targets = [[9, 9]]\n")
    (tmp_path / "numeric.json").write_text(json.dumps(NUMERIC))
    (tmp_path / "family.txt").write_text(BUBBLE)   # a family file by its content
    (tmp_path / "dir").mkdir()
    return tmp_path


@pytest.mark.parametrize("args, wanted", [
    # item 8: what the file holds, checked when it is read, naming the file and key
    (["reconstruct", "kite.toml"], ["kite.toml", "'targets'", "missing"]),
    (["reconstruct", "zero.toml"], ["zero.toml", "products[0][0]", "'s/0'", "divides by zero"]),
    (["reconstruct", "zero2.toml"], ["zero2.toml", "products[0][0]", "divides by zero"]),
    (["reconstruct", "outside.toml", "--no-checkpoint"], ["outside.toml: key targets", "I(9,9)", "widen dots"]),
    # item 9: the degree bound
    (["reconstruct", "ok.toml", "--max-degree", "1000000"], ["--max-degree", "1000", "1000000"]),
    (["reconstruct", "ok.toml", "--max-degree", "-1"], ["--max-degree", "-1"]),
    (["reconstruct", "ok.toml", "--max-primes", "0"], ["--max-primes", "0"]),
    # item 10: the forgotten or misspelt subcommand, a directory as output
    (["kite.toml"], ["kite.toml is a family file", "tarnwick reconstruct kite.toml", "tarnwick family kite.toml"]),
    (["family.txt"], ["family.txt is a family file", "tarnwick reconstruct family.txt"]),
    (["recontruct", "kite.toml"], ["unknown subcommand 'recontruct'", "did you mean 'tarnwick reconstruct'"]),
    (["famly"], ["unknown subcommand 'famly'", "'tarnwick family'"]),
    (["reconstruct", "ok.toml", "-o", "dir"], ["dir", "is a directory"]),
    (["family", "numeric.json", "-o", "dir"], ["dir", "is a directory"]),
    (["reconstruct", "ok.toml", "--max-degree", "x"], ["--max-degree", "'x'"]),
    (["reconstruct", "ok.toml", "--no-such-option"], ["--no-such-option"]),
    (["reconstruct", "ok.toml", "--symmetries", "--no-symmetries"], ["--no-symmetries", "not allowed"]),
    # item 11: family writes JSON only
    (["family", "numeric.json", "-o", "out.m"], ["out.m", "JSON", ".json"]),
])
def test_command_line_errors_are_one_line_naming_what_and_where(files, args, wanted):
    proc = run(*args, cwd=files)
    assert proc.returncode == 2, (args, proc.stdout, proc.stderr)
    err = proc.stderr.strip()
    assert "Traceback" not in proc.stderr and "\n" not in err, err
    for w in wanted:
        assert w in err, (w, err)
    assert not (files / "out.m").exists() and not list(files.glob("*.checkpoint"))


def test_help_lists_the_subcommands_and_version_comes_from_the_metadata(files):
    from importlib import metadata

    proc = run("--help", cwd=files)
    assert proc.returncode == 0
    assert "reconstruct" in proc.stdout and "family" in proc.stdout and "subcommands" in proc.stdout
    for args in (["--version"], ["reconstruct", "--version"], ["family", "--version"], ["kira", "--version"]):
        proc = run(*args, cwd=files)
        assert proc.returncode == 0 and proc.stdout.strip() == f"tarnwick {metadata.version('tarnwick')}", proc


def test_family_and_reconstruct_count_the_same_masters_and_sectors(files):
    """One default (symmetries on) and one way of counting for both subcommands;
    --no-symmetries for both, --symmetries still accepted."""
    kite = files / "box.toml"
    kite.write_text("""\
loops = 1
externals = 3
variables = ["s", "t", "d"]
propagators = [[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]]
masses = [0, 0, 0, 0]
products = [[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]]
dimension = "d"
targets = [[1, 1, 1, 1], [2, 1, 1, 1]]
""")
    numeric = files / "box_numeric.toml"
    numeric.write_text(kite.read_text().replace('variables = ["s", "t", "d"]\n', "")
                       .replace('"s/2"', '"-7/2"').replace('"-(s+t)/2"', '"9/2"').replace('"t/2"', '"-1"')
                       .replace('"d"', '"37/7"'))

    def summary(*args):
        proc = run(*args, "-q", cwd=files)
        assert proc.returncode == 0, proc.stderr
        lines = proc.stdout.splitlines()
        # the masters the targets reduce to, under either heading
        masters = next(x.split(" (", 1)[1] for x in lines
                       if x.startswith(("master integrals (", "master integrals of the targets (")))
        sectors = next((x for x in lines if x.startswith("sectors:")), None)
        return masters, sectors

    rec = summary("reconstruct", str(kite), "--no-checkpoint")
    fam = summary("family", str(numeric))
    assert rec == fam and rec[0] == "2): I(1,1,1,1) I(0,1,0,1)"
    # 15 sectors with propagators; the empty one is counted by neither
    assert rec[1] == "sectors: 5 unique, 2 mapped onto them, 8 zero"
    assert summary("family", str(numeric), "--symmetries") == fam
    plain_rec = summary("reconstruct", str(kite), "--no-checkpoint", "--no-symmetries")
    plain_fam = summary("family", str(numeric), "--no-symmetries")
    assert plain_rec == plain_fam and plain_rec[1] is None


@pytest.mark.parametrize("call, message", [
    (lambda F: F(loops=1, externals=1, propagators=[[1, 0], [1, 1]], masses=[0, 0], products=[[1, 2]],
                 dimension=4), "products[0]: needs 1 item, got 2"),
    (lambda F: F(loops=1, externals=1, propagators=[[1, 0], [1, 1]], masses=[0, 0], products=[5], dimension=4),
     "expected a list of 1 value,"),
    (lambda F: F(loops=1, externals=0, propagators=[5], masses=[0], dimension=4),
     "expected a list of 1 integer,"),
    (lambda F: F(loops=1, externals=0, propagators=[[1], [1]], masses=[0], dimension=4),
     "needs 1 propagator (add"),
    (lambda F: F(loops=1, externals=0, propagators=[[1]], masses=[0, 0], dimension=4),
     "masses: needs 1 item, got 2"),
])
def test_counted_messages_agree_in_number(call, message):
    from tarnwick_family import Family, FamilyError

    with pytest.raises(FamilyError) as info:
        call(Family)
    assert message in str(info.value)
    assert " 1 values" not in str(info.value) and " 1 integers" not in str(info.value)


def test_checkpoint_of_another_run_names_what_differs_in_plain_words(tmp_path):
    from tarnwick_workers import Checkpoint, CheckpointError

    path = tmp_path / "c.sqlite"
    Checkpoint(str(path), {"seeds": 1, "targets": 1, "symmetries": True}).close()
    for other, words in [({"seeds": 2, "targets": 1, "symmetries": True}, "it differs from this one in seeds)"),
                         ({"seeds": 2, "targets": 1, "symmetries": False}, "in seeds and symmetries)"),
                         ({"seeds": 2, "targets": 2, "symmetries": False}, "in seeds, symmetries and targets)")]:
        with pytest.raises(CheckpointError) as info:
            Checkpoint(str(path), other)
        assert words in str(info.value) and "differs from this run" not in str(info.value)


def test_a_reduction_that_does_not_fit_in_memory_is_one_line(tmp_path, monkeypatch, capsys):
    """MemoryError (numpy's or the core's std::bad_alloc) anywhere in the
    reduction: one line saying so, exit 2, no traceback."""
    import tarnwick_family
    from tarnwick_cli.main import main

    family = tmp_path / "bubble.toml"
    family.write_text(BUBBLE + "targets = [[2, 1]]\n")

    def needs_too_much(*args, **kwargs):   # as numpy says it (box2l's levels under a 6 GB limit)
        raise MemoryError("Unable to allocate 759. MiB for an array with shape (620, 160546) and data type uint64")
    monkeypatch.setattr(tarnwick_family, "reconstruct_family", needs_too_much)
    assert main(["reconstruct", str(family), "-q", "--no-checkpoint"]) == 2
    err = capsys.readouterr().err
    assert err.startswith("tarnwick: error: out of memory (Unable to allocate") and "Traceback" not in err
    assert len(err.strip().splitlines()) == 1
