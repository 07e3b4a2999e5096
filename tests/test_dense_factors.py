"""The dense grid with the denominators' one-variable factors divided out:
the images over one prime are those of the grid without them, term for
term, from fewer evaluations, and the exact functions are the black box's."""

import random
from fractions import Fraction

import numpy as np
import pytest

import tarnwick
from tarnwick_reconstruct import ReconstructionStats, reconstruct
from test_reconstruction import as_function, box_of, random_polynomial

P = 9223372036854775783


def _times(a: dict, b: dict) -> dict:
    out: dict = {}
    for ea, ca in a.items():
        for eb, cb in b.items():
            e = tuple(x + y for x, y in zip(ea, eb))
            out[e] = out.get(e, 0) + ca * cb
    return {e: c for e, c in out.items() if c}


def _linear(n: int, v: int, root: int) -> dict:
    """x_v - root."""
    e = [0] * n
    e[v] = 1
    return {tuple(e): Fraction(1), (0,) * n: Fraction(-root)}


def _assert_same_images(got: dict, want: dict) -> None:
    """Term for term: exponents and residues of every numerator and denominator."""
    assert sorted(got) == sorted(want)
    for c, im in got.items():
        other = want[c]
        for part in ("num_exps", "num_coeffs", "den_exps", "den_coeffs"):
            assert np.array_equal(getattr(im, part), getattr(other, part)), (c, part)


def _functions(rng: random.Random, n: int) -> list:
    """Functions whose denominators are a product of one-variable factors
    (some repeated, some shared) and a factor in several variables; a
    polynomial and a constant beside them."""
    out = []
    for k in range(4):
        den = random_polynomial(rng, n, 2, 3, 50) if k != 3 else {(0,) * n: Fraction(1)}
        for _ in range(k + 4):
            den = _times(den, _linear(n, rng.randrange(n), rng.choice([-3, 0, 2, 5])))
        out.append((random_polynomial(rng, n, 6, 8, 100), den))
    out.append((random_polynomial(rng, n, 3, 4, 10), {(0,) * n: Fraction(1)}))
    out.append(({(0,) * n: Fraction(-7, 3)}, {(0,) * n: Fraction(1)}))
    return out


@pytest.mark.parametrize("n", [2, 3, 4])
def test_images_with_and_without_the_factors_are_the_same(n, monkeypatch):
    from tarnwick_reconstruct import dense_grid
    from tarnwick_reconstruct.dense_grid import DenseGrid
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_workers import InlineWorkers
    functions = _functions(random.Random(40 + n), n)
    monkeypatch.setattr(dense_grid, "FACTOR_LINES_SHARE", 0)   # the lines drawn however small the grid
    monkeypatch.setattr(dense_grid, "DIVIDE_CHUNK", 2)   # the images divided a few components at a time
    got, asked = {}, {}
    for factors in (True, False):
        stats = ReconstructionStats()
        ev = Evaluations(box_of(functions), n, stats, InlineWorkers())
        got[factors] = DenseGrid(n, 7, [P], 40, 2, stats, factors=factors).images(ev, 0, 0, None, {}, None)
        asked[factors] = ev.computed
    assert sorted(got[True]) == sorted(got[False]) == list(range(len(functions)))
    _assert_same_images(got[True], got[False])
    # the lines along the axes are evaluations of their own; the grid's levels need fewer
    assert asked[True] != asked[False]


def test_exact_functions_through_the_factors(monkeypatch):
    from tarnwick_reconstruct import dense_grid
    monkeypatch.setattr(dense_grid, "FACTOR_LINES_SHARE", 0)
    n = 3
    functions = _functions(random.Random(9), n)
    table = reconstruct(box_of(functions), n, seed=5, interpolation="dense")
    for g, (num, den) in zip(table, functions):
        assert g.same_function(as_function(n, num, den))


def test_factor_kernels_check_their_arguments():
    # one factor x_0 - 2 used by component 0; component 1 has none
    factors = ([P - 2, 1], [0, 2], [0], [0, 1, 1], [0])
    points = np.array([[5, 1], [7, 1]], dtype=np.uint64)
    values = np.array([10, 20, 30], dtype=np.uint64)   # row 0: components 0, 1; row 1: component 0
    tarnwick._multiply_rows_by_factors(P, factors, points, values, np.array([0, 2, 3]), [0, 1])
    assert values.tolist() == [30, 20, 150]
    with pytest.raises(ValueError, match="row 0 is wider than its 1 columns"):
        tarnwick._multiply_rows_by_factors(P, factors, points, values, np.array([0, 2, 3]), [0])
    with pytest.raises(ValueError, match="column 1 is component 5 of 2"):
        tarnwick._multiply_rows_by_factors(P, factors, points, values, np.array([0, 2, 3]), [0, 5])
    # (1) / (1) for component 0 becomes 1 / (x_0 - 2), normalised: -1/2 / (1 - x_0/2)
    exps = np.zeros((4, 2), dtype=np.int32)
    got_exps, got_coeffs, got_offsets = tarnwick._divide_images_by_factors(
        P, factors, exps, np.array([1, 1, 1, 1], dtype=np.uint64), np.array([0, 1, 2, 3, 4]))
    half = pow(2, -1, P)
    assert got_offsets.tolist() == [0, 1, 3, 4, 5]
    assert got_coeffs.tolist() == [P - half, 1, P - half, 1, 1]
    assert got_exps.tolist() == [[0, 0], [0, 0], [1, 0], [0, 0], [0, 0]]
    with pytest.raises(ValueError, match="images of 1 components"):
        tarnwick._divide_images_by_factors(P, factors, exps[:2], np.array([1, 1], dtype=np.uint64), np.array([0, 1, 2]))


def test_line_gcds_against_flint():
    flint = pytest.importorskip("flint")
    rng = random.Random(2)
    p = 1000003
    # per component: a common part g (the one-variable factor) times a different cofactor on each line
    rows1, rows2, dd, want = [], [], [], []
    for c in range(6):
        g = flint.nmod_poly([rng.randrange(p) for _ in range(c % 3)] + [1], p)
        a = g * flint.nmod_poly([rng.randrange(1, p), rng.randrange(p), 1], p)
        b = g * flint.nmod_poly([rng.randrange(1, p), rng.randrange(p), 1], p)
        a, b = a * pow(int(a.coeffs()[0]), -1, p), b * pow(int(b.coeffs()[0]), -1, p)   # 1 + b_1 t + ...
        rows1.append([int(x) for x in a.coeffs()[1:]])
        rows2.append([int(x) for x in b.coeffs()[1:]])
        dd.append(a.degree())
        want.append(g)
    base = 12345
    width = max(dd)
    pad = [r + [0] * (width - len(r)) for r in rows1], [r + [0] * (width - len(r)) for r in rows2]
    coeffs, offsets, which = tarnwick._line_denominator_gcds(
        p, np.array(pad[0], dtype=np.uint64), dd, np.array(pad[1], dtype=np.uint64), dd, [1] * 6, base)
    back = flint.nmod_poly([(-base) % p, 1], p)
    for c in range(6):
        if want[c].degree() < 1:
            assert which[c] == -1
            continue
        j = which[c]
        assert coeffs[offsets[j]:offsets[j + 1]] == [int(x) for x in want[c].compose(back).coeffs()]


def _several(rng: random.Random) -> list:
    """In x0, x1, x2: denominators with factors in several variables free of
    x2 (as kinematic factors are free of d), one of them mixed (in x0 and
    x2: not free of the slice's variable), and one-variable factors beside."""
    n = 3
    kallen = {(2, 0, 0): Fraction(1), (1, 1, 0): Fraction(-2), (0, 2, 0): Fraction(1), (1, 0, 0): Fraction(-2),
              (0, 1, 0): Fraction(-2), (0, 0, 0): Fraction(1)}
    plane = {(1, 0, 0): Fraction(1), (0, 1, 0): Fraction(1), (0, 0, 0): Fraction(4)}
    mixed = {(1, 0, 0): Fraction(1), (0, 0, 1): Fraction(1), (0, 0, 0): Fraction(-1)}
    out = []
    for k in range(5):
        den = {(0, 0, 0): Fraction(1)}
        for _ in range(k % 3 + 1):
            den = _times(den, kallen)
        if k % 2:
            den = _times(den, _times(plane, plane))
        if k == 3:
            den = _times(den, mixed)
        den = _times(den, _linear(n, 2, 4 + k))
        out.append((random_polynomial(rng, n, 5, 8, 100), den))
    out.append((random_polynomial(rng, n, 3, 4, 10), {(0,) * n: Fraction(1)}))
    return out


def test_factors_in_several_variables_from_a_slice(monkeypatch):
    from tarnwick_reconstruct import dense_grid
    from tarnwick_reconstruct.dense_grid import DenseGrid
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_workers import InlineWorkers
    for name, value in (("FACTOR_LINES_SHARE", 0), ("SLICE_SHARE", 0), ("SLICE_FROM", 0)):
        monkeypatch.setattr(dense_grid, name, value)
    n = 3
    functions = _several(random.Random(12))
    seen = {}
    real = dense_grid.slice_factors

    def spy(*args):
        polys, uses = real(*args)
        seen["polys"], seen["uses"] = polys, uses
        return polys, uses
    monkeypatch.setattr(dense_grid, "slice_factors", spy)
    got, planned = {}, {}
    for factors in (True, False):
        stats = ReconstructionStats()
        ev = Evaluations(box_of(functions), n, stats, InlineWorkers())
        got[factors] = DenseGrid(n, 7, [P], 40, 2, stats, factors=factors).images(ev, 0, 0, None, {}, None)
    # the Kallen function and the plane x0 + x1 + 4 are found; the mixed factor
    # is in x0 alone on the slice, which is left to the lines along the axes
    assert sorted(len(x) for _, x in seen["polys"]) == [3, 6]
    assert [len(u) for u in seen["uses"][:5]] == [1, 4, 3, 3, 2]
    _assert_same_images(got[True], got[False])
    table = reconstruct(box_of(functions), n, seed=5, interpolation="dense")
    for g, (num, den) in zip(table, functions):
        assert g.same_function(as_function(n, num, den))


def test_factors_in_terms_form_against_python():
    """_multiply_by_factors and _divide_images_by_factors with factors given
    by their terms: against evaluating and multiplying the polynomials here."""
    rng = random.Random(8)
    n = 3
    polys = [random_polynomial(rng, n, 3, 4, 50) for _ in range(3)]
    polys = [{e: int(c) % P for e, c in q.items() if int(c) % P} for q in ({e: c.numerator for e, c in q.items()}
                                                                      for q in polys)]
    coeffs, offsets, exps = [], [0], []
    for q in polys:
        for e, c in sorted(q.items()):
            coeffs.append(c)
            exps += list(e)
        offsets.append(len(coeffs))
    uses = [[0, 0, 2], [], [1]]   # component 0: q0^2 q2; component 1: none; component 2: q1
    starts = [0, 3, 3, 4]
    factors = (coeffs, offsets, [0, 0, 0], starts, [j for u in uses for j in u], exps)

    def at(q, x):
        return sum(c * pow(x[0], e[0], P) * pow(x[1], e[1], P) * pow(x[2], e[2], P) for e, c in q.items()) % P
    points = np.array([[rng.randrange(P) for _ in range(n)] for _ in range(5)], dtype=np.uint64)
    values = np.array([[rng.randrange(P) for _ in range(3)] for _ in range(5)], dtype=np.uint64)
    want = values.copy()
    for i, x in enumerate(points.tolist()):
        for c in range(3):
            m = 1
            for j in uses[c]:
                m = m * at(polys[j], x) % P
            want[i, c] = int(values[i, c]) * m % P
    got = values.copy()
    tarnwick._multiply_by_factors(P, factors, points, got)
    assert got.tolist() == want.tolist()
    # images 1 / 1 of every component become 1 / M_c, normalised: M_c's terms over its first term
    one = np.zeros((6, n), dtype=np.int32)
    e, c, o = tarnwick._divide_images_by_factors(P, factors, one, np.ones(6, dtype=np.uint64), np.arange(7))
    m0 = _times(_times({k: Fraction(v) for k, v in polys[0].items()}, {k: Fraction(v) for k, v in polys[0].items()}),
                {k: Fraction(v) for k, v in polys[2].items()})
    m0 = {k: int(v) % P for k, v in m0.items() if int(v) % P}
    den = dict(zip(map(tuple, e[o[1]:o[2]].tolist()), c[o[1]:o[2]].tolist()))
    first = min(m0, key=lambda k: (sum(k), tuple(-x for x in k)))
    scale = pow(m0[first], -1, P)
    assert den == {k: v * scale % P for k, v in m0.items()}
    assert o.tolist()[2:5] == [o[2], o[2] + 1, o[2] + 2]   # component 1 untouched: 1 / 1


def test_a_run_with_the_slice_resumes_from_its_checkpoint(tmp_path, monkeypatch):
    """The grid's level states go to the checkpoint, the slice's values do
    not: a second run evaluates only the slice again (its points are over a
    prime of their own) and gives the same functions."""
    from tarnwick_reconstruct import dense_grid
    from tarnwick_workers import Checkpoint
    from test_checkpoint import IDENTITY, connect
    for name, value in (("FACTOR_LINES_SHARE", 0), ("SLICE_SHARE", 0), ("SLICE_FROM", 0)):
        monkeypatch.setattr(dense_grid, name, value)
    functions = _several(random.Random(12))
    path = tmp_path / "run.checkpoint"
    first, again = ReconstructionStats(), ReconstructionStats()
    with Checkpoint(path, IDENTITY) as cp:
        want = reconstruct(box_of(functions), 3, checkpoint=cp, interpolation="dense", stats=first)
    with Checkpoint(path, IDENTITY) as cp:
        got = reconstruct(box_of(functions), 3, checkpoint=cp, interpolation="dense", stats=again)
    assert got == want
    assert again.restored > 0 and 0 < again.computed < first.computed
    with connect(path) as db:   # nothing stored over the slice's prime
        primes = {p for (p,) in db.execute("SELECT DISTINCT prime FROM evaluations")}
    assert primes and all(p > 2**31 for p in primes)
    for g, (num, den) in zip(got, functions):
        assert g.same_function(as_function(3, num, den))


def _power(poly: dict, k: int) -> dict:
    out = {tuple(0 for _ in next(iter(poly))): Fraction(1)}
    for _ in range(k):
        out = _times(out, poly)
    return out


def test_denominators_from_factors_over_the_integers():
    """A product of factors with small coefficients, read back from its
    residues, gives the denominator at any prime: against flint's product
    over the integers; a product that does not reproduce the image (other
    monomials, other coefficients) is not used."""
    import flint
    from tarnwick_reconstruct.denominator_factors import ExactDenominators, component_factors, integer_factors
    from tarnwick_reconstruct.interpolation import _Image
    n, q = 3, 2**61 - 1
    # x0 + 2 x1 + 4 by its terms; 2 x2 - 5 as a one-variable factor (monic: x2 - 5/2); 3 x0 x1 - 7 x2^2
    terms = ([1, 2, 4], [(1, 0, 0), (0, 1, 0), (0, 0, 0)])
    half = pow(2, -1, P)
    coeffs = terms[0] + [(-5 * half) % P, 1] + [3, P - 7]
    exps = [e for e in terms[1]] + [(0, 0, 0), (0, 0, 1)] + [(1, 1, 0), (0, 0, 2)]
    factors = (coeffs, [0, 3, 5, 7], [0, 2, 0], [0, 3, 3, 4, 6], [0, 0, 1, 2, 2, 2], [x for e in exps for x in e])
    lifted = integer_factors(P, n, factors)
    ctx = flint.fmpz_mpoly_ctx.get(("x0", "x1", "x2"))
    want = [ctx.from_dict({(1, 0, 0): 1, (0, 1, 0): 2, (0, 0, 0): 4}), ctx.from_dict({(0, 0, 1): 2, (0, 0, 0): -5}),
            ctx.from_dict({(1, 1, 0): 3, (0, 0, 2): -7})]
    for got, w in zip(lifted, want):
        assert got is not None and (ctx.from_dict(dict(got)) in (w, -w))
    # component 0: (x0 + 2 x1 + 4)^2 (2 x2 - 5); 1: none; 2: 3 x0 x1 - 7 x2^2; 3: its square
    parts = component_factors(P, n, factors)
    assert parts[1] is None and parts[2] == (lifted[2],) and parts[3] == (lifted[2], lifted[2])
    exact = ExactDenominators(n)
    for c, w in ((0, want[0] ** 2 * want[1]), (3, want[2] ** 2)):
        full = exact.product(parts[c])
        assert ctx.from_dict(full) in (w, -w)
        den_exps = np.asarray(sorted(full, reverse=True), dtype=np.int32)
        for prime in (P, q):
            first = full[tuple(den_exps[0])]
            residues = exact.residues(parts[c], den_exps, prime)
            assert residues.tolist() == [full[tuple(e)] * pow(first, -1, prime) % prime for e in den_exps]
        image = _Image(P, den_exps[:1], np.ones(1, dtype=np.uint64), den_exps, exact.residues(parts[c], den_exps, P),
                       parts[c], True)
        assert exact.denominator([image], q).tolist() == exact.residues(parts[c], den_exps, q).tolist()
        wrong = _Image(P, image.num_exps, image.num_coeffs, den_exps, image.den_coeffs.copy(), parts[c], True)
        wrong.den_coeffs[-1] = (int(wrong.den_coeffs[-1]) + 1) % P
        fewer = _Image(P, image.num_exps, image.num_coeffs, den_exps[:-1], image.den_coeffs[:-1], parts[c], True)
        # factors of the denominator, not the whole of it, say nothing of its other coefficients
        partial = _Image(P, image.num_exps, image.num_coeffs, den_exps, image.den_coeffs, parts[c], False)
        for bad in (wrong, fewer, partial):
            assert ExactDenominators(n).denominator([bad], q) is None
    assert exact.denominator([_Image(P, den_exps[:1], np.ones(1, dtype=np.uint64), den_exps[:1],
                                     np.ones(1, dtype=np.uint64))], q) is None


def _reconstructed(functions: list, n: int, seed: int) -> ReconstructionStats:
    """The dense path's statistics, once its table is the black box's functions."""
    stats = ReconstructionStats()
    table = reconstruct(box_of(functions), n, seed=seed, interpolation="dense", stats=stats)
    for g, (num, den) in zip(table, functions):
        assert g.same_function(as_function(n, num, den))
    return stats


def test_later_primes_take_the_denominators_from_their_factors(monkeypatch):
    """Denominators that are high powers of factors free of the last
    variable have coefficients far beyond one prime; with their factors read
    back over the integers the second prime solves only for the numerators
    over the known monomials (fewer evaluations than the first grid), and the
    functions are the black box's."""
    from tarnwick_reconstruct import dense_grid
    for name, value in (("FACTOR_LINES_SHARE", 0), ("SLICE_SHARE", 0), ("SLICE_FROM", 0)):
        monkeypatch.setattr(dense_grid, name, value)
    n = 3
    rng = random.Random(3)
    plane = {(1, 0, 0): Fraction(1), (0, 1, 0): Fraction(2), (0, 0, 0): Fraction(4)}
    kallen = {(2, 0, 0): Fraction(1), (0, 2, 0): Fraction(1), (0, 0, 0): Fraction(9), (1, 1, 0): Fraction(-2),
              (1, 0, 0): Fraction(-6), (0, 1, 0): Fraction(-6)}
    functions = []
    for k in range(4):
        den = _times(_times(_power(plane, 3 + k % 2), kallen), _power(_linear(n, 2, -7), 2))
        functions.append((random_polynomial(rng, n, 5, 30, 10**6), den))
    functions.append((random_polynomial(rng, n, 3, 4, 10), {(0,) * n: Fraction(1)}))
    stats = _reconstructed(functions, n, 5)
    assert len(stats.evaluations) >= 3 and stats.known_support_functions >= 4
    assert stats.evaluations[1] * 4 < stats.evaluations[0]


def test_the_slice_takes_only_the_hardest_functions(monkeypatch):
    """With the slice limited to the two functions whose lines need the most
    values, only they are interpolated and factored there; they get their
    kinematic factors, the others keep their one-variable ones, and the
    images are still those of the grid without any factors."""
    from tarnwick_reconstruct import dense_grid
    from tarnwick_reconstruct.dense_grid import DenseGrid
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_workers import InlineWorkers
    for name, value in (("FACTOR_LINES_SHARE", 0), ("SLICE_SHARE", 0), ("SLICE_FROM", 0), ("SLICE_FUNCTIONS", 2)):
        monkeypatch.setattr(dense_grid, name, value)
    n = 3
    functions = _several(random.Random(12))
    seen, used = {}, {}
    real_slice, real_divided = dense_grid.slice_factors, dense_grid._divided

    def spy(q, prime, n_, v, images, todo):
        seen["todo"] = list(todo)
        return real_slice(q, prime, n_, v, images, todo)

    def spy_divided(prime, factors, todo, *rest):
        exps = np.asarray(factors[5]).reshape(-1, n)
        several = [bool(np.count_nonzero(exps[factors[1][j]:factors[1][j + 1]].any(axis=0)) > 1)
                   for j in range(len(factors[2]))]
        used["several"] = [[several[j] for j in factors[4][factors[3][c]:factors[3][c + 1]]] for c in range(len(todo))]
        return real_divided(prime, factors, todo, *rest)
    monkeypatch.setattr(dense_grid, "slice_factors", spy)
    monkeypatch.setattr(dense_grid, "_divided", spy_divided)
    got = {}
    for factors in (True, False):
        stats = ReconstructionStats()
        ev = Evaluations(box_of(functions), n, stats, InlineWorkers())
        got[factors] = DenseGrid(n, 7, [P], 40, 2, stats, factors=factors).images(ev, 0, 0, None, {}, None)
    _assert_same_images(got[True], got[False])
    assert len(seen["todo"]) == 2
    for c in range(len(functions)):
        if c not in seen["todo"]:   # one-variable factors only, from the lines along the axes
            assert not any(used["several"][c])
    assert any(any(used["several"][c]) for c in seen["todo"])
    table = reconstruct(box_of(functions), n, seed=5, interpolation="dense")
    for g, (num, den) in zip(table, functions):
        assert g.same_function(as_function(n, num, den))


def test_later_grids_take_the_first_primes_caps_and_factors(monkeypatch):
    """Denominators with one-variable factors and coefficients too large
    for known monomials: every prime takes the grid, but only the first
    draws the lines along the axes; the later ones reuse its caps and
    factors (fewer evaluations) and the functions are the black box's."""
    from tarnwick_reconstruct import dense_grid
    monkeypatch.setattr(dense_grid, "FACTOR_LINES_SHARE", 0)
    drawn = []
    real = dense_grid.axis_lines
    monkeypatch.setattr(dense_grid, "axis_lines", lambda ev, ch, *a: drawn.append(ch.prime) or real(ev, ch, *a))
    n = 3
    rng = random.Random(21)
    functions = []
    for k in range(3):
        den = random_polynomial(rng, n, 2, 4, 10**25)
        den[(0,) * n] = Fraction(1)
        for v, root in ((0, 3), (0, 3), (2, -5 - k)):
            den = _times(den, _linear(n, v, root))
        functions.append((random_polynomial(rng, n, 5, 12, 10**20), den))
    functions.append((random_polynomial(rng, n, 3, 4, 10), {(0,) * n: Fraction(1)}))
    stats = _reconstructed(functions, n, 4)
    assert len(stats.evaluations) >= 3 and stats.known_support_functions == 0
    assert len(set(drawn)) == 1 and drawn[0] == stats.primes[0]
    assert stats.evaluations[1] < stats.evaluations[0]
