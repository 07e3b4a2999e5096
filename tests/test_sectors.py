"""Sectors: Symanzik polynomials, zero sectors by Lee's criterion, and
symmetries between sectors. Master counts against the literature, and
reductions with symmetries against reductions without them."""

import random
from fractions import Fraction

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family, FamilyError, reduce_family
from tarnwick_family.sectors import find_sectors, is_zero_sector, sector_of, symanzik

P = 1000003
S, T = 13, 17
PRODUCTS = [[0, Fraction(S, 2), Fraction(-(S + T), 2)], [Fraction(S, 2), 0, Fraction(T, 2)],
            [Fraction(-(S + T), 2), Fraction(T, 2), 0]]
BOX = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
             masses=[0] * 4, products=PRODUCTS, dimension="37/7", name="box")
DOUBLE_BOX = Family(
    loops=2, externals=3,
    propagators=[[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
                 [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    masses=[0] * 9, products=PRODUCTS, dimension="37/7", name="double box")
SUNRISE = Family(loops=2, externals=1, propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
                 masses=[3, 5, 7, 0, 0], products=[[19]], dimension="37/7", name="sunrise")


def mask(*props):
    return sum(1 << a for a in props)


def test_symanzik_polynomials():
    U, F = symanzik(BOX, mask(0, 1, 2, 3))
    assert U == {(1, 0, 0, 0): 1, (0, 1, 0, 0): 1, (0, 0, 1, 0): 1, (0, 0, 0, 1): 1}
    assert F == {(1, 0, 1, 0): -S, (0, 1, 0, 1): -T}         # -s x1 x3 - t x2 x4
    U, F = symanzik(SUNRISE, mask(0, 1, 2))
    assert U == {(1, 1, 0): 1, (1, 0, 1): 1, (0, 1, 1): 1}   # x1 x2 + x1 x3 + x2 x3
    # F = U (m1^2 x1 + m2^2 x2 + m3^2 x3) - p^2 x1 x2 x3
    assert F[(1, 1, 1)] == 3 + 5 + 7 - 19 and F[(2, 1, 0)] == 3 and F[(0, 1, 2)] == 7 and len(F) == 7


@pytest.mark.parametrize("family,sector,zero", [
    (BOX, mask(0, 2), False),            # the s-channel bubble
    (BOX, mask(1, 3), False),            # the t-channel bubble
    (BOX, mask(0, 1), True),             # a bubble in p1^2 = 0
    (BOX, mask(0), True),                # a massless tadpole
    (BOX, mask(0, 1, 2), False),         # a triangle
    (SUNRISE, mask(0), True),            # one massive line: the other loop momentum is free
    (SUNRISE, mask(3), True),            # a massless one
    (SUNRISE, mask(0, 1), False),        # a product of two massive tadpoles
    (SUNRISE, 0, True),
])
def test_zero_sectors_by_lee_criterion(family, sector, zero):
    assert is_zero_sector(family, sector) is zero


def test_sector_classes_of_the_box():
    maps = find_sectors(BOX, range(1, 16))
    # the four triangles form two classes (p_i^2 = 0; the maps keep s and t)
    # (the unique sector of a class: the one of the earlier propagators)
    assert maps.mapped[mask(0, 2, 3)][0] == mask(0, 1, 2) and maps.mapped[mask(1, 2, 3)][0] == mask(0, 1, 3)
    assert mask(0, 1) in maps.zero and mask(0, 2) not in maps.zero


def expression_in(red_sym, plain_expr):
    """A plain reduction's expression rewritten through the symmetric masters."""
    out = {}
    for m, c in plain_expr.items():
        for mm, cc in (red_sym.table.get(m) or {m: 1}).items():
            out[mm] = (out.get(mm, 0) + c * cc) % P
    return {k: v for k, v in out.items() if v}


@pytest.mark.parametrize("family,top,dots,numerators,masters,literature", [
    (BOX, None, 1, 0, 3, 3),             # one-loop massless box: 3 masters
    (SUNRISE, (1, 1, 1, 0, 0), 1, 1, 7, 7),   # sunrise with three different masses: 7
])
def test_master_counts_and_agreement(family, top, dots, numerators, masters, literature):
    sym = reduce_family(family, top=top, dots=dots, numerators=numerators, symmetries=True)
    plain = reduce_family(family, top=top, dots=dots, numerators=numerators)
    assert len(sym.masters) == masters == literature
    for t in plain.table:
        if t in sym.table and plain.entry_complete.get(t) and sym.entry_complete.get(t):
            assert expression_in(sym, plain.expression(t)) == sym.expression(t), t


def test_equal_masses_bubble_has_two_masters():
    # I(1,0) = I(0,1) when both propagators have the same mass: the shift l -> p - l.
    bubble = Family(loops=1, externals=1, propagators=[[1, 0], [1, -1]], masses=[3, 3], products=[[19]],
                    dimension="37/7")
    sym = reduce_family(bubble, dots=2, numerators=0, targets=[(2, 1), (1, 2), (0, 2)], symmetries=True)
    plain = reduce_family(bubble, dots=2, numerators=0, targets=[(2, 1), (1, 2), (0, 2)])
    assert len(plain.masters) == 3 and sym.masters == [(1, 1), (1, 0)]
    assert sym.mapped_sectors == {(0, 1): (1, 0)}
    for t in [(2, 1), (1, 2), (0, 2)]:
        assert expression_in(sym, plain.expression(t)) == sym.expression(t)


def test_double_box_symmetries():
    top = (1, 1, 1, 1, 1, 1, 1, 0, 0)
    sym = reduce_family(DOUBLE_BOX, top=top, dots=0, numerators=1, symmetries=True)
    plain = reduce_family(DOUBLE_BOX, top=top, dots=0, numerators=1)
    assert len(plain.masters) == 14
    # two masters in the top sector, as in the literature; fewer overall
    assert sum(1 for m in sym.masters if sector_of(m) == sector_of(top)) == 2
    assert len(sym.masters) < len(plain.masters)
    assert sym.zero_sectors and sym.mapped_sectors
    targets = [t for t in plain.table if sector_of(t) == sector_of(top) and plain.entry_complete.get(t)]
    assert targets
    for t in targets:
        assert expression_in(sym, plain.expression(t)) == sym.expression(t)


def test_the_command_reduces_with_symmetries(tmp_path):
    import json
    import subprocess
    import sys
    src = tmp_path / "bubble.json"
    src.write_text(json.dumps({"loops": 1, "externals": 1, "propagators": [[1, 0], [1, -1]], "masses": [3, 3],
                               "products": [[19]], "dimension": "37/7", "dots": 2, "numerators": 0,
                               "targets": [[2, 1], [0, 2]]}))
    out = tmp_path / "table.json"
    proc = subprocess.run([sys.executable, "-m", "tarnwick_cli", "family", str(src), "--symmetries", "-q",
                           "-o", str(out)], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert "sectors: 2 unique, 1 mapped onto them, 0 zero" in proc.stdout
    doc = json.loads(out.read_text())
    assert doc["masters"] == [[1, 1], [1, 0]] and doc["sectors"]["mapped"] == [[[0, 1], [1, 0]]]


def test_vacuum_sunrise_with_equal_masses():
    # No external momenta: the three lines of the equal-mass vacuum sunrise are
    # interchangeable, leaving the sunrise and one product of tadpoles (2 masters).
    vac = Family(loops=2, externals=0, propagators=[[1, 0], [0, 1], [1, 1]], masses=[1, 1, 1], dimension="37/7")
    targets = [(2, 1, 1), (1, 2, 1), (1, 1, 2)]
    sym = reduce_family(vac, dots=2, numerators=0, symmetries=True, targets=targets)
    plain = reduce_family(vac, dots=2, numerators=0, targets=targets)
    assert sym.masters == [(1, 1, 1), (1, 1, 0)] and len(plain.masters) == 4
    assert sym.expression((2, 1, 1)) == sym.expression((1, 2, 1)) == sym.expression((1, 1, 2))
    for t in targets:
        assert expression_in(sym, plain.expression(t)) == sym.expression(t)


SYMBOLIC_DOUBLE_BOX = Family(
    loops=2, externals=3, propagators=DOUBLE_BOX.propagators, masses=[0] * 9,
    products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
    dimension="d", variables=["s", "t", "d"], name="double box")
SYMBOLIC_SUNRISE = Family(
    loops=2, externals=1, propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
    masses=["m1", "m2", "m3", 0, 0], products=[["pp"]], dimension="d",
    variables=["pp", "m1", "m2", "m3", "d"], name="sunrise")
SYMBOLIC_BOX = Family(
    loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]], masses=[0] * 4,
    products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]], dimension="d",
    variables=["s", "t", "d"], name="box")
DB_TOP = (1, 1, 1, 1, 1, 1, 1, 0, 0)
DB_TARGETS = [DB_TOP] + [tuple(2 if i == a else x for i, x in enumerate(DB_TOP)) for a in range(7)] + [
    DB_TOP[:7] + (-1, 0), DB_TOP[:7] + (0, -1)]


@pytest.mark.parametrize("family, settings, masters", [
    # the ten double box targets reach the 8 masters of the literature
    # (Smirnov, "Analytical tools for Feynman integrals", the planar double box)
    (SYMBOLIC_DOUBLE_BOX, dict(top=DB_TOP, dots=1, numerators=1, targets=DB_TARGETS), 8),
    (SYMBOLIC_SUNRISE, dict(top=(1, 1, 1, 0, 0), dots=2, numerators=2,
                            targets=[(2, 1, 1, 0, 0), (1, 2, 1, 0, 0), (1, 1, 2, 0, 0), (1, 1, 1, -1, -1),
                                     (2, 2, 1, 0, 0), (1, 1, 1, 0, 0), (1, 1, 0, 0, 0)]), 7),
    # a zero-sector target (a massless tadpole) is 0
    (SYMBOLIC_BOX, dict(top=(1, 1, 1, 1), dots=2, numerators=1,
                        targets=[(2, 1, 1, 1), (1, 2, 1, 1), (1, 1, 1, -1), (1, 0, 1, 0), (2, 0, 0, 0)]), 3),
])
def test_learned_symmetries_equal_the_numeric_ones(family, settings, masters):
    """Learning with symmetries, with coefficients exact in the variables,
    gives at random points exactly what the numeric reduction with
    symmetries gives there, and the literature's master count."""
    from tarnwick_family import learn

    red = learn(family, symmetries=True, **settings)
    assert len(red.masters) == masters and red.zero_sectors and red.unique_sectors
    rng = random.Random(3)
    for _ in range(2):
        pt = {v: rng.randrange(2, P) for v in family.variables}
        values, status = red.evaluate([[pt[v] for v in red.variables]], P)
        assert status[0] == 0
        values = red.expand(values)   # every target on every master
        numeric = reduce_family(family.at(pt), symmetries=True, **settings)
        M = len(red.masters)
        for i, t in enumerate(red.targets):
            got = {red.masters[j]: int(values[0, i * M + j]) for j in range(M) if values[0, i * M + j]}
            assert got == numeric.expression(t), t
    if family is SYMBOLIC_BOX:
        assert not values[0, red.targets.index((2, 0, 0, 0)) * M:][:M].any()


@pytest.mark.parametrize("family, top, dots, numerators", [
    (DOUBLE_BOX, None, 1, 1),
    (SYMBOLIC_SUNRISE.at({"pp": 3, "m1": 5, "m2": 5, "m3": 7, "d": 11}), None, 2, 2),
    (SYMBOLIC_BOX.at({"s": 3, "t": 5, "d": 7}), None, 3, 1),
])
def test_relation_table_holds_the_relations_built_seed_by_seed(family, top, dots, numerators):
    """The array form that learning takes (built for many seeds at once,
    including seeds that a map fixes or folds onto themselves) holds the same
    relations as the seed-by-seed form that the numeric reduction uses."""
    from tarnwick_family.sectors import symmetry_relation_table, symmetry_relations

    seeds = [tuple(e) for e in tarnwick.seed_integrals(list(top or [1] * family.size), dots, numerators)]
    every = set()
    for s in seeds:
        every.add(sector_of(s))
    maps = find_sectors(family, every)
    seeds = [e for e in seeds if sector_of(e) not in maps.zero]
    coefficients: list = []
    number: dict = {}

    def index(c):
        c = Fraction(c)
        if c not in number:
            number[c] = len(coefficients)
            coefficients.append(c)
        return number[c]
    exps, ids, starts = symmetry_relation_table(family, maps, np.asarray(seeds), index)
    table = sorted(sorted((tuple(map(int, exps[t])), coefficients[ids[t]]) for t in range(a, b))
                   for a, b in zip(starts[:-1].tolist(), starts[1:].tolist()))
    one_by_one = sorted(sorted(rel.items()) for rel in symmetry_relations(family, maps, seeds))
    assert len(table) > 10 and table == one_by_one


def test_rational_solvable_in_the_core_equals_exact_elimination():
    """Random small systems, consistent and not, rank-deficient and with
    large entries, against the unbounded-integer elimination; entries that
    would pass 62 bits give None rather than a wrong answer."""
    from tarnwick_family.sectors import _solvable

    rng = np.random.default_rng(5)
    seen = {True: 0, False: 0, None: 0}
    for trial in range(600):
        rows, cols = int(rng.integers(1, 9)), int(rng.integers(1, 7))
        top = [2, 4, 40, 2**20, 2**40][trial % 5]
        A = rng.integers(-top, top + 1, size=(rows, cols))
        if trial % 3 == 0:   # a consistent system: the last column is a combination of the others
            A[:, -1] = A[:, :-1] @ rng.integers(-3, 4, size=cols - 1) if cols > 1 else 0
        if trial % 4 == 0 and rows > 1:   # dependent rows
            A[-1] = A[0] * int(rng.integers(-2, 3))
        got = tarnwick._rational_solvable(A)
        seen[got] += 1
        if got is not None:
            assert got == _solvable(A.tolist()), A
    assert min(seen.values()) > 10, seen
    assert tarnwick._rational_solvable(np.zeros((0, 3), dtype=np.int64)) is True


@pytest.mark.parametrize("family", [DOUBLE_BOX, SYMBOLIC_SUNRISE.at({"pp": 3, "m1": 5, "m2": 5, "m3": 7, "d": 11}),
                                    SYMBOLIC_BOX.at({"s": 3, "t": 5, "d": 7})])
def test_propagator_images_in_the_core_equal_numpy(family):
    """The core's one pass over every change of momenta gives the kinds,
    their images and first maps that numpy gives block by block (two equal
    masses in the sunrise: maps must keep masses)."""
    from tarnwick_family.sectors import image_codes, images_of_every_map, momentum_parts

    codes = image_codes(family, momentum_parts(family))
    img, first = tarnwick._propagator_images(*codes)
    want_img, want_first = images_of_every_map(*codes, patterned=True)
    assert len(img) > 1 and (img == want_img).all() and (first == want_first).all()
    with pytest.raises(ValueError, match="ascend"):
        tarnwick._propagator_images(*codes[:3], codes[3][::-1].copy(), codes[4][::-1].copy(), codes[5])


def test_learning_on_two_threads_learns_byte_for_byte_the_same_reduction():
    """Generation by ranges of seeds numbers integrals in another order, and
    the sorts run by halves: the learned system must still be the one a
    single thread learns. The double box in all sectors with one dot and
    numerator is large enough for every parallel part to split; with
    symmetries (relations and zero sectors added after generation) it is
    smaller."""
    import pickle

    from tarnwick_family import learn

    import time

    prime, point = tarnwick.WORD_PRIMES[5], [987654321, 123456789, 4242]
    for symmetries, equations in ((False, 100_000), (True, 10_000)):
        learned = []
        for threads in (1, 2):
            began = time.perf_counter()
            # every sector as top: a system large enough to be split between the threads
            learned.append(learn(SYMBOLIC_DOUBLE_BOX, [1] * 9, dots=1, numerators=1, targets=DB_TARGETS,
                                 symmetries=symmetries, prime=prime, point=point, threads=threads,
                                 widen_seeds=False))
            took = time.perf_counter() - began
            # the core's stages, timed inside the call
            stages = learned[-1].stage_seconds
            assert set(stages) == {"generation", "ordering", "elimination", "selection"}
            assert all(v > 0 for v in stages.values()) and sum(stages.values()) <= took
        assert learned[0].evaluator.generated_equations > equations
        assert pickle.dumps(learned[0].evaluator) == pickle.dumps(learned[1].evaluator)
    with pytest.raises(FamilyError, match="threads"):
        learn(SYMBOLIC_BOX, dots=1, numerators=0, targets=[(1, 1, 1, 1)], threads=-1)


def test_analytic_table_with_symmetries_equals_the_one_without():
    from tarnwick_family import reconstruct_family

    targets = [(2, 1, 1, 1), (1, 2, 1, 1), (2, 2, 1, 1), (1, 1, 1, -1), (1, 0, 1, 0)]
    sym = reconstruct_family(SYMBOLIC_BOX, dots=2, numerators=1, targets=targets)
    plain = reconstruct_family(SYMBOLIC_BOX, dots=2, numerators=1, targets=targets, symmetries=False)
    assert sym.masters == plain.masters and sym.table == plain.table
    assert len(sym.mapped_sectors) == 2 and not plain.mapped_sectors
    # the search's share of the learning is reported
    assert 0 < sym.seconds["symmetries"] < sym.seconds["learning"] and plain.seconds["symmetries"] == 0


@pytest.mark.parametrize("family", [DOUBLE_BOX, SYMBOLIC_SUNRISE.at({"pp": 3, "m1": 1, "m2": 1, "m3": 5, "d": 7}),
                                    SYMBOLIC_BOX.at({"s": 3, "t": -7, "d": 5})])
def test_zero_sectors_from_the_largest_sectors_equal_the_sector_by_sector_test(family):
    from tarnwick_family.sectors import _sector_key, _zero_sectors

    sectors = sorted(range(1, 1 << family.size), key=lambda s: _sector_key(s, family.size))
    direct = {s for s in sectors if is_zero_sector(family, s)}
    assert _zero_sectors(family, sectors) == direct
    assert _zero_sectors(family, sectors, p=tarnwick.WORD_PRIMES[2]) == direct


def test_double_box_integrals_reduce_to_the_eight_masters_of_the_literature():
    """Every integral of the top sector's seeds with at most one numerator
    reduces, with seeds one numerator wider, to 8 masters, 2 of them in the
    top sector (with one-numerator seeds a ninth one is left at the edge of
    the seeds)."""
    from tarnwick_family import learn

    targets = [tuple(e) for e in tarnwick.seed_integrals(DB_TOP, 0, 1)]
    red = learn(SYMBOLIC_DOUBLE_BOX, top=DB_TOP, dots=1, numerators=2, targets=targets, symmetries=True)
    assert len(red.masters) == 8
    assert sum(all(x > 0 for x in m[:7]) for m in red.masters) == 2


def test_exact_determinants_of_small_integer_matrices():
    # against floating-point LU (exact after rounding for entries this small)
    from tarnwick_family.sectors import _determinants
    rng = np.random.default_rng(3)
    for size in (1, 2, 3, 4):
        mats = rng.integers(-3, 4, size=(200, size, size))
        assert _determinants(mats).tolist() == np.round(np.linalg.det(mats.astype(float))).astype(int).tolist()


def _classes_by_numpy(live, img, n):
    """Reference for the core's classification: per sector, (the earlier
    sector it maps onto or None, the kind doing it, the sorted self-map
    images), by whole-array numpy work sector by sector."""
    defined = (img >= 0) @ (1 << np.arange(n, dtype=np.int64))
    unique, out = set(), {}
    for i, s in enumerate(live):
        bits = [a for a in range(n) if s >> a & 1]
        ok = np.nonzero((defined & s) == s)[0]
        targets = np.bitwise_or.reduce(np.left_shift(1, img[ok][:, bits]), axis=1) if len(ok) else np.zeros(0, int)
        whole = np.asarray([bin(int(t)).count("1") == len(bits) for t in targets], dtype=bool)
        earlier = {t: j for j, t in enumerate(live[:i])}
        choices = sorted({int(t) for t in targets[whole]} & set(earlier) - {s},
                         key=lambda t: (t not in unique, earlier[t]))
        if choices:
            k = int(ok[np.nonzero(targets == choices[0])[0][0]])
            out[s] = (choices[0], k, [])
            continue
        unique.add(s)
        seen, selfs = set(), []
        for k in ok[(targets == s) & whole].tolist():
            key = tuple(int(img[k, a]) for a in bits)
            if key != tuple(bits) and key not in seen:
                seen.add(key)
                selfs.append(k)
        out[s] = (None, None, selfs)
    return out


@pytest.mark.parametrize("family", [DOUBLE_BOX, SYMBOLIC_SUNRISE.at({"pp": 3, "m1": 5, "m2": 5, "m3": 7, "d": 11}),
                                    SYMBOLIC_BOX.at({"s": 3, "t": 5, "d": 7}), SUNRISE])
def test_sector_classes_in_the_core_equal_numpy(family):
    """The core's classification of sectors (targets preferred unique, then
    earliest; the first kind; self-maps distinct and not the identity) against
    a numpy reference, on every nonzero sector of each family."""
    from tarnwick_family.sectors import _sector_key, image_codes, momentum_parts

    n = family.size
    maps = find_sectors(family, range(1 << n))
    live = [s for s in sorted(range(1 << n), key=lambda s: _sector_key(s, n)) if s not in maps.zero]
    img, _ = tarnwick._propagator_images(*image_codes(family, momentum_parts(family)))
    want = _classes_by_numpy(live, img, n)
    target, kind, self_starts, self_kinds = tarnwick._classify_sectors(np.asarray(live, dtype=np.uint64), img)
    got = {s: (live[target[i]] if target[i] >= 0 else None, int(kind[i]) if kind[i] >= 0 else None,
               self_kinds[self_starts[i]:self_starts[i + 1]].tolist()) for i, s in enumerate(live)}
    assert got == want
    assert any(t is not None for t, _, _ in got.values()) or family is SUNRISE
    # the SectorMaps built from it: every mapped sector's representative is unique
    assert all(r in maps.unique for r, _, _ in maps.mapped.values())
    with pytest.raises(ValueError, match="out of range"):
        tarnwick._classify_sectors(np.asarray(live, dtype=np.uint64), np.full((1, n), n, dtype=np.int64))


def test_sector_kernels_refuse_inconsistent_tables():
    """The core's sector kernels check their tables instead of reading out of
    bounds: each bad argument is a ValueError naming the fault."""
    seeds = np.asarray([[1, 1, 0], [1, -1, 1]], dtype=np.int32)
    good = dict(seeds=seeds, seed_group=np.zeros(2, np.uint32), group_jobs=np.asarray([0, 1], np.uint32),
                job_images=np.asarray([[1, 0, 2]], np.int32), job_rewrite=np.zeros(1, np.uint32),
                rewrite_starts=np.asarray([0, 1], np.uint32), shifts=np.zeros((1, 3), np.int32),
                coefficients=np.asarray([7], np.uint32), fold_vanishes=np.zeros(1, np.uint8), one=3)
    exps, ids, starts, fold = tarnwick._symmetry_relation_table(**good)
    # seed (1,1,0) swaps its first two propagators onto itself: the image term
    # folds onto the seed (1 + c, supplied by the caller); (1,-1,1) -> (0,1,1)
    assert starts.tolist() == [0, 1, 3] and fold.tolist() == [0, 2**32 - 1]
    assert exps.tolist() == [[1, 1, 0], [1, -1, 1], [0, 1, 1]] and ids.tolist() == [3, 3, 7]
    vanishing = dict(good, fold_vanishes=np.ones(1, np.uint8))   # 1 + c = 0: I(nu) = I(nu), no relation
    assert tarnwick._symmetry_relation_table(**vanishing)[2].tolist() == [0, 2]
    for bad, message in [
        (dict(seed_group=np.asarray([0, 1], np.uint32)), "group index"),
        (dict(job_rewrite=np.asarray([1], np.uint32)), "rewrite index"),
        (dict(job_images=np.asarray([[-1, 0, 2]], np.int32)), "image is out of range"),
        (dict(coefficients=np.zeros(2, np.uint32)), "rewrite tables"),
        (dict(group_jobs=np.asarray([0, 2], np.uint32)), "group_jobs"),
    ]:
        with pytest.raises(ValueError, match=message):
            tarnwick._symmetry_relation_table(**dict(good, **bad))
    with pytest.raises(ValueError, match="n <= 64"):
        tarnwick._zero_sectors(np.zeros(1, np.uint64), np.zeros((1, 65), np.int64), np.zeros((1, 65), np.int64))
