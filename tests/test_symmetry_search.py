"""The symmetry search by canonical forms of U and F (Pak's algorithm)
against exhaustive searches, and symmetry relations whose coefficients pass
62 bits against exact arithmetic."""

import itertools
import random
from fractions import Fraction

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family, learn, reduce_family
from tarnwick_family.canonical import canonical_form, canonical_form_by_search
from tarnwick_family.sector_classes import sector_polynomials
from tarnwick_family.sectors import find_sectors, find_sectors_by_search, symanzik

from test_sectors import BOX, DOUBLE_BOX, SUNRISE, SYMBOLIC_BOX, SYMBOLIC_SUNRISE

P = 1000003

# the three-loop planar ladder (triple box), massless, over (l1, l2, l3, p1, p2, p3):
# l1^2, (l1+p1)^2, (l1+p1+p2)^2, (l2+p1+p2)^2, l2^2, (l3+p1+p2)^2, (l3+p1+p2+p3)^2, l3^2,
# (l1-l2)^2, (l2-l3)^2, and five irreducible numerators
PRODUCTS = [[0, Fraction(13, 2), Fraction(-30, 2)], [Fraction(13, 2), 0, Fraction(17, 2)],
            [Fraction(-30, 2), Fraction(17, 2), 0]]
TRIPLE_BOX = Family(
    loops=3, externals=3,
    propagators=[[1, 0, 0, 0, 0, 0], [1, 0, 0, 1, 0, 0], [1, 0, 0, 1, 1, 0], [0, 1, 0, 1, 1, 0],
                 [0, 1, 0, 0, 0, 0], [0, 0, 1, 1, 1, 0], [0, 0, 1, 1, 1, 1], [0, 0, 1, 0, 0, 0],
                 [1, -1, 0, 0, 0, 0], [0, 1, -1, 0, 0, 0],
                 [1, 0, 0, 1, 1, 1], [0, 1, 0, 1, 0, 0], [0, 1, 0, 1, 1, 1], [0, 0, 1, 1, 0, 0],
                 [1, 0, -1, 0, 0, 0]],
    masses=[0] * 15, products=PRODUCTS, dimension="37/7", name="triple box")
# the three-loop banana with four equal masses, over (l1, l2, l3, p): its lines
# l1, l2, l3, l1+l2+l3+p, and five irreducible numerators
BANANA = Family(
    loops=3, externals=1,
    propagators=[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [1, 1, 1, 1],
                 [1, 0, 0, 1], [0, 1, 0, 1], [0, 0, 1, 1], [1, -1, 0, 0], [0, 1, -1, 0]],
    masses=["m"] * 4 + [0] * 5, products=[["pp"]], dimension="d", variables=["pp", "m", "d"], name="banana")
TB_TOP = (1,) * 10 + (0,) * 5


def random_matrix(rng, terms, k, symmetric):
    """A random coefficient matrix; with `symmetric`, closed under swapping
    the first two variables and cycling the last three (many automorphisms)."""
    rows = {tuple(int(x) for x in rng.integers(0, 3, size=k)): int(rng.integers(1, 4)) for _ in range(terms)}
    if symmetric and k >= 5:
        changed = True
        while changed:
            changed = False
            for e, c in list(rows.items()):
                for f in ((e[1], e[0]) + e[2:], e[:k - 3] + (e[-1], e[-3], e[-2])):
                    if f not in rows:
                        rows[f] = c
                        changed = True
    return np.asarray([[c] + list(e) for e, c in rows.items()], dtype=np.int64)


def test_canonical_form_equals_the_search_over_every_ordering():
    """On random polynomials (with few and with many automorphisms) and on
    U + F of known sectors: the same form and the same orderings as trying
    all k! of them; a renamed copy has the same form; the orderings are the
    automorphisms."""
    rng = np.random.default_rng(7)
    cases = [random_matrix(rng, int(rng.integers(1, 12)), int(rng.integers(1, 7)), trial % 2 == 1)
             for trial in range(40)]
    known = [(BOX, 0b1111), (SUNRISE, 0b00111), (DOUBLE_BOX, 0b1111111), (SUNRISE, 0b11111)]
    cases += [sector_polynomials(f, [s])[s] for f, s in known]
    automorphisms = []
    for M in cases:
        form, orders = canonical_form(M)
        want_form, want_orders = canonical_form_by_search(M)
        assert form == want_form and sorted(orders) == sorted(want_orders)
        k = M.shape[1] - 1
        perm = list(rng.permutation(k))
        renamed = M[:, [0] + [1 + v for v in perm]][rng.permutation(len(M))]
        assert canonical_form(renamed)[0] == form
        automorphisms.append(len(orders))
    assert max(automorphisms) >= 6   # the symmetric cases tie many orderings
    # the massless box: the dihedral group of the square keeps s x1 x3 + t x2 x4 and U (s != t: four)
    assert automorphisms[40] == 4
    with pytest.raises(ValueError, match="zero polynomial"):
        canonical_form(np.zeros((0, 3), dtype=np.int64))


def _summary(maps, n):
    selfs = {r: {tuple(img[a] for a in range(n) if r >> a & 1) for _, img in v} for r, v in maps.selfmaps.items()}
    return sorted(maps.zero), list(maps.unique), {a: r for a, (r, _, _) in maps.mapped.items()}, selfs


def _check_maps(family, maps):
    """Every map's matrix sends each propagator of its sector to +- the
    propagator its image names, with the same mass."""
    Q = np.asarray(family.propagators, dtype=np.int64)
    every = [(a, T, img) for a, (_, T, img) in maps.mapped.items()]
    every += [(r, T, img) for r, v in maps.selfmaps.items() for T, img in v]
    for s, T, img in every:
        for a in range(family.size):
            if s >> a & 1:
                moved = Q[a] @ T
                assert (moved == Q[img[a]]).all() or (moved == -Q[img[a]]).all()
                assert Fraction(family.masses[a]) == Fraction(family.masses[img[a]])
    return len(every)


@pytest.mark.parametrize("family", [
    BOX, DOUBLE_BOX, SUNRISE, SYMBOLIC_SUNRISE.at({"pp": 3, "m1": 5, "m2": 5, "m3": 7, "d": 11}),
    SYMBOLIC_SUNRISE.at({"pp": 3, "m1": 5, "m2": 5, "m3": 5, "d": 11}), SYMBOLIC_BOX.at({"s": 3, "t": 5, "d": 7}),
    Family(loops=2, externals=0, propagators=[[1, 0], [0, 1], [1, 1]], masses=[1, 1, 1], dimension="37/7"),
    BANANA.at({"pp": 3, "m": 5, "d": 7}),
])
def test_sector_classes_equal_the_exhaustive_search(family):
    """Zero, unique and mapped sectors (with their representatives) as the
    search over every change of momenta with coefficients -1, 0, 1 finds
    them; each unique sector's maps onto itself include all of the search's
    (a change of momenta with larger coefficients may add some), and every
    map is checked on the propagators."""
    n = family.size
    fast = find_sectors(family, range(1 << n))
    slow = find_sectors_by_search(family, range(1 << n))
    got, want = _summary(fast, n), _summary(slow, n)
    assert got[:3] == want[:3]
    assert set(got[3]) == set(want[3]) and all(got[3][r] >= want[3][r] for r in want[3])
    assert _check_maps(family, fast) > 0


def test_three_loop_ladder_classes_without_trying_every_change_of_momenta():
    """The triple box: the exhaustive search refuses (too many changes of
    momenta), the canonical forms find the ladder's symmetries: the top
    sector's maps onto itself (left-right and up-down flips, s and t kept) and
    sectors mapped onto others, each map checked on the propagators, with U
    and F of a mapped sector those of its representative renamed."""
    with pytest.raises(ValueError, match="changes of momenta"):
        find_sectors_by_search(TRIPLE_BOX, [int("1" * 10, 2)])
    top = sum(1 << a for a in range(10))
    sectors = [s for s in range(1 << 10) if bin(s).count("1") >= 8]
    maps = find_sectors(TRIPLE_BOX, sectors)
    assert top in maps.unique
    top_maps = {tuple(img[:10]) for _, img in maps.selfmaps.get(top, [])}
    assert len(top_maps) == 3   # the Klein four-group of the ladder, less the identity
    assert maps.mapped and _check_maps(TRIPLE_BOX, maps) > len(maps.mapped)
    # mapped sectors have U and F equal to their representative's up to a renaming
    for s, (r, _, img) in list(maps.mapped.items())[:20]:
        Us, Fs = symanzik(TRIPLE_BOX, s)
        Ur, Fr = symanzik(TRIPLE_BOX, r)
        props_s = [a for a in range(15) if s >> a & 1]
        props_r = [a for a in range(15) if r >> a & 1]
        where = [props_r.index(img[a]) for a in props_s]

        def moved(poly):
            out = {}
            for e, c in poly.items():
                f = [0] * len(e)
                for i, x in enumerate(e):
                    f[where[i]] = x
                out[tuple(f)] = c
            return out
        assert moved(Us) == Ur and moved(Fs) == Fr


def test_learning_with_symmetries_on_a_three_loop_family():
    """The equal-mass three-loop banana: learned with symmetries (the four
    lines interchangeable), exact in (pp, m, d), it gives at random points
    what the numeric reduction with symmetries gives there."""
    top = (1, 1, 1, 1, 0, 0, 0, 0, 0)
    targets = [top, (2, 1, 1, 1, 0, 0, 0, 0, 0), (1, 1, 2, 1, 0, 0, 0, 0, 0), (1, 1, 1, 1, -1, 0, 0, 0, 0),
               (1, 1, 1, 0, 0, 0, 0, 0, 0)]
    settings = dict(top=top, dots=1, numerators=1, targets=targets)
    red = learn(BANANA, symmetries=True, **settings)
    plain = learn(BANANA, symmetries=False, **settings)
    assert len(red.masters) < len(plain.masters) and red.mapped_sectors
    rng = random.Random(5)
    pt = {v: rng.randrange(2, P) for v in BANANA.variables}
    values, status = red.evaluate([[pt[v] for v in red.variables]], P)
    values = red.expand(values)   # every target on every master
    assert status[0] == 0
    # with 1 dot and numerator I(1,1,1,2) stays a master; learning widens the seeds until it reduces
    assert (red.dots, red.numerators) != (1, 1) and red.masters_confirmed
    numeric = reduce_family(BANANA.at(pt), symmetries=True,
                            **{**settings, "dots": red.dots, "numerators": red.numerators})
    M = len(red.masters)
    for i, t in enumerate(red.targets):
        got = {red.masters[j]: int(values[0, i * M + j]) for j in range(M) if values[0, i * M + j]}
        assert got == numeric.expression(t), t


# An equal-mass bubble whose mass and momentum are near 2^61: a numerator
# squared under the map l -> p - l gives coefficients near 2^122.
BIG = 2**61 - 1
BIG_BUBBLE = Family(loops=1, externals=1, propagators=[[1, 0], [1, -1]], masses=[BIG, BIG],
                    products=[[BIG - 12345]], dimension="d", variables=["d"], name="big bubble")


def test_symmetry_coefficients_past_62_bits_are_exact():
    """The symmetry relations' coefficients pass 62 bits: learning keeps them
    exact (no refusal), and the learned table equals the numeric reduction
    with symmetries (exact Fractions, then reduced) at random points, over a
    63-bit prime and over 1000003."""
    from tarnwick_family.learned import _programs, _symmetries

    targets = [(1, -2), (1, -3), (2, -2), (2, 1), (-2, 1)]
    settings = dict(top=(1, 1), dots=1, numerators=3, targets=targets)
    seeds = [tuple(e) for e in tarnwick.seed_integrals([1, 1], 1, 3)]
    sym = _symmetries(BIG_BUBBLE, seeds, targets, _programs(BIG_BUBBLE))
    biggest = max(abs(k[0]) for k in sym.program._constants)
    assert biggest >= 2**62, biggest
    red = learn(BIG_BUBBLE, symmetries=True, **settings)
    assert len(red.mapped_sectors) == 1
    (gone, kept), = red.mapped_sectors.items()   # I(gone) = I(kept) for the one-line sectors
    rng = random.Random(11)
    for prime in (P, tarnwick.WORD_PRIMES[0]):
        d = rng.randrange(2, P)
        values, status = red.evaluate([[d]], prime)
        assert status[0] == 0
        values = red.expand(values)   # every target on every master
        M = len(red.masters)
        if prime == P:
            numeric = reduce_family(BIG_BUBBLE.at({"d": d}), symmetries=True, **settings)
            for i, t in enumerate(red.targets):
                got = {red.masters[j]: int(values[0, i * M + j]) for j in range(M) if values[0, i * M + j]}
                assert got == numeric.expression(t), t
        else:   # against learning without symmetries, which has no such coefficients
            plain = learn(BIG_BUBBLE, symmetries=False, prime=prime, point=[d], **settings)
            pv, _ = plain.evaluate([[d]], prime)
            pv = plain.expand(pv)
            # through the plain masters: the symmetric ones are a subset, one tadpole the other
            pm = plain.masters
            for i, t in enumerate(red.targets):
                want: dict = {}
                for j, m in enumerate(pm):
                    c = int(pv[0, i * len(pm) + j])
                    m = kept if m == gone else m
                    want[m] = (want.get(m, 0) + c) % prime
                got = {red.masters[j]: int(values[0, i * M + j]) for j in range(M)}
                assert {m: c for m, c in got.items() if c} == {m: c for m, c in want.items() if c}, t


def test_coefficient_programs_are_checked():
    """A coefficient program that reads a value before it exists, a constant
    out of range or a zero denominator is refused with the fault named."""
    from tarnwick_family.learned import _programs

    fam = BIG_BUBBLE
    common = dict(loops=1, externals=1, momenta=fam.propagators, kinematics=_programs(fam), variables=1,
                  seeds=[[1, 1]], targets=[[1, 1]], prime=P, point=[5])
    Q = len(common["kinematics"])
    one = np.asarray([0, 1, 1, 1, 1], np.uint32)   # the constant 1: positive, one limb each
    for steps, constants, message in [
        ([0, 1, Q + 5, 0], one, "not defined before"),
        ([0, 1, 1, 3], one, "constant out of range"),
        ([0, 1, 1, 0], np.asarray([0, 1, 1, 1, 0], np.uint32), "zero denominator"),
        ([1, 1, 1, 0], one, "two operands"),
        ([0, 3, 1], one, "runs past the end"),
    ]:
        with pytest.raises(ValueError, match=message):
            tarnwick._learn_reduction(**common, coefficient_steps=np.asarray(steps, np.uint32),
                                     coefficient_constants=constants,
                                     coefficient_outputs=np.asarray([Q + 1], np.uint32))


def test_rewriting_through_atoms_equals_the_expansion_in_the_quantities():
    """The symmetry relations of a family with variables built with each
    symbolic constant part as one symbol (as learning does) and expanded in
    the kinematic quantities take the same values at a random point."""
    from tarnwick_family.expressions import Expression
    from tarnwick_family.sectors import KinematicPolynomial, symmetry_relation_table

    family = Family(loops=2, externals=1, propagators=SYMBOLIC_SUNRISE.propagators, masses=["m", "m", "m3", 0, 0],
                    products=[["pp"]], dimension="d", variables=["pp", "m", "m3", "d"])
    n = family.size
    rng = random.Random(2)
    point = {v: Fraction(rng.randint(2, 99), rng.randint(2, 99)) for v in family.variables}
    numeric = family.at(point)
    quantities = [q.at(point) if isinstance(q, Expression) else Fraction(q) for q in family.quantities()]
    maps = find_sectors(numeric, range(1 << n))
    seeds = [tuple(e) for e in tarnwick.seed_integrals([1, 1, 1, 0, 0], 1, 3)]
    seeds = np.asarray([e for e in seeds if sum(1 << a for a in range(n) if e[a] > 0) not in maps.zero])

    def value(x, q):
        return KinematicPolynomial.symbol(q) if isinstance(x, Expression) else Fraction(x)

    def at(c, symbols):
        if not isinstance(c, KinematicPolynomial):
            return Fraction(c)
        total = Fraction(0)
        for key, x in c.terms.items():
            for s, e in key:
                x *= symbols[s] ** e
            total += x
        return total

    results = []
    for atoms in (False, True):
        table: list = []
        atom_values: dict = {}

        def atom(w0):
            atom_values[len(atom_values)] = at(w0, quantities)
            return len(atom_values) - 1
        exps, ids, starts = symmetry_relation_table(family, maps, seeds, lambda c: table.append(c) or len(table) - 1,
                                                    value, atom=atom if atoms else None)
        symbols = atom_values if atoms else quantities
        relations = []
        for a, b in zip(starts[:-1].tolist(), starts[1:].tolist()):
            rel: dict = {}
            for t in range(a, b):
                e = tuple(int(x) for x in exps[t])
                rel[e] = rel.get(e, 0) + at(table[ids[t]], symbols)
            relations.append({e: c for e, c in rel.items() if c})
        results.append(relations)
    assert len(results[0]) > 20 and results[0] == results[1]


def test_exact_rank_of_small_integer_rows_against_sympy():
    """The loop parts' rank test: exact, against sympy, on random rows with
    dependent ones among them (sums, multiples, zero rows)."""
    import random

    import sympy

    from tarnwick_family.sector_classes import _rank
    rng = random.Random(5)
    for _ in range(200):
        L = rng.randint(1, 4)
        rows = [[rng.randint(-3, 3) for _ in range(L)] for _ in range(rng.randint(1, 4))]
        if rng.random() < 0.5 and len(rows) > 1:
            rows[-1] = [x * rng.choice((-2, 1, 3)) + y for x, y in zip(rows[0], rows[1])]
        assert _rank(rows, L) == sympy.Matrix(rows).rank(), rows
