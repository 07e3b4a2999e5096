"""Sparse interpolation over one prime (Zippel along homogenised lines)
against the exact functions of the black box and against the dense grid:
the kernels (line fits, transposed Vandermonde solves) against Python
integers, random rational functions in 1-7 variables (sparse, dense, large
coefficients) through both paths, and a family end to end."""

import math
import random
from fractions import Fraction

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family, reconstruct_family
from tarnwick_reconstruct import ReconstructionStats, reconstruct
from test_reconstruction import as_function, box_of, dense_polynomial, random_polynomial

P = 9223372036854775783   # the largest prime below 2^63


def test_transposed_vandermonde_against_python_integers():
    rng = random.Random(5)
    for T in (1, 2, 7, 30):
        nodes = rng.sample(range(1, P), T)
        c = [[rng.randrange(P) for _ in range(3)] for _ in range(T)]
        values = np.array([[sum(c[j][r] * pow(nodes[j], i, P) for j in range(T)) % P for r in range(3)]
                           for i in range(T)], dtype=np.uint64)
        got, ok = tarnwick._solve_transposed_vandermonde(P, nodes, values)
        assert ok and got.tolist() == c
    _, ok = tarnwick._solve_transposed_vandermonde(P, [3, 3], np.zeros((2, 1), dtype=np.uint64))
    assert not ok
    with pytest.raises(ValueError, match=r"shape \(2, right-hand sides\)"):
        tarnwick._solve_transposed_vandermonde(P, [3, 4], np.zeros((3, 1), dtype=np.uint64))


def test_line_fits_against_python_integers():
    rng = random.Random(6)
    # two components on two lines: (a0 + a1 t + a2 t^2) / (1 + b1 t), and a constant; one vanishing
    dn, dd = [2, 0, -1], [1, 0, 0]
    ts = rng.sample(range(1, P), 5)
    lines = []
    values = []
    for _ in range(2):
        a, b = [rng.randrange(P) for _ in range(3)], rng.randrange(P)
        k = rng.randrange(P)
        lines.append((a, b, k))
        for t in ts[:4]:
            f = (a[0] + a[1] * t + a[2] * t * t) * pow(1 + b * t, -1, P) % P
            values.append([f, k, 0])
    coeffs, status = tarnwick._fit_lines(P, ts, np.array(values, dtype=np.uint64), 2, dn, dd, 4)
    assert not status.any()
    for line, (a, b, k) in enumerate(lines):
        assert coeffs[line, 0].tolist() == a + [b]
        assert coeffs[line, 1].tolist() == [k, 0, 0, 0]
        assert coeffs[line, 2].tolist() == [0, 0, 0, 0]
    with pytest.raises(ValueError, match="component 0 needs 4 values per line, 3 given"):
        tarnwick._fit_lines(P, ts, np.array(values, dtype=np.uint64), 2, dn, dd, 3)


CASES = [
    # variables, numerator degree, denominator degree, terms (None: dense), coefficient size
    (1, 9, 6, None, 10**6),
    (2, 8, 5, None, 10**4),
    (3, 6, 4, 9, 10**9),
    (4, 6, 4, None, 10**3),
    (4, 9, 6, 10, 10**3),
    (5, 8, 5, 8, 10**12),
    (6, 10, 6, 7, 10**3),
    (7, 7, 5, 6, 10**30),
]


@pytest.mark.parametrize("n,dn,dd,terms,size", CASES)
def test_sparse_and_dense_paths_give_identical_exact_functions(n, dn, dd, terms, size):
    rng = random.Random(hash((n, dn, dd, terms, size, "sparse")) & 0xFFFF)
    functions = []
    for _ in range(2):
        num = dense_polynomial(rng, n, dn, size) if terms is None else random_polynomial(rng, n, dn, terms, size)
        den = dense_polynomial(rng, n, dd, size) if terms is None else random_polynomial(rng, n, dd, terms // 2 + 1, size)
        functions.append((num, den))
    functions.append(({(0,) * n: Fraction(0)}, {(0,) * n: Fraction(1)}))   # a vanishing component
    functions.append(({(0,) * n: Fraction(-7, 3)}, {(0,) * n: Fraction(1)}))   # a constant
    tables = {how: reconstruct(box_of(functions), n, seed=11, interpolation=how) for how in ("sparse", "dense")}
    assert tables["sparse"] == tables["dense"]
    for g, (num, den) in zip(tables["sparse"], functions):
        assert g.same_function(as_function(n, num, den))


def test_images_of_one_prime_are_the_dense_grids():
    """Not only the exact results: the residues over one prime, term for term."""
    from tarnwick_reconstruct.dense_grid import DenseGrid
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_reconstruct.sparse_grid import SparseGrid
    from tarnwick_workers import InlineWorkers
    rng = random.Random(3)
    n = 4
    functions = [(random_polynomial(rng, n, 5, 6, 100), random_polynomial(rng, n, 3, 3, 100)) for _ in range(3)]
    got = {}
    for how, algorithm in (("dense", DenseGrid), ("sparse", SparseGrid)):
        stats = ReconstructionStats()
        ev = Evaluations(box_of(functions), n, stats, InlineWorkers())
        got[how] = algorithm(n, 7, [P], 40, 2, stats).images(ev, 0, 0, None, {}, None)
    assert sorted(got["sparse"]) == sorted(got["dense"]) == [0, 1, 2]
    for c, im in got["dense"].items():
        other = got["sparse"][c]
        for a, b in ((im.num_exps, other.num_exps), (im.num_coeffs, other.num_coeffs),
                     (im.den_exps, other.den_exps), (im.den_coeffs, other.den_coeffs)):
            assert np.array_equal(a, b)


def test_a_bad_interpolation_is_an_error():
    with pytest.raises(ValueError, match="interpolation must be 'auto', 'dense' or 'sparse', got 'zippel'"):
        reconstruct(box_of([({(0,): Fraction(1)}, {(0,): Fraction(1)})]), 1, interpolation="zippel")


MASSIVE_BOX = Family(loops=1, externals=3, propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]],
                     masses=["m2", 0, 0, 0],
                     products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]],
                     dimension="d", variables=["s", "t", "m2", "d"], name="mbox")


def test_a_family_end_to_end_by_both_paths():
    targets = [(2, 1, 1, 1), (1, 1, 1, 0), (1, 1, 2, 1)]
    tables = {how: reconstruct_family(MASSIVE_BOX, dots=1, numerators=0, targets=targets, interpolation=how, seed=3)
              for how in ("sparse", "dense")}
    assert tables["sparse"].masters == tables["dense"].masters
    assert tables["sparse"].table == tables["dense"].table


def _product(n, factors):
    """The expanded product of linear factors, each a dict {variable (or None for
    the constant): coefficient}, as {exponents: Fraction}."""
    out = {(0,) * n: Fraction(1)}
    for f in factors:
        new = {}
        for e, c in out.items():
            for v, a in f.items():
                k = list(e)
                if v is not None:
                    k[v] += 1
                new[tuple(k)] = new.get(tuple(k), Fraction(0)) + c * a
        out = {e: c for e, c in new.items() if c}
    return out


@pytest.mark.parametrize("n", [5, 6])
def test_denominators_of_differences_and_lone_variables(n):
    """Denominators as reductions have them: differences x_a - x_b (constant
    along a direction with equal entries) and lone variables (whose shift is
    needed), by both paths, against the exact functions."""
    rng = random.Random(40 + n)
    functions = []
    for _ in range(3):
        a, b = rng.sample(range(n), 2)
        factors = [{a: Fraction(1), b: Fraction(-1)}, {rng.randrange(n): Fraction(1)},
                   {rng.randrange(n): Fraction(2), None: Fraction(-7)}]
        functions.append((random_polynomial(rng, n, 5, 9, 10**6), _product(n, factors)))
    tables = {how: reconstruct(box_of(functions), n, seed=13, interpolation=how) for how in ("sparse", "dense")}
    assert tables["sparse"] == tables["dense"]
    for g, (num, den) in zip(tables["sparse"], functions):
        assert g.same_function(as_function(n, num, den))


def _degree_in(poly, v):
    return max((e[v] for e, c in poly.items() if c), default=-1)


def test_degrees_in_each_variable_against_the_exact_functions():
    """One line per variable gives each function's numerator and denominator
    degrees in that variable, as the exact polynomials have them (random
    functions in 2-7 variables, some free of a variable, a vanishing one)."""
    from tarnwick_reconstruct.dense_grid import _choices
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_reconstruct.sparse_grid import _probe
    from tarnwick_reconstruct.variable_degrees import variable_degrees
    from tarnwick_workers import InlineWorkers
    rng = random.Random(21)
    for n in range(2, 8):
        functions = []
        for _ in range(3):
            num = random_polynomial(rng, n, rng.randint(1, 7), rng.randint(1, 9), 10**4)
            den = random_polynomial(rng, n, rng.randint(0, 5), rng.randint(1, 4), 10**4)
            free = rng.randrange(n)   # a variable the function does not depend on
            num = {e[:free] + (0,) + e[free + 1:]: c for e, c in num.items()}
            den = {e[:free] + (0,) + e[free + 1:]: c for e, c in den.items()}
            functions.append((num, den))
        functions.append(({(0,) * n: Fraction(0)}, {(0,) * n: Fraction(1)}))
        ev = Evaluations(box_of(functions), n, ReconstructionStats(), InlineWorkers())
        ch = _choices(5, 0, 0, n, P, 40, 2)
        todo = list(range(len(functions)))
        num_v, den_v = variable_degrees(ev, ch, todo, 2, 40, 6, random.Random(n), _probe)
        for c, (num, den) in enumerate(functions):
            zero = not any(num.values())
            for v in range(n):
                want = (-1, 0) if zero else (_degree_in(num, v), _degree_in(den, v))
                assert (num_v[c, v], den_v[c, v]) == want, (n, c, v)


def test_the_bounds_in_each_variable_keep_the_sparse_path_exact():
    """Functions at their bound in some variables and free of others: the
    sparse path with the bounds from the lines per variable against the
    exact functions, in 4 and 6 variables, with fewer points than without
    the bounds."""
    import tarnwick_reconstruct.sparse_grid as sparse_grid
    for n in (4, 6):
        rng = random.Random(60 + n)
        functions = []
        for _ in range(2):
            caps = [rng.randint(0, 3) for _ in range(n)]
            num = {}
            while len(num) < min(8, math.prod(c + 1 for c in caps)):
                e = tuple(rng.randint(0, c) for c in caps)
                num[e] = Fraction(rng.randint(1, 10**5) * rng.choice([-1, 1]), rng.randint(1, 99))
            num[tuple(caps)] = Fraction(3)   # at its bound in every variable
            a, b = rng.sample(range(n), 2)
            den = _product(n, [{a: Fraction(1), b: Fraction(-1)}, {rng.randrange(n): Fraction(1)}])
            functions.append((num, den))
        counts = {}
        for how, bounds in (("sparse", True), ("sparse", False)):
            stats = ReconstructionStats()
            kept = sparse_grid.axis_lines
            if not bounds:
                sparse_grid.axis_lines = lambda *a, **k: None
            try:
                got = reconstruct(box_of(functions), n, seed=17, interpolation=how, stats=stats)
            finally:
                sparse_grid.axis_lines = kept
            counts[how, bounds] = stats.evaluations[0]
            for g, (num, den) in zip(got, functions):
                assert g.same_function(as_function(n, num, den)), (n, how, bounds)
        assert counts["sparse", True] < counts["sparse", False], counts


def test_multiplying_by_one_variable_factors_against_python_integers():
    rng = random.Random(8)
    n, C, m = 3, 4, 5
    polys = [(0, [3, 1]), (2, [rng.randrange(P) for _ in range(4)]), (1, [P - 7, 0, 1])]
    coeffs, offsets, vars_ = [], [0], []
    for v, cs in polys:
        coeffs += cs
        offsets.append(len(coeffs))
        vars_.append(v)
    uses = [[0, 2], [], [1, 1, 0], [2]]
    starts = [0]
    for u in uses:
        starts.append(starts[-1] + len(u))
    factors = (coeffs, offsets, vars_, starts, [j for u in uses for j in u])
    points = np.array([[rng.randrange(P) for _ in range(n)] for _ in range(m)], dtype=np.uint64)
    values = np.array([[rng.randrange(P) for _ in range(C)] for _ in range(m)], dtype=np.uint64)
    got = values.copy()
    tarnwick._multiply_by_factors(P, factors, points, got)
    for i in range(m):
        for c in range(C):
            want = int(values[i, c])
            for j in uses[c]:
                v, cs = polys[j]
                want = want * sum(a * pow(int(points[i, v]), k, P) for k, a in enumerate(cs)) % P
            assert int(got[i, c]) == want
    with pytest.raises(ValueError, match="polynomial 0 is in variable 5 of 3"):
        tarnwick._multiply_by_factors(P, ([1, 1], [0, 2], [5], [0, 1], [0]), points, np.zeros((m, 1), dtype=np.uint64))
    with pytest.raises(ValueError, match=r"values \(m, 4\) expected"):
        tarnwick._multiply_by_factors(P, factors, points, np.zeros((m, 3), dtype=np.uint64))


def _one_variable_functions(rng, n):
    """Functions with denominators of one-variable factors (x_v, 2 x_v - 7,
    x_v^2 + 3, some squared) times factors in several variables, a numerator
    that shares none of them, one without a denominator, one vanishing."""
    functions = []
    for _ in range(3):
        factors = []
        for _ in range(rng.randint(1, 3)):
            v = rng.randrange(n)
            factors += [rng.choice([{v: Fraction(1)}, {v: Fraction(2), None: Fraction(-7)}])] * rng.randint(1, 2)
        a, b = rng.sample(range(n), 2)
        factors.append({a: Fraction(1), b: Fraction(-1), None: Fraction(rng.randint(1, 5))})
        den = _product(n, factors)
        if rng.random() < 0.5:   # x_v^2 + 3: no linear factors over most primes
            v = rng.randrange(n)
            quad = {tuple(2 if u == v else 0 for u in range(n)): Fraction(1), (0,) * n: Fraction(3)}
            den = {e: c for e, c in _times(den, quad).items() if c}
        functions.append((random_polynomial(rng, n, rng.randint(2, 5), 7, 10**6), den))
    functions.append((random_polynomial(rng, n, 3, 4, 100), {(0,) * n: Fraction(1)}))
    functions.append(({(0,) * n: Fraction(0)}, {(0,) * n: Fraction(1)}))
    return functions


def _times(a, b):
    out = {}
    for ea, ca in a.items():
        for eb, cb in b.items():
            e = tuple(x + y for x, y in zip(ea, eb))
            out[e] = out.get(e, 0) + ca * cb
    return out


@pytest.mark.parametrize("n", [2, 4, 6])
def test_one_variable_factors_and_images_against_the_dense_grid(n):
    """Denominators with factors in one variable: the factors found from two
    lines per variable have the degrees of the exact ones, and the images of
    one prime with them divided out and multiplied back agree with the
    dense grid's term for term; the exact functions come out of reconstruct."""
    from sympy import Poly, factor_list, symbols
    from tarnwick_reconstruct.dense_grid import DenseGrid, _choices
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_reconstruct.sparse_grid import SparseGrid, _probe
    from tarnwick_reconstruct.variable_degrees import axis_lines
    from tarnwick_reconstruct.variable_factors import one_variable_factors
    from tarnwick_workers import InlineWorkers
    rng = random.Random(70 + n)
    functions = _one_variable_functions(rng, n)
    xs = symbols(f"x1:{n + 1}")
    ev = Evaluations(box_of(functions), n, ReconstructionStats(), InlineWorkers())
    ch = _choices(9, 0, 0, n, P, 40, 2)
    todo = list(range(len(functions)))
    base, lines = axis_lines(ev, ch, todo, 2, 40, 6, random.Random(1), _probe)
    _, degrees = one_variable_factors(P, ch.ts, base, lines)
    for c, (num, den) in enumerate(functions):
        want = [0] * n
        if any(num.values()):
            d = Poly({e: c_ for e, c_ in den.items()}, *xs)
            for f, k in factor_list(d.as_expr())[1]:
                free = [v for v in range(n) if Poly(f, *xs).degree(xs[v]) > 0]
                if len(free) == 1:
                    want[free[0]] += Poly(f, *xs).degree(xs[free[0]]) * k
        assert degrees[c].tolist() == want, (c, degrees[c].tolist(), want)
    got = {}
    for how, algorithm in (("dense", DenseGrid), ("sparse", SparseGrid)):
        stats = ReconstructionStats()
        ev = Evaluations(box_of(functions), n, stats, InlineWorkers())
        got[how] = algorithm(n, 7, [P], 40, 2, stats).images(ev, 0, 0, None, {}, None)
    for c, im in got["dense"].items():
        other = got["sparse"][c]
        for a, b in ((im.num_exps, other.num_exps), (im.num_coeffs, other.num_coeffs),
                     (im.den_exps, other.den_exps), (im.den_coeffs, other.den_coeffs)):
            assert np.array_equal(a, b), c
    table = reconstruct(box_of(functions), n, seed=19, interpolation="sparse")
    for g, (num, den) in zip(table, functions):
        assert g.same_function(as_function(n, num, den))
