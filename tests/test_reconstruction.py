"""The reconstruction engine on black boxes made from known rational
functions: exact results for one to five variables, dense and sparse, large
coefficients over several primes; early termination that random points
cannot fool; functions that are not rational are reported, not returned."""

import math
import random
from fractions import Fraction

import numpy as np
import pytest

import tarnwick
from tarnwick_reconstruct import RationalFunction, ReconstructionError, ReconstructionStats, reconstruct


def random_polynomial(rng, n, degree, terms, size):
    """`terms` distinct monomials of total degree <= degree (always one of
    exactly `degree`), random rational coefficients of numerator and
    denominator up to `size`."""
    monomials = {}
    limit = math.comb(degree + n, n)
    while len(monomials) < min(terms, limit):
        d = degree if not monomials else rng.randint(0, degree)
        e = [0] * n
        for _ in range(d):
            e[rng.randrange(n)] += 1
        monomials[tuple(e)] = Fraction(rng.randint(1, size) * rng.choice([-1, 1]), rng.randint(1, size))
    return monomials


def dense_polynomial(rng, n, degree, size):
    out = {}

    def rec(prefix, left):
        if len(prefix) == n - 1:
            for last in range(left + 1):
                out[tuple(prefix) + (last,)] = Fraction(rng.randint(-size, size), rng.randint(1, size))
            return
        for e in range(left + 1):
            rec(prefix + [e], left - e)
    rec([], degree)
    return out


def residues_of(poly, p):
    return [(e, c.numerator * pow(c.denominator, -1, p) % p) for e, c in poly.items()]


def value_mod(terms, x, p):
    """The value modulo p at the point x of a polynomial given as
    (exponents, residue) terms, with Python integers."""
    total = 0
    for e, c in terms:
        for xi, k in zip(x, e):
            c = c * pow(xi, k, p) % p
        total += c
    return total % p


def box_of(functions):
    """A black box from (numerator, denominator) dicts, evaluated with
    Python integers: independent of the engine's own arithmetic."""
    def f(points, p):
        cache = [(residues_of(num, p), residues_of(den, p)) for num, den in functions]
        out = np.zeros((len(points), len(functions)), dtype=np.uint64)
        for i, x in enumerate(points.tolist()):
            for j, (num, den) in enumerate(cache):
                out[i, j] = value_mod(num, x, p) * pow(value_mod(den, x, p), -1, p) % p
        return out
    return f


def as_function(n, num, den):
    return RationalFunction([f"x{i + 1}" for i in range(n)], num, den)


CASES = [
    # variables, numerator degree, denominator degree, terms (None: dense), coefficient size
    (1, 20, 20, None, 10**6),
    (1, 7, 0, None, 10**3),
    (2, 12, 9, None, 10**4),
    (2, 20, 20, 6, 10**3),
    (3, 9, 7, 12, 10**9),
    (4, 7, 6, 10, 10**3),
    (5, 5, 4, 8, 10**12),
]


@pytest.mark.parametrize("n,dn,dd,terms,size", CASES)
def test_random_functions_are_reconstructed_exactly(n, dn, dd, terms, size):
    rng = random.Random(hash((n, dn, dd, terms, size)) & 0xFFFF)
    functions = []
    for _ in range(3):
        num = dense_polynomial(rng, n, dn, size) if terms is None else random_polynomial(rng, n, dn, terms, size)
        den = dense_polynomial(rng, n, dd, size) if terms is None else random_polynomial(rng, n, dd, terms // 2 + 1, size)
        functions.append((num, den))
    stats = ReconstructionStats()
    got = reconstruct(box_of(functions), n, stats=stats)
    for g, (num, den) in zip(got, functions):
        assert g.same_function(as_function(n, num, den))
        if terms is None:   # dense random polynomials have no common factor
            assert g.degrees() == (dn, dd)
    # every result is checked on a prime that did not make it
    assert len(stats.primes) >= 2
    if size >= 10**12:
        assert len(stats.primes) >= 4   # 3 primes or more to reconstruct, one to check
    # dense functions: within 2x of the unknown coefficients per prime (the first prime also probes)
    if terms is None:
        assert stats.evaluations[0] <= 2 * stats.dense_bound + 2 * (dn + dd) + 8


def test_zero_constant_and_variable_free_components():
    functions = [({}, {(0, 0): Fraction(1)}), ({(0, 0): Fraction(-7, 3)}, {(0, 0): Fraction(1)}),
                 ({(1, 0): Fraction(1)}, {(0, 1): Fraction(1)})]
    got = reconstruct(box_of(functions), ["s", "t"])
    assert got[0].is_zero() and got[0].text() == "0"
    assert got[1].text() == "-7/3" and got[1](1, 1) == Fraction(-7, 3)
    assert got[2].text() == "(s)/(t)"

    def constants(points, p):
        assert points.shape[1] == 0
        return np.asarray([[5, (p - 1), (3 * pow(7, -1, p)) % p]] * len(points), dtype=np.uint64)
    c = reconstruct(constants, 0)
    assert [f(()) for f in c] == [5, -1, Fraction(3, 7)]


def test_early_termination_is_not_fooled_by_factors_that_vanish_at_small_points():
    # r(x) + c (x-1)(x-2)...(x-12): equal to r at x = 1..12, of degree 12 elsewhere.
    x = {}
    poly = {(0,): Fraction(1)}
    for i in range(1, 13):
        nxt = {}
        for (e,), c in poly.items():
            nxt[(e + 1,)] = nxt.get((e + 1,), 0) + c
            nxt[(e,)] = nxt.get((e,), 0) - i * c
        poly = nxt
    num = {k: Fraction(3, 5) * v for k, v in poly.items()}
    num[(0,)] = num.get((0,), 0) + 2
    num[(1,)] = num.get((1,), 0) + 1
    got = reconstruct(box_of([(num, {(0,): Fraction(1), (1,): Fraction(1)})]), 1)
    assert got[0].same_function(as_function(1, num, {(0,): Fraction(1), (1,): Fraction(1)}))
    del x


def test_a_black_box_that_is_no_rational_function_is_reported():
    # 1/(1 + x) on quadratic residues, 1/(1 + x) + 1 elsewhere: agrees with a
    # low-degree function on half of all points, is none.
    def f(points, p):
        out = []
        for (x,) in points.tolist():
            v = pow(1 + x, -1, p) if (1 + x) % p else 0
            if pow(x, (p - 1) // 2, p) != 1:
                v = (v + 1) % p
            out.append([v])
        return np.asarray(out, dtype=np.uint64)
    # Each fresh check point exposes it with probability 1/2: 24 of them.
    with pytest.raises(ReconstructionError, match="component"):
        reconstruct(f, 1, max_degree=8, max_primes=4, check_points=24)


def test_flagged_points_make_it_choose_again():
    calls = {"n": 0}
    inner = box_of([({(2, 0): Fraction(1), (0, 1): Fraction(3)}, {(0, 0): Fraction(1), (1, 1): Fraction(-2)})])

    def f(points, p):
        calls["n"] += 1
        status = np.zeros(len(points), dtype=np.uint8)
        if calls["n"] == 3:
            status[-1] = 2   # one bad point in one batch
        return inner(points, p), status
    stats = ReconstructionStats()
    got = reconstruct(f, 2, stats=stats)
    assert stats.restarts >= 1
    assert got[0].same_function(as_function(2, {(2, 0): 1, (0, 1): 3}, {(0, 0): 1, (1, 1): -2}))


@pytest.mark.parametrize("reply,message", [
    (lambda pts, p: np.zeros((len(pts) + 1, 2), dtype=np.uint64), "shape"),
    (lambda pts, p: np.zeros(len(pts), dtype=np.float64), "float64"),
])
def test_bad_black_box_replies_are_errors(reply, message):
    with pytest.raises(ReconstructionError, match=message):
        reconstruct(reply, 2)


@pytest.mark.parametrize("kwargs,message", [
    ({"primes": [2**61 - 1, 15]}, r"primes\[1\] = 15 is not an odd prime"),
    ({"primes": [2**61 - 1, 2**61 - 1]}, "distinct"),
    ({"primes": [2**64 + 13]}, "below 2\\^63"),
    ({"check": 0}, "check must be at least 1"),
])
def test_bad_settings_are_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        reconstruct(lambda pts, p: pts, 1, **kwargs)


def test_coefficients_that_vanish_over_fixed_primes_do_not_fool_the_check():
    """f = (x + W0 W1) / (y + W0 W1 / 5) is x / y modulo each of the table's
    first two primes: taken in table order, the image over the first is
    checked on the second, which agrees. Drawn per run from the seed, no fixed
    function can be built to pass; the exact function is the oracle."""
    w = tarnwick.WORD_PRIMES[0] * tarnwick.WORD_PRIMES[1]
    num, den = {(1, 0): Fraction(1), (0, 0): Fraction(w)}, {(0, 1): Fraction(1), (0, 0): Fraction(w, 5)}
    want = RationalFunction(["x", "y"], num, den)
    # over those two primes alone it is indeed x / y
    plain = reconstruct(box_of([(num, den)]), ["x", "y"], primes=list(tarnwick.WORD_PRIMES[:2]), max_primes=2)
    assert plain[0].text() == "(x)/(y)"
    orders = set()
    for seed in (1, 2, 3):
        stats = ReconstructionStats()
        got = reconstruct(box_of([(num, den)]), ["x", "y"], seed=seed, stats=stats)
        assert got[0].same_function(want) and got[0] == want, seed
        assert set(stats.primes) <= set(tarnwick.WORD_PRIMES) and len(set(stats.primes)) == len(stats.primes)
        orders.add(tuple(stats.primes[:2]))
        again = ReconstructionStats()
        reconstruct(box_of([(num, den)]), ["x", "y"], seed=seed, stats=again)
        assert again.primes == stats.primes   # the seed fixes the order
    assert len(orders) == 3 and tuple(tarnwick.WORD_PRIMES[:2]) not in orders


def test_given_primes_are_used_in_order():
    stats = ReconstructionStats()
    primes = [2**61 - 1, 1000003, 2**31 - 1]
    got = reconstruct(box_of([({(1,): Fraction(1, 3)}, {(0,): Fraction(1)})]), ["x"], primes=primes, stats=stats)
    assert stats.primes == primes[:len(stats.primes)] and got[0].text() == "x/3"


@pytest.mark.parametrize("primes,size", [(1, 10**9), (2, 10**18), (3, 10**27), (4, 10**37), (5, 10**46)])
def test_rational_numbers_against_python_integers(primes, size):
    from tarnwick_reconstruct.rational_reconstruction import rational_numbers
    rng = random.Random(primes)
    ps = list(tarnwick.WORD_PRIMES[3:3 + primes])
    fracs = [Fraction(rng.randint(-size, size), rng.randint(1, size)) for _ in range(300)] + [Fraction(0), Fraction(-1)]
    res = np.asarray([[f.numerator * pow(f.denominator, -1, p) % p for f in fracs] for p in ps], dtype=np.uint64)
    num, den, ok = rational_numbers(res, ps)
    assert ok.all() and [Fraction(int(a), int(b)) for a, b in zip(num, den)] == fracs
    # one prime fewer is too little for most of them: reported as not found, or
    # (the maximal-quotient second opinion) a fraction the engine then verifies
    if primes > 1:
        num, den, ok = rational_numbers(res[:-1], ps[:-1])
        assert not ok.all()
        bound = math.isqrt(math.prod(ps[:-1]) // 2)
        for a, b, good, f in zip(num, den, ok, fracs):
            if good and (abs(f.numerator) <= bound and f.denominator <= bound):
                assert Fraction(int(a), int(b)) == f


def test_unbalanced_fractions_need_fewer_primes():
    # 2^85 + 8 over 3, and 5 over 2^80 + 1: outside Wang's balanced bounds for
    # two primes (|n|, d < 2^62.5), |n| d below 2^126 / 2^32: the maximal
    # quotient finds them.
    from tarnwick_reconstruct.rational_reconstruction import rational_numbers
    ps = list(tarnwick.WORD_PRIMES[:2])
    fracs = [Fraction(2**85 + 8, 3), Fraction(-5, 2**80 + 1)]
    res = np.asarray([[f.numerator * pow(f.denominator, -1, p) % p for f in fracs] for p in ps], dtype=np.uint64)
    num, den, ok = rational_numbers(res, ps)
    assert ok.all() and [Fraction(int(a), int(b)) for a, b in zip(num, den)] == fracs
    # and a function with such a coefficient is reconstructed from two primes (plus the check)
    stats = ReconstructionStats()
    got = reconstruct(box_of([({(1,): Fraction(2**85 + 8, 3), (0,): Fraction(1)}, {(0,): Fraction(1)})]), 1,
                      stats=stats)
    assert got[0].numerator == (((0,), 3), ((1,), 2**85 + 8)) and got[0].denominator == (((0,), 3),)
    assert len(stats.primes) == 3


def test_rational_residues():
    p1 = tarnwick.WORD_PRIMES[3]
    r, ok = tarnwick._rational_residues(np.asarray([3, -4]), np.asarray([7, p1]), p1)
    assert ok.tolist() == [True, False] and int(r[0]) == 3 * pow(7, -1, p1) % p1


@pytest.mark.parametrize("n", [1, 2, 3])
def test_functions_sharing_denominators_are_exact(n):
    # Reduction tables have few distinct denominators: functions that share
    # one are solved from their representative's; the results stay exact,
    # whatever their numerators' degrees (above, equal to or below the
    # denominator's).
    rng = random.Random(11 + n)
    dens = [random_polynomial(rng, n, 5, 6, 10**4), random_polynomial(rng, n, 3, 4, 10**6)]
    functions = [(random_polynomial(rng, n, rng.randint(0, 7), 8, 10**5), dens[i % 2]) for i in range(8)]
    functions.append((random_polynomial(rng, n, 4, 5, 10**3), {(0,) * n: Fraction(1)}))
    stats = ReconstructionStats()
    got = reconstruct(box_of(functions), n, stats=stats)
    for g, (num, den) in zip(got, functions):
        assert g.same_function(as_function(n, num, den))
    assert stats.shared_denominators >= 6   # the others over each of the two denominators


def _grid_run(functions, p, shift, grid, ts, check=2):
    """The homogenised grid driven by hand over `functions` (num, den dicts)."""
    box = box_of(functions)
    g = tarnwick._GridReconstruction(p, len(functions), shift, grid, ts)
    count = 2 * check + 4
    while True:
        status = g.probe(box(g.probe_points(0, count), p), check)
        if not status.any():
            break
        count += 4
    g.plan()
    for level in range(1, g.levels):
        assert not g.add_level(level, box(g.level_points(level), p)).any()
    return g, g.results()


def test_a_denominator_equal_only_on_the_probe_line_is_not_shared():
    # D2 = D1 + (x2 - s2 - y0 (x1 - s1)) x1 agrees with D1 on the probe line
    # x = s + t (1, y0): the two look alike after the probe, and only the
    # later levels tell them apart.
    p = tarnwick.WORD_PRIMES[0]
    rng = random.Random(5)
    s1, s2, y0 = 17, 23, 5
    shift, grid = [s1, s2], [[y0] + rng.sample(range(100, 10**6), 12)]
    ts = rng.sample(range(1, 10**6), 40)
    d1 = {(0, 0): Fraction(3), (1, 0): Fraction(2), (0, 1): Fraction(-1), (1, 1): Fraction(5)}
    d2 = dict(d1)
    for e, c in (((1, 1), 1), ((2, 0), -y0), ((1, 0), y0 * s1 - s2)):
        d2[e] = d2.get(e, 0) + c
    nums = [random_polynomial(rng, 2, 3, 6, 100) for _ in range(5)]
    functions = [(nums[0], d1), (nums[1], d2), (nums[2], d1), (nums[3], d1), (nums[4], {(0, 0): Fraction(1)})]
    g, (exps, coeffs, offsets) = _grid_run(functions, p, shift, grid, ts)
    assert g.shared_denominators == 2   # the two others over d1; d2 fell back to a full solve
    points = [[rng.randrange(p) for _ in range(2)] for _ in range(4)]
    truth = box_of(functions)(np.asarray(points, dtype=np.uint64), p)
    for c in range(len(functions)):
        def value(a, b, x):
            return sum(int(k) * pow(x[0], int(e[0]), p) * pow(x[1], int(e[1]), p)
                       for e, k in zip(exps[a:b], coeffs[a:b])) % p
        for i, x in enumerate(points):
            num = value(offsets[2 * c], offsets[2 * c + 1], x)
            den = value(offsets[2 * c + 1], offsets[2 * c + 2], x)
            assert num == int(truth[i, c]) * den % p


def test_fraction_residues_against_python_integers():
    from tarnwick_reconstruct.rational_reconstruction import _from_ints
    p = tarnwick.WORD_PRIMES[1]
    fracs = [(3, 7), (-4, 9), (2**150 + 1, 3**70), (-(2**200), 1), (0, 5), (5, p * 3)]
    num = _from_ints([abs(a) for a, _ in fracs], 4)
    den = _from_ints([b for _, b in fracs], 4)
    r, ok = tarnwick._fraction_residues(num, np.asarray([a < 0 for a, _ in fracs]), den, p)
    assert ok.tolist() == [True] * 5 + [False]
    assert r.tolist()[:5] == [a * pow(b, -1, p) % p for a, b in fracs[:5]] and int(r[5]) == 0


def test_groups_of_numbers_stand_or_fall_together():
    # the second of three groups holds a number that two primes cannot make:
    # the rest of that group is not tried, the other groups are whole
    from tarnwick_reconstruct.rational_reconstruction import rational_numbers
    ps = list(tarnwick.WORD_PRIMES[:2])
    fracs = [Fraction(1, 3), Fraction(-2, 5), Fraction(7), Fraction(3**60, 2**70 + 1), Fraction(9, 4), Fraction(5)]
    res = np.asarray([[f.numerator * pow(f.denominator, -1, p) % p for f in fracs] for p in ps], dtype=np.uint64)
    num, den, ok = rational_numbers(res, ps, [2, 5, 6])
    assert ok.tolist() == [True, True, True, False, False, True]
    assert (num[4], den[4]) == (0, 0) and Fraction(num[5], den[5]) == 5
    with pytest.raises(ValueError, match="last of ends"):
        tarnwick._rational_reconstruct(res, ps, [2, 5])
    with pytest.raises(ValueError, match="not ascending"):
        tarnwick._rational_reconstruct(res, ps, [3, 2, 6])


def test_parts_of_several_stores_are_joined_in_order():
    # candidates made over different primes keep their coefficients in
    # stores of different widths; gathered back, each part in its place
    from tarnwick_reconstruct.rational_reconstruction import _Fractions, _from_ints, _joined, _to_ints
    rng = random.Random(2)
    values = [[rng.getrandbits(rng.choice((10, 70, 150))) for _ in range(9)] for _ in range(2)]
    stores = [_Fractions(_from_ints(v, w), np.asarray([x % 3 == 0 for x in v]), _from_ints([x + 1 for x in v], w))
              for v, w in zip(values, (3, 4))]
    parts = [stores[1].part(4, 7), stores[0].part(0, 2), stores[1].part(0, 1), stores[0].part(5, 9),
             stores[0].part(3, 3)]
    got = _joined(parts)
    want = [(k, i) for k, (b, e) in [(1, (4, 7)), (0, (0, 2)), (1, (0, 1)), (0, (5, 9))] for i in range(b, e)]
    assert _to_ints(got.num, got.negative) == [-values[k][i] if values[k][i] % 3 == 0 else values[k][i]
                                               for k, i in want]
    assert _to_ints(got.den) == [values[k][i] + 1 for k, i in want]
    single = _joined([stores[0].part(2, 5), stores[0].part(0, 1)])
    assert _to_ints(single.den) == [values[0][i] + 1 for i in (2, 3, 4, 0)]


def test_lines_grow_past_the_first_degree_limit_up_to_the_cap():
    """Degrees beyond the line's first limit (40): the line grows, keeping its
    points, until the continued fraction ends; an explicit max_degree caps it."""
    rng = random.Random(17)
    cases = [(random_polynomial(rng, 2, 45, 6, 50), random_polynomial(rng, 2, 3, 4, 9)),
             (random_polynomial(rng, 2, 2, 3, 9), random_polynomial(rng, 2, 83, 5, 9))]
    stats = ReconstructionStats()
    got = reconstruct(box_of(cases), 2, stats=stats, seed=5)
    assert got == [as_function(2, num, den) for num, den in cases]
    assert (stats.max_num_degree, stats.max_den_degree) == (45, 83)
    with pytest.raises(ReconstructionError, match="total degree up to 60"):
        reconstruct(box_of(cases), 2, max_degree=60, seed=5)


def test_a_grid_restored_level_by_level_gives_the_same_results():
    """level_state / restore_level stand in for add_level: a fresh grid of the
    same choices, probed alike, restored from the states, gives the same
    polynomials; states out of turn or of another grid are refused."""
    from tarnwick_reconstruct.dense_grid import _choices

    rng = random.Random(23)
    functions = [(random_polynomial(rng, 3, 6, 9, 50), random_polynomial(rng, 3, 5, 6, 50)),
                 (random_polynomial(rng, 3, 4, 5, 50), random_polynomial(rng, 3, 5, 6, 50))]
    functions.append((functions[0][0], functions[1][1]))   # shares a denominator: one takes the other's
    box = box_of(functions)
    p = tarnwick.WORD_PRIMES[3]
    ch = _choices(7, 0, 0, 3, p, 12, 2)

    def probed():
        g = tarnwick._GridReconstruction(p, len(functions), ch.shift, ch.grid, ch.ts)
        line = box(ch.line(0, len(ch.ts)), p)
        assert not g.probe(line, 2).any()
        g.plan()
        return g
    g = probed()
    states = []
    for level in range(1, g.levels):
        assert not g.add_level(level, box(g.level_points(level), p)).any()
        states.append(g.level_state(level))
    with pytest.raises(ValueError, match="not the last level added"):
        g.level_state(1)
    want = g.results()
    again = probed()
    with pytest.raises(ValueError, match="out of turn"):
        again.restore_level(2, states[1])
    if len(states) > 1:
        with pytest.raises(ValueError, match="does not belong"):
            again.restore_level(1, states[1])
        with pytest.raises(ValueError, match="does not belong"):
            again.restore_level(1, states[0][:-1])
    for level, state in enumerate(states, 1):
        again.restore_level(level, state)
    got = again.results()
    assert all((a == b).all() for a, b in zip(got, want))


def test_a_grid_given_only_the_open_functions_columns_gives_the_same_results():
    """A level's values need only the functions with unknowns left there
    (level_columns): the grid fed those columns alone gives the same
    polynomials as fed every component (taken with take_results, which
    leaves no results behind); a level without a needed column is refused,
    naming the function."""
    from tarnwick_reconstruct.dense_grid import _choices, _level_layout

    rng = random.Random(29)
    den = random_polynomial(rng, 3, 3, 5, 50)
    functions = [(random_polynomial(rng, 3, 7, 9, 50), random_polynomial(rng, 3, 2, 4, 50)),
                 (random_polynomial(rng, 3, 1, 3, 50), {(0, 0, 0): Fraction(1)}),
                 (random_polynomial(rng, 3, 4, 6, 50), den), (random_polynomial(rng, 3, 2, 6, 50), den),
                 (random_polynomial(rng, 3, 0, 1, 50), {(0, 0, 0): Fraction(1)})]
    box = box_of(functions)
    p = tarnwick.WORD_PRIMES[2]
    ch = _choices(3, 0, 0, 3, p, 12, 2)

    def probed():
        g = tarnwick._GridReconstruction(p, len(functions), ch.shift, ch.grid, ch.ts)
        assert not g.probe(box(ch.line(0, len(ch.ts)), p), 2).any()
        g.plan()
        return g
    whole, part, ragged = probed(), probed(), probed()
    seen = []
    for level in range(1, whole.levels):
        values = box(whole.level_points(level), p)
        assert not whole.add_level(level, values).any()
        # rows of their own widths: line point i only for the functions with more than i unknowns per line
        order, offsets, widths = _level_layout(ragged, ragged.degrees, level, len(values))
        flat = np.concatenate([values[r, order[:w]] for r, w in enumerate(widths)])
        assert len(flat) < values[:, order].size or len(order) == 1
        if level == 1:
            narrow = offsets.copy()
            narrow[1:] -= np.arange(1, len(offsets))   # every row one value short
            with pytest.raises(ValueError, match=f"function {order[0]} has unknowns at level 1 but no column"):
                ragged.add_level(level, flat[:narrow[-1]], order, narrow)
            with pytest.raises(ValueError, match="row offsets"):
                ragged.add_level(level, flat[:-1], order, offsets)
        assert not ragged.add_level(level, flat, order, offsets).any()
        cols = part.level_columns(level)
        top = np.maximum(part.degrees[:, 0], part.degrees[:, 1])
        assert cols.tolist() == [c for c in range(len(functions)) if top[c] >= level]
        seen.append(len(cols))
        if level == 1:
            with pytest.raises(ValueError, match=f"function {cols[0]} has unknowns at level 1"):
                part.add_level(level, np.ascontiguousarray(values[:, cols[1:]]), cols[1:])
        assert not part.add_level(level, np.ascontiguousarray(values[:, cols]), cols).any()
    assert seen[0] == 4 and seen[-1] == 1   # the constant done at the probe, the others as their degrees end
    # take_results drops each function's values once made: the same results, then no more
    got, want = part.take_results(), whole.results()
    assert all((a == b).all() for a, b in zip(got, want))
    with pytest.raises(RuntimeError, match="taken already"):
        part.results()
    assert all((a == b).all() for a, b in zip(ragged.results(), want))
    # or in chunks of components, each with offsets of its own
    chunks = ragged.take_result_chunks(3)
    assert len(chunks) == -(-(len(want[2]) // 2) // 3)
    assert (np.concatenate([e for e, _, _ in chunks]) == want[0]).all()
    assert (np.concatenate([c for _, c, _ in chunks]) == want[1]).all()
    shift = np.cumsum([0] + [o[-1] for _, _, o in chunks])
    assert (np.concatenate([[0]] + [o[1:] + s for (_, _, o), s in zip(chunks, shift)]) == want[2]).all()
    with pytest.raises(RuntimeError, match="taken already"):
        ragged.take_result_chunks(3)


def test_requests_of_rows_with_widths_of_their_own():
    """Evaluations.request(widths=...): row r holds columns[:widths[r]], in
    the columns' order (any), whether its batch wrote it on arrival, another
    request's batch or the black box's repeat of a point gave it."""
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_workers import InlineWorkers, ThreadWorkers

    p = tarnwick.WORD_PRIMES[1]

    def box(points, prime):
        k = np.arange(1, 8, dtype=np.uint64)
        return (points[:, :1] * k + points[:, 1:2]) % np.uint64(prime)

    pts = np.asarray([[i + 1, 3 * i + 2] for i in range(9)], dtype=np.uint64)
    full = box(pts, p)
    columns = np.asarray([5, 0, 3, 6], dtype=np.intp)
    widths = np.asarray([4, 3, 0, 2, 4, 1, 1, 3, 2])
    want = np.concatenate([full[r, columns[:w]] for r, w in enumerate(widths)])
    for workers in (InlineWorkers(), ThreadWorkers(3)):
        ev = Evaluations(box, 2, ReconstructionStats(), workers)
        ev(pts[:1], p)   # the number of components
        values, status = ev.request(pts, p, columns, widths=widths).result()
        assert np.array_equal(values, want) and not status.any()
        # rows another request asked for first (every column), and a repeated point
        ev.prefetch(pts[2:5], p)
        again = np.concatenate([pts, pts[3:4]])
        w2 = np.concatenate([widths, [1]])
        values, _ = ev.request(again, p, columns, widths=w2).result()
        assert np.array_equal(values, np.concatenate([want, full[3, columns[:1]]]))
        with pytest.raises(ValueError, match="widths need columns"):
            ev.request(pts, p, None, widths=widths)
        workers.close()


def test_integer_coefficients_against_python_integers():
    """Each function's fractions over their common denominator, content out:
    the core's word-size path against Fractions, and the functions that
    leave the word reported, not wrapped."""
    import math as _math
    from tarnwick_reconstruct.rational_reconstruction import _from_ints
    rng = random.Random(21)
    functions = []
    for size in (10, 10**6, 10**9, 2**61, 2**70, 10**30):
        for _ in range(3):
            functions.append([Fraction(rng.randint(-size, size) or 1, rng.randint(1, size)) for _ in range(rng.randint(1, 6))])
    functions.append([Fraction(6), Fraction(-4), Fraction(10)])   # content 2
    flat = [q for f in functions for q in f]
    width = 3
    num = _from_ints([abs(q.numerator) for q in flat], width)
    den = _from_ints([q.denominator for q in flat], width)
    negative = np.array([q < 0 for q in flat])
    bounds = np.cumsum([0] + [len(f) for f in functions]).astype(np.int64)
    got, fits = tarnwick._integer_coefficients(num, negative, den, bounds[:-1], bounds[1:])
    for k, f in enumerate(functions):
        scale = _math.lcm(*(q.denominator for q in f))
        ints = [int(q * scale) for q in f]
        content = _math.gcd(*ints)
        want = [v // content for v in ints]
        small = all(abs(v) < 2**62 for v in ints) and scale < 2**62
        assert fits[k] == small, (k, f)
        if fits[k]:
            assert got[bounds[k]:bounds[k + 1]].tolist() == want
    assert fits[-1] and got[bounds[-2]:].tolist() == [3, -2, 5]


@pytest.mark.parametrize("wide, colliding", [(False, False), (True, False), (False, True), (True, True)])
def test_shared_polynomials_against_tuples(monkeypatch, wide, colliding):
    """The results' polynomials made from term arrays: each equal to its
    terms as tuples, equal polynomials one tuple (unless their hashes are
    made to collide with every other: then still each its own terms, found
    apart by comparing terms), wide coefficients as Python integers."""
    from tarnwick_reconstruct import exact_functions
    if colliding:
        monkeypatch.setattr(exact_functions, "_MIX", (np.uint64(0),) * 3)
    rng = random.Random(5 + wide + 2 * colliding)
    size = 2**80 if wide else 2**40
    pool = [[(tuple(rng.randint(0, 3) for _ in range(3)), rng.randint(-size, size) or 1)
             for _ in range(rng.randint(1, 5))] for _ in range(12)]
    pool.append(pool[0][:-1] or pool[1])                        # a prefix of another
    pool.append([(e, c + 1) for e, c in pool[1]])             # the same monomials, other coefficients
    pool.append(list(reversed(pool[2])))                      # the same terms, another order
    polys = [rng.choice(pool) for _ in range(200)] + [[]]
    lengths = np.array([len(p) for p in polys], dtype=np.int64)
    start = np.cumsum(lengths) - lengths
    exps = np.array([e for p in polys for e, _ in p], dtype=np.int64).reshape(-1, 3)
    values = np.array([c for p in polys for _, c in p], dtype=object if wide else np.int64)
    rows, ids = exact_functions._rows(exps)
    got = exact_functions._shared_polynomials(rows, ids, values, start, lengths)
    want = [tuple(p) for p in polys]
    assert got == want and all(type(c) is int for p in got for _, c in p)
    if not colliding:
        first = {}
        for g in got:
            assert first.setdefault(g, g) is g
    # the sign made the denominator's, without wrapping the word's most negative integer
    low = np.array([np.iinfo(np.int64).min, 5, -7], dtype=np.int64)
    flipped = exact_functions._negated(low, np.array([True, False, True]))
    assert flipped.tolist() == [2**63, 5, 7]


def test_candidates_and_checks_in_small_chunks_are_the_same(monkeypatch):
    """Candidates are reconstructed, and checked, a chunk of coefficients at
    a time: chunks forced to a few coefficients (one component or a few per
    chunk) give the same candidates as one chunk for all, component by
    component, and the same exact functions from reconstruct."""
    from tarnwick_reconstruct import checking, exact_functions, rational_reconstruction as rr
    from tarnwick_reconstruct.interpolation import _Image
    rng = random.Random(41)
    primes = list(tarnwick.WORD_PRIMES[:3])
    n = 2
    # images of random fractions over one to three primes, some over supports that changed
    images = {}
    for c in range(40):
        terms = rng.choice((1, 2, 5, 13))
        exps = np.asarray([[rng.randrange(6), rng.randrange(6)] for _ in range(terms)], dtype=np.int32)
        values = [Fraction(rng.getrandbits(rng.choice((5, 40, 90))) * rng.choice((1, -1)), rng.randrange(1, 10**6))
                  for _ in range(terms + 1)]
        ims = []
        for p in primes[:rng.randint(1, 3)]:
            res = np.asarray([v.numerator * pow(v.denominator, -1, p) % p for v in values], dtype=np.uint64)
            ims.append(_Image(p, exps, res[:terms], exps[:1] * 0, res[terms:]))
        if len(ims) > 1 and rng.random() < 0.3:   # the first image of another support: left out
            ims[0] = _Image(ims[0].prime, exps[:0], ims[0].num_coeffs[:0], exps[:1] * 0, ims[0].den_coeffs)
        images[c] = ims
    todo = list(images)
    whole = rr._candidates(images, todo)

    def fractions(cand):
        if cand is None:
            return None
        got = rr._joined([cand.num, cand.den])
        return (cand.num_exps.tolist(), cand.den_exps.tolist(), _to_list(got))

    def _to_list(fr):
        return list(zip(rr._to_ints(fr.num, fr.negative), rr._to_ints(fr.den)))
    for chunk in (1, 3, 17):
        monkeypatch.setattr(rr, "CANDIDATE_CHUNK", chunk)
        chunked = rr._candidates(images, todo)
        assert sorted(chunked) == todo
        for c in todo:
            assert fractions(chunked[c]) == fractions(whole[c]), (chunk, c)
    assert any(v is not None for v in whole.values()) and any(v is None for v in whole.values())
    monkeypatch.undo()

    # end to end: many components of different sizes, over several primes
    functions = []
    for _ in range(12):
        size = rng.choice((10, 10**9, 10**15))
        functions.append((random_polynomial(rng, n, rng.randint(0, 6), rng.randint(1, 9), size),
                          random_polynomial(rng, n, rng.randint(0, 4), rng.randint(1, 4), size)))
    # denominators shared as they are (integer, content 1, first term positive: their normal form)
    common = [{(0, 0): 1, (1, 0): 3, (0, 1): -2}, {(0, 0): 5, (2, 1): 7}, {(1, 1): 1}]
    functions += [({e: Fraction(rng.randint(-50, 50) or 1) for e in random_polynomial(rng, n, 3, 4, 9)},
                   {e: Fraction(c) for e, c in common[k % 3].items()}) for k in range(6)]

    def lift(num, num_comp, den, den_comp):   # x3^c on top of component c
        return (np.concatenate([num, num_comp[:, None]], axis=1),
                np.concatenate([den, np.zeros_like(den_comp)[:, None]], axis=1))
    want = reconstruct(box_of(functions), n, seed=5)
    lifted = reconstruct(box_of(functions), n, seed=5, output_variables=["x1", "x2", "x3"], lift=lift)
    monkeypatch.setattr(rr, "CANDIDATE_CHUNK", 4)
    monkeypatch.setattr(checking, "CHECK_CHUNK", 5)
    monkeypatch.setattr(exact_functions, "FUNCTION_CHUNK", 7)
    got = reconstruct(box_of(functions), n, seed=5)
    assert got == want
    for g, (num, den) in zip(got, functions):
        assert g.same_function(as_function(n, num, den))
    # equal denominators are one tuple, in one chunk or in several
    assert all(got[12 + k].denominator is got[12 + k % 3].denominator for k in range(6))
    assert reconstruct(box_of(functions), n, seed=5, output_variables=["x1", "x2", "x3"], lift=lift) == lifted
    # made with the candidates let go chunk by chunk: the same functions
    cands = [rr._Candidate(np.asarray([e for e, _ in f.numerator], dtype=np.int32).reshape(-1, n),
                           np.asarray([e for e, _ in f.denominator], dtype=np.int32).reshape(-1, n), None, None)
             for f in want]
    values = [c for f in want for part in (f.numerator, f.denominator) for _, c in part]
    width = max(abs(v).bit_length() for v in values) // 64 + 1
    store = rr._Fractions(rr._from_ints([abs(v) for v in values], width), np.asarray([v < 0 for v in values]),
                          rr._from_ints([1] * len(values), width))
    at = 0
    for cand, f in zip(cands, want):
        a, b = len(f.numerator), len(f.denominator)
        cand.num, cand.den = store.part(at, at + a), store.part(at + a, at + a + b)
        at += a + b
    made = exact_functions._functions(["x1", "x2"], cands, release=True)
    assert made == want and cands == [None] * len(want)
    assert [f.numerator[0][0][2] for f in lifted] == list(range(len(functions)))


def test_accepted_candidates_are_compacted_out_of_shared_stores():
    """The candidates accepted at a prime are copied out of a store that
    holds others' fractions too (and left where their store is theirs
    alone): the same fractions, each denominator behind its numerator."""
    from tarnwick_reconstruct.rational_reconstruction import _Candidate, _compacted, _Fractions, _from_ints, _to_ints
    rng = random.Random(9)
    values = [rng.getrandbits(rng.choice((8, 70))) for _ in range(20)]
    stores = [_Fractions(_from_ints(values[:12], 2), np.asarray([v % 2 == 0 for v in values[:12]]),
                         _from_ints([v + 3 for v in values[:12]], 2)),
              _Fractions(_from_ints(values[12:], 2), np.asarray([v % 2 == 0 for v in values[12:]]),
                         _from_ints([v + 3 for v in values[12:]], 2))]
    e = np.zeros((0, 1), dtype=np.int32)

    def cand(k, a, b, c):
        return _Candidate(e, e, stores[k].part(a, b), stores[k].part(b, c))
    kept = [cand(0, 0, 2, 3), cand(0, 7, 9, 12), cand(1, 0, 5, 8)]   # store 0's 3 .. 7 not accepted

    def fractions(c):
        return [(_to_ints(c.num.store.num[p.begin:p.end], c.num.store.negative[p.begin:p.end]),
                 _to_ints(c.num.store.den[p.begin:p.end])) for p in (c.num, c.den)]
    before = [fractions(c) for c in kept]
    _compacted(kept)
    assert [fractions(c) for c in kept] == before
    assert kept[0].num.store is kept[1].num.store is not stores[0] and len(kept[0].num.store.negative) == 8
    assert kept[2].num.store is stores[1]
    assert all(c.den.store is c.num.store and c.den.begin == c.num.end for c in kept)
