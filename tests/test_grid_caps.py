"""The dense grid with per-variable degree caps: its lower set keeps only the
nodes j with j_v <= cap_v, and the results stay those of the uncapped grid
(and of the functions themselves, checked with python-flint) as long as the
caps bound every function's degrees."""

from __future__ import annotations

import math
import random
from fractions import Fraction

import flint
import numpy as np
import pytest

import tarnwick
from tarnwick_reconstruct.dense_grid import _choices, _grid_points


def _polynomial(rng, degrees, terms, size=10**4):
    """Random monomials with exponent e_v <= degrees[v] (each bound reached by
    one of them), random rational coefficients."""
    n = len(degrees)
    monomials = {}
    for v, d in enumerate(degrees):   # the bound of each variable reached
        e = [rng.randint(0, b) for b in degrees]
        e[v] = d
        monomials[tuple(e)] = None
    monomials[(0,) * n] = None
    while len(monomials) < min(terms, math.prod(d + 1 for d in degrees)):
        monomials[tuple(rng.randint(0, b) for b in degrees)] = None
    return {e: Fraction(rng.randint(1, size) * rng.choice([-1, 1]), rng.randint(1, size)) for e in monomials}


def _residue(x: Fraction, p: int) -> int:
    return x.numerator * pow(x.denominator, -1, p) % p


def _box(functions):
    """Values modulo p of (num, den) dicts at points, with Python integers."""
    def f(points, p):
        out = np.zeros((len(points), len(functions)), dtype=np.uint64)
        cache = [[{e: _residue(c, p) for e, c in part.items()} for part in fn] for fn in functions]
        for i, x in enumerate(points.tolist()):
            for j, (num, den) in enumerate(cache):
                def at(poly):
                    total = 0
                    for e, c in poly.items():
                        term = c
                        for xv, ev in zip(x, e):
                            term = term * pow(xv, ev, p) % p
                        total += term
                    return total % p
                out[i, j] = at(num) * pow(at(den), -1, p) % p
        return out
    return f


def _probed(functions, p, ch, caps=None, check=2):
    box = _box(functions)
    g = tarnwick._GridReconstruction(p, len(functions), ch.shift, ch.grid, ch.ts)
    assert not g.probe(box(ch.line(0, len(ch.ts)), p), check).any()
    g.plan(caps)
    return g, box


def _run(functions, p, ch, caps=None):
    """The grid over `functions` at choices `ch`: (results, evaluations at the
    levels, as _grid_points counts them, level states)."""
    g, box = _probed(functions, p, ch, caps)
    evaluations, states = 0, []
    for level in range(1, g.levels):
        points = g.level_points(level)
        evaluations += len(points)
        assert not g.add_level(level, box(points, p)).any()
        states.append(g.level_state(level))
    assert evaluations == _grid_points(len(ch.shift), g.degrees, None if caps is None else [0, *caps])
    return g.results(), evaluations, states


def _agrees(results, functions, n, p):
    """Each result num/den times the true den/num agree as polynomials mod p (python-flint)."""
    ctx = flint.nmod_mpoly_ctx.get(("x", n), modulus=p)
    exps, coeffs, offsets = results

    def poly(a, b):
        return ctx.from_dict({tuple(int(v) for v in exps[i]): int(coeffs[i]) for i in range(a, b)})
    for c, (num, den) in enumerate(functions):
        got_num = poly(offsets[2 * c], offsets[2 * c + 1])
        got_den = poly(offsets[2 * c + 1], offsets[2 * c + 2])
        true_num = ctx.from_dict({e: _residue(k, p) for e, k in num.items()})
        true_den = ctx.from_dict({e: _residue(k, p) for e, k in den.items()})
        if got_num * true_den != true_num * got_den or got_den == 0:
            return False
    return True


# variables, per-variable degrees of the numerators and of the denominators, caps
# (None: each variable's highest degree over all functions)
CAPPED = [
    (2, (5, 2), (3, 1), None),
    (2, (4, 0), (2, 0), [0]),               # no x2 at all: one node per level 0, the others empty
    (3, (4, 3, 1), (2, 1, 2), None),
    (3, (4, 3, 1), (2, 1, 2), [5, 9]),      # looser than needed: the same results
    (3, (6, 0, 0), (3, 0, 0), [0, 0]),      # a function of x1 alone: only node 0
    (4, (3, 2, 0, 1), (1, 1, 0, 2), None),  # a cap 0 among others
    (4, (1, 3, 2, 2), (2, 0, 1, 1), None),
]


@pytest.mark.parametrize("n,num_degrees,den_degrees,caps", CAPPED)
def test_capped_grid_gives_the_uncapped_results_from_fewer_points(n, num_degrees, den_degrees, caps):
    rng = random.Random(hash((n, num_degrees, den_degrees)) & 0xFFFF)
    dens = [_polynomial(rng, den_degrees, 5), _polynomial(rng, den_degrees, 4)]
    functions = [(_polynomial(rng, num_degrees, 8), dens[i % 2]) for i in range(4)]   # two pairs share a denominator
    functions.append((_polynomial(rng, [max(0, d - 1) for d in num_degrees], 5), {(0,) * n: Fraction(1)}))
    if caps is None:
        caps = [max(num_degrees[v], den_degrees[v]) for v in range(1, n)]
    p = tarnwick.WORD_PRIMES[1]
    ch = _choices(11, 0, 0, n, p, 16, 2)
    whole, all_points, _ = _run(functions, p, ch)
    capped, points, _ = _run(functions, p, ch, caps)
    assert all((a == b).all() for a, b in zip(capped, whole))
    assert _agrees(capped, functions, n, p)
    depth = max(sum(num_degrees), sum(den_degrees))
    assert points <= all_points and (points < all_points or min(caps, default=depth) >= depth)


def test_a_cap_below_a_functions_degree_is_the_callers_to_avoid():
    # x2^3 over a cap of 2: the grid cannot see the term; the result is some
    # other function (wrong, unreported), as the caps' contract says
    functions = [({(0, 0): Fraction(1), (1, 3): Fraction(2), (2, 0): Fraction(5)}, {(0, 0): Fraction(1), (1, 0): Fraction(3)})]
    p = tarnwick.WORD_PRIMES[1]
    ch = _choices(3, 0, 0, 2, p, 16, 2)
    good, _, _ = _run(functions, p, ch, [3])
    bad, _, _ = _run(functions, p, ch, [2])
    assert _agrees(good, functions, 2, p) and not _agrees(bad, functions, 2, p)


def test_capped_levels_restore_and_caps_are_checked():
    """level_state / restore_level on a capped grid: the same results; states of
    a grid with other caps are refused; caps of the wrong length or negative
    are refused, naming the value."""
    rng = random.Random(31)
    degrees = (3, 4, 1)
    den = _polynomial(rng, (1, 2, 1), 4)
    functions = [(_polynomial(rng, degrees, 9), den), (_polynomial(rng, degrees, 7), den),
                 (_polynomial(rng, (2, 1, 1), 5), _polynomial(rng, (2, 1, 0), 4))]
    p = tarnwick.WORD_PRIMES[2]
    ch = _choices(5, 0, 0, 3, p, 16, 2)
    caps = [4, 1]
    want, _, states = _run(functions, p, ch, caps)
    again, _ = _probed(functions, p, ch, caps)
    assert again.caps == caps
    uncapped, _ = _probed(functions, p, ch)
    assert uncapped.caps == [uncapped.levels - 1] * 2
    with pytest.raises(ValueError, match="does not belong"):
        uncapped.restore_level(1, states[0])
    other, _ = _probed(functions, p, ch, [1, 4])   # as many points at level 1, other caps
    assert len(other.level_points(1)) == len(again.level_points(1))
    with pytest.raises(ValueError, match="does not belong"):
        other.restore_level(1, states[0])
    for level, state in enumerate(states, 1):
        again.restore_level(level, state)
    assert all((a == b).all() for a, b in zip(again.results(), want))
    g = tarnwick._GridReconstruction(p, len(functions), ch.shift, ch.grid, ch.ts)
    assert not g.probe(_box(functions)(ch.line(0, len(ch.ts)), p), 2).any()
    with pytest.raises(ValueError, match=r"3 degree caps given, one per variable after the first expected: 2"):
        g.plan([1, 2, 3])
    with pytest.raises(ValueError, match=r"variable 3 \(caps\[1\]\) is -1"):
        g.plan([2, -1])
    g.plan([2, 1])   # a refused plan leaves the grid to be planned again
    assert g.caps == [2, 1]


def test_images_mod_passes_the_caps_to_the_grid():
    """_images_mod(caps=...) (one bound per variable; x1's is the line's own
    and not used): the same images from fewer evaluations, the empty levels
    past the caps included; a bound per variable or none."""
    from tarnwick_reconstruct.dense_grid import _images_mod
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_reconstruct.stats import ReconstructionStats
    from tarnwick_workers import InlineWorkers

    rng = random.Random(41)
    den = _polynomial(rng, (2, 1, 0), 4)
    functions = [(_polynomial(rng, (4, 2, 1), 8), den), (_polynomial(rng, (3, 1, 1), 6), den),
                 (_polynomial(rng, (2, 2, 0), 6), _polynomial(rng, (1, 1, 1), 4))]
    p = tarnwick.WORD_PRIMES[0]
    ch = _choices(9, 0, 0, 3, p, 16, 2)
    got, asked = [], []
    for caps in (None, [4, 2, 1]):
        stats = ReconstructionStats()
        stats.evaluations.append(0)   # the prime's count, as the engine starts it
        ev = Evaluations(_box(functions), 3, stats, InlineWorkers())
        images = _images_mod(ev, 3, ch, None, 2, 16, stats, caps=caps)
        got.append({c: (im.num_exps.tolist(), im.num_coeffs.tolist(), im.den_exps.tolist(), im.den_coeffs.tolist())
                    for c, im in images.items()})
        asked.append(stats.evaluations[0])
    assert got[0] == got[1] and asked[1] < asked[0]
    with pytest.raises(ValueError, match="caps: 2 degree bounds for 3 variables"):
        _images_mod(Evaluations(_box(functions), 3, ReconstructionStats(), InlineWorkers()), 3, ch, None, 2, 16,
                    ReconstructionStats(), caps=[1, 1])


def test_a_capped_grid_resumes_from_its_checkpoint_and_only_with_its_caps(tmp_path):
    """Level states stored by a capped run are restored by a run with the same
    caps (nothing of the levels evaluated again, the same images) and not by a
    run with other caps, whose grid they do not fit (its checkpoint key differs)."""
    from tarnwick_reconstruct.dense_grid import _images_mod
    from tarnwick_reconstruct.evaluations import Evaluations
    from tarnwick_reconstruct.stats import ReconstructionStats
    from tarnwick_workers import Checkpoint, InlineWorkers

    rng = random.Random(43)
    functions = [(_polynomial(rng, (3, 3, 1), 8), _polynomial(rng, (2, 1, 1), 4)),
                 (_polynomial(rng, (2, 2, 1), 6), {(0, 0, 0): Fraction(1)})]
    p = tarnwick.WORD_PRIMES[0]
    ch = _choices(9, 0, 0, 3, p, 16, 2)
    path = tmp_path / "caps.checkpoint"

    def run(caps):
        stats = ReconstructionStats()
        stats.evaluations.append(0)
        with Checkpoint(path, {"test": "caps"}) as cp:
            ev = Evaluations(_box(functions), 3, stats, InlineWorkers(), checkpoint=cp)
            images = _images_mod(ev, 3, ch, None, 2, 16, stats, caps=caps)
        return {c: (im.num_exps.tolist(), im.num_coeffs.tolist(), im.den_exps.tolist(), im.den_coeffs.tolist())
                for c, im in images.items()}, stats
    want, first = run([3, 3, 1])
    got, again = run([3, 3, 1])
    assert got == want and again.restored > 0 and again.computed == 0
    other, third = run([3, 4, 2])   # looser caps: other nodes, the same functions
    assert other == want and third.restored == 0 and third.computed > 0
