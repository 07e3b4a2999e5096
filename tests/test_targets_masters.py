"""Targets by ranges and list files, preferred masters, and masters in the
sectors of the true propagators."""

import itertools
import json

import pytest

from tarnwick_family import Family, FamilyError, load_family_file, reduce_family
from tarnwick_family.learned import learn
from tarnwick_family.targets import integrals_of_sectors

P = 1000003

# The one-loop massless box at s = 13, t = 17, d = 37/7 (rows over l, p1, p2, p3).
BOX = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
             masses=[0] * 4, products=[[0, "13/2", "-15"], ["13/2", 0, "17/2"], ["-15", "17/2", 0]],
             dimension="37/7")
BOX_TARGETS = [(2, 1, 1, 1), (1, 2, 1, 1), (2, 2, 1, 1), (1, 1, 1, -1), (2, 1, 2, 1), (0, 2, 0, 1)]
# The planar double box (examples/doublebox.toml), the irreducible numerators last.
DOUBLE_BOX = Family(
    loops=2, externals=3,
    propagators=[[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
                 [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    masses=[0] * 9, products=[[0, "13/2", -15], ["13/2", 0, "17/2"], [-15, "17/2", 0]], dimension=424242)


def brute_force(n, sectors, r, s, d):
    out = set()
    for e in itertools.product(range(-s, r + 1), repeat=n):
        sector = sum(1 << a for a, x in enumerate(e) if x > 0)
        pos = sum(x for x in e if x > 0)
        if sector and any(sector & ~top == 0 for top in sectors) and pos <= r and \
                -sum(x for x in e if x < 0) <= s and (d is None or pos - bin(sector).count("1") <= d):
            out.add(e)
    return out


@pytest.mark.parametrize("n,sectors,r,s,d", [
    (4, [0b1111], 5, 2, None), (4, [0b1111], 6, 1, 1), (5, [0b00111, 0b11000], 4, 2, 0),
    (5, [0b01111, 0b00111], 3, 3, 2), (3, [0b111], 2, 0, None),
])
def test_ranges_are_every_integral_of_the_sectors_once(n, sectors, r, s, d):
    got = integrals_of_sectors(n, sectors, r, s, d)
    assert len(got) == len(set(got)) and set(got) == brute_force(n, sectors, r, s, d)


def test_targets_from_lists_files_and_ranges(tmp_path):
    (tmp_path / "list.txt").write_text("# targets\n2 1 1 1\n[1,2,1,1]\nbox[1, 1, 1, -1]   # a numerator\n\n"
                                       "2,1,1,1\n")
    base = {"loops": 1, "externals": 3, "propagators": [list(q) for q in BOX.propagators], "masses": [0] * 4,
            "products": [[0, "13/2", "-15"], ["13/2", 0, "17/2"], ["-15", "17/2", 0]], "dimension": "37/7"}
    path = tmp_path / "box.json"
    path.write_text(json.dumps({**base, "targets": "list.txt",
                                "target_ranges": [{"sectors": [[1, 1, 1, 1]], "r": 5, "s": 1, "d": 1},
                                                  {"sectors": [5], "r": 2, "s": 0}]}))
    _, settings = load_family_file(str(path))
    ranged = integrals_of_sectors(4, [15], 5, 1, 1)
    assert settings["targets"][:3] == [(2, 1, 1, 1), (1, 2, 1, 1), (1, 1, 1, -1)]
    assert set(settings["targets"]) == set(ranged) and len(settings["targets"]) == len(ranged)
    assert settings["top"] == [1, 1, 1, 1]
    bad = [
        ({"targets": "missing.txt"}, "missing.txt: no such file"),
        ({"target_ranges": [{"sectors": [15], "r": 5}]}, "key target_ranges[0]: missing 's'"),
        ({"target_ranges": [{"sectors": [15], "r": 5, "s": 1, "dots": 1}]}, "unknown key 'dots'"),
        ({"target_ranges": [{"sectors": [16], "r": 5, "s": 1}]}, "target_ranges[0].sectors[0]: must be at most 15"),
        ({"target_ranges": [{"sectors": [[1, 1, 0]], "r": 5, "s": 1}]}, "target_ranges[0].sectors[0]: needs 4"),
        ({"preferred_masters": [[1, 1, 1]]}, "key preferred_masters[0]: needs 4 items"),
    ]
    for change, message in bad:
        path.write_text(json.dumps({**base, **change}))
        with pytest.raises(FamilyError, match=None) as info:
            load_family_file(str(path))
        assert message in str(info.value), str(info.value)
    (tmp_path / "bad.txt").write_text("1 1 1 1\n1 1 x 1\n")
    path.write_text(json.dumps({**base, "targets": "bad.txt"}))
    with pytest.raises(FamilyError, match=r"bad.txt:2: '1 1 x 1' is not an integral"):
        load_family_file(str(path))


def expressed(table_of, expression):
    """sum_m c_m X(m) with X(m) from `table_of` (a dict of dicts, mod P)."""
    out: dict = {}
    for m, c in expression.items():
        for k, v in table_of(m).items():
            out[k] = (out.get(k, 0) + c * v) % P
    return {k: v for k, v in out.items() if v}


def test_preferred_masters_are_the_masters_and_agree_with_the_default_basis():
    preferred = [(2, 1, 1, 1), (0, 2, 0, 1), (1, 0, 1, 0)]
    default = reduce_family(BOX, dots=2, numerators=1, targets=BOX_TARGETS)
    chosen = reduce_family(BOX, dots=2, numerators=1, targets=BOX_TARGETS, preferred_masters=preferred)
    assert set(chosen.masters) == set(preferred) and set(default.masters) == {(1, 1, 1, 1), (0, 1, 0, 1),
                                                                             (1, 0, 1, 0)}
    # independent reductions of one basis into the other: the targets agree
    for t in BOX_TARGETS:
        assert expressed(default.expression, chosen.expression(t)) == \
            {k: v for k, v in default.expression(t).items() if v}, t
    # the learned reduction (with variables) chooses them too, and refuses those that cannot be
    learned = learn(BOX, dots=2, numerators=1, targets=BOX_TARGETS, preferred_masters=preferred)
    assert set(learned.masters) == set(preferred)
    # the box has one master: of three box integrals two are too many (the
    # first, most complex of them, goes); the bubbles stay masters
    for bad, why in (([(1, 1, 1, 1), (2, 1, 1, 1), (1, 2, 1, 1)], "2 of the 3 preferred masters cannot be masters: "
                      "I(1,1,1,1) (reducible to the other masters); I("),
                     ([(4, 1, 1, 1)], "I(4,1,1,1) (outside the seeds)"),
                     ([(1, 1, 0, 0)], "I(1,1,0,0) (in a zero sector)")):
        for run in (lambda: reduce_family(BOX, dots=2, numerators=1, targets=BOX_TARGETS, preferred_masters=bad,
                                          symmetries=True),
                    lambda: learn(BOX, dots=2, numerators=1, targets=BOX_TARGETS, preferred_masters=bad,
                                  symmetries=True)):
            with pytest.raises(FamilyError, match="preferred_masters") as info:
                run()
            assert why in str(info.value) and "cannot be masters" in str(info.value)


def test_double_box_masters_stay_in_the_sectors_of_its_propagators():
    top = [1] * 9   # every sector, the irreducible numerators' too
    targets = [(1, 1, 1, 1, 1, 1, 1, 0, 0), (2, 1, 1, 1, 1, 1, 1, 0, 0)]
    new = reduce_family(DOUBLE_BOX, top, dots=1, numerators=0, targets=targets, symmetries=True)
    assert all(new.complete[t] for t in targets)
    # the double box itself is a master, its image in the sector with both
    # irreducible numerators as propagators is not a home of masters
    image = (1, 0, 1, 1, 0, 1, 1, 1, 1)
    assert (1, 1, 1, 1, 1, 1, 1, 0, 0) in new.masters and not any(
        all(x > 0 for x, y in zip(m, image) if y) and sum(x > 0 for x in m) == 7 for m in new.masters)
    assert new.mapped_sectors[tuple(int(x > 0) for x in image)] == (1, 1, 1, 1, 1, 1, 1, 0, 0)
    # the old basis (the image as the master) through a reduction of its own:
    # each basis reduces into the other and the targets agree
    old = reduce_family(DOUBLE_BOX, top, dots=1, numerators=0, targets=targets, symmetries=True,
                        preferred_masters=[image])
    assert image in old.masters and (1, 1, 1, 1, 1, 1, 1, 0, 0) not in old.masters
    for t in targets:
        assert expressed(new.expression, old.expression(t)) == new.expression(t)
