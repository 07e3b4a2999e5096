"""Sparse interpolation over one prime along homogenised lines.

Points are x = s + t (1, w_1, ..., w_r), r = n - 1, as on the dense grid.
Along each line, with the total degrees (dn, dd) of a function known from
the probe line, dn + dd + 1 values fix
    f = (A_0(w) + A_1(w) t + ...) / (1 + B_1(w) t + ...),
whose coefficients A_k, B_k are polynomials in w of degree at most k: the
homogeneous degree-k parts of N(s + y) and D(s + y), divided by D(s) and
taken at y = (1, w). Each of them is interpolated by Zippel's method, one
variable at a time: the terms in w_1 .. w_{v-1} known at the anchor
w_{v..r} = c, the next variable's values b_0 = c_v, b_1, ... are taken in
turn; at each the coefficients of the known terms come from one transposed
Vandermonde solve over the points (alpha_1^i, ..., alpha_{v-1}^i, b_j,
c_{v+1}, ...), i < terms, and Newton's formula in w_v stops once `check`
further values agree (or the degree bound is reached). Every coefficient of
every function is interpolated from the same points, so a point costs one
line however many functions read it; the number of lines at each step is
what the function with the most terms needs.

The cost follows the terms of the shifted coefficients (the monomials below
the terms of N and D), not the dense count of monomials of the total degree:
in four or more variables of unequal degrees that is far fewer points.
"""

from __future__ import annotations

import math
import random
from typing import Callable

import numpy as np

import tarnwick
from tarnwick_reconstruct.dense_grid import DenseGrid, _choices, _Choices, _probe_hint, _whole_batches
from tarnwick_reconstruct.errors import ReconstructionError, _show
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.interpolation import _Image, _Unlucky
from tarnwick_reconstruct.stats import ReconstructionStats


class _Poly:
    """One coefficient A_k or B_k of one function, as Zippel builds it."""

    __slots__ = ("component", "slot", "bound", "support", "coeffs")

    def __init__(self, component: int, slot: int, bound: int):
        self.component, self.slot, self.bound = component, slot, bound
        self.support: list[tuple[int, ...]] = [()]
        self.coeffs: list[int] = [0]


def _newton_to_monomial(dd: list[int], xs: list[int], p: int) -> list[int]:
    """Coefficients in ascending powers of sum_j dd[j] prod_{i<j} (z - xs[i])."""
    out = [0] * len(dd)
    for j in range(len(dd) - 1, -1, -1):
        # out = out * (z - xs[j]) + dd[j]
        shifted = [0] + out[:-1]
        out = [(shifted[m] - xs[j] * out[m]) % p for m in range(len(out))]
        out[0] = (out[0] + dd[j]) % p
    return out


def _line_points(ch: _Choices, ws: list[list[int]], count: int) -> np.ndarray:
    """count points s + t_j (1, w) of each line, line-major, shape (lines * count, n)."""
    p, s, ts = ch.prime, ch.shift, ch.ts[:count]
    n = len(s)
    out = np.empty((len(ws) * count, n), dtype=np.uint64)
    rows = []
    for w in ws:
        direction = [1] + list(w)
        for t in ts:
            rows.append([(s[v] + t * direction[v]) % p for v in range(n)])
    out[:] = np.array(rows, dtype=np.uint64).reshape(out.shape)
    return out


def _unshift(terms: dict[tuple[int, ...], int], shift: list[int], p: int) -> dict[tuple[int, ...], int]:
    """M(x - s) from the terms of M(y), one variable at a time."""
    for v, sv in enumerate(shift):
        out: dict[tuple[int, ...], int] = {}
        neg = (-sv) % p
        for e, c in terms.items():
            a = e[v]
            power = 1
            for b in range(a, -1, -1):   # x^b (-s)^(a-b) C(a, b)
                key = e[:v] + (b,) + e[v + 1:]
                out[key] = (out.get(key, 0) + c * math.comb(a, b) * power) % p
                power = power * neg % p
        terms = {e: c for e, c in out.items() if c}
    return terms


def _order(e: tuple[int, ...]):
    return (sum(e), tuple(-x for x in e))


class SparseGrid:
    """Zippel's sparse interpolation along homogenised lines as a
    PrimeInterpolation, with the arguments of DenseGrid (whose probe line
    and first points it shares; with one variable it is the dense grid)."""

    def __init__(self, n: int, seed: int, primes: list[int], max_degree: int, check: int,
                 stats: ReconstructionStats):
        self.n, self.seed, self.primes, self.max_degree, self.check = n, seed, primes, max_degree, check
        self.stats = stats
        self.dense = DenseGrid(n, seed, primes, max_degree, check, stats)
        self.unshifted: list[int] | None = None   # variables the last prime left unshifted

    def first_points(self, k: int, hint: int, batch: int) -> np.ndarray:
        return self.dense.first_points(k, hint, batch)

    def images(self, ev: Evaluations, k: int, attempt: int, todo: list[int] | None,
               earlier: dict[int, list[_Image]],
               ahead: Callable[[int], None] | None) -> dict[int, _Image]:
        if self.n < 2:
            return self.dense.images(ev, k, attempt, todo, earlier, ahead)
        ch = self.dense.choices(k, attempt, self.max_degree)   # the whole line: its probe does not grow
        hint = _probe_hint(earlier, todo, self.check) if todo else 0
        chosen: list[int] = []
        out = _sparse_images(ev, self.n, ch, todo, self.check, self.max_degree, self.stats, hint,
                             random.Random(f"tarnwick sparse {self.seed} {k} {attempt}"), ahead,
                             self.unshifted, chosen)
        self.unshifted = chosen
        return out


def _probe(ev: Evaluations, ch: _Choices, todo: list[int] | None, check: int, max_degree: int,
           probe_hint: int) -> tuple[list[int], np.ndarray, np.ndarray] | None:
    """The probe line at node 0 of the dense grid: (todo, degrees (C, 2), its
    values); None when some denominator vanishes at the shift."""
    prime, ts = ch.prime, ch.ts
    sel = None if todo is None else np.asarray(todo, dtype=np.intp)

    def values(req):
        v, status = req.result()
        if np.any(status != 0):
            raise _Unlucky()
        return np.ascontiguousarray(v if sel is None else v[:, sel])

    have, collected, g = 0, [], None
    want = _whole_batches(max(2 * check + 4, probe_hint), ev.batch, len(ts))
    while True:
        collected.append(values(ev.request(ch.line(have, want), prime)))
        have = want
        if g is None:
            if todo is None:
                todo = list(range(ev.components or 0))
                sel = np.asarray(todo, dtype=np.intp)
                collected = [np.ascontiguousarray(c[:, sel]) for c in collected]
            g = tarnwick._GridReconstruction(prime, len(todo), ch.shift, ch.grid, ts)
        status = g.probe(np.concatenate(collected), check)
        if np.any(status == 2):
            return None
        if not np.any(status == 1):
            break
        if have == len(ts):
            left = [todo[i] for i in np.nonzero(status == 1)[0]]
            reason = (f"no rational function of total degree up to {max_degree} fits them (raise max_degree, "
                      f"or the black box is not a rational function)")
            raise ReconstructionError(f"components {_show(left)} are not done: {reason}", left, reason)
        want = _whole_batches(max(have + 4, have * 3 // 2), ev.batch, len(ts))
    g.fix_degrees()   # the levels' plan is the dense grid's, which may not fit in memory
    return todo, np.asarray(g.degrees), np.concatenate(collected)


def _sparse_images(ev: Evaluations, n: int, ch: _Choices, todo: list[int] | None, check: int, max_degree: int,
                   stats: ReconstructionStats, probe_hint: int, rng: random.Random,
                   ahead: Callable[[int], None] | None, unshifted: list[int] | None,
                   chosen_unshifted: list[int]) -> dict[int, _Image]:
    """Every component in `todo` (None: all) modulo ch.prime; `unshifted`:
    the variables an earlier prime could leave unshifted (None: to be found),
    and those this prime left are put in `chosen_unshifted`."""
    p = ch.prime
    r = n - 1
    probed = _probe(ev, ch, todo, check, max_degree, probe_hint)
    if probed is None:
        raise _Unlucky()
    todo, degrees, probe_values = probed
    # The shift makes D(s) the constant term on every line, but it also fills
    # in every monomial below a term of N and D in the shifted variables:
    # each variable whose shift is not needed for D(s) != 0 is set to 0.
    keep = [v for v in range(n) if v not in unshifted] if unshifted is not None else list(range(n))
    if unshifted is not None:
        trial = _Choices(p, [0 if v in unshifted else x for v, x in enumerate(ch.shift)], ch.grid, ch.ts)
        got = _probe(ev, trial, todo, check, max_degree, 2 * int(degrees.max(initial=0)) + 1 + check)
        if got is not None and np.array_equal(got[1], degrees):
            ch, probe_values = trial, got[2]
        else:
            keep = list(range(n))
    if unshifted is None or keep == list(range(n)):
        for v in range(n):
            trial = _Choices(p, [0 if u == v or u not in keep else x for u, x in enumerate(ch.shift)], ch.grid, ch.ts)
            got = _probe(ev, trial, todo, check, max_degree, 2 * int(degrees.max(initial=0)) + 1 + check)
            if got is not None and np.array_equal(got[1], degrees):
                keep.remove(v)
                ch, probe_values = trial, got[2]
    chosen_unshifted[:] = [v for v in range(n) if v not in keep]
    sel = np.asarray(todo, dtype=np.intp)
    C = len(todo)
    dn = [int(d) for d in degrees[:, 0]]
    dd = [int(d) for d in degrees[:, 1]]
    L = max([max(a, -1) + 1 + b for a, b in zip(dn, dd)] + [1])
    slots = L
    anchor = [ch.grid[v][0] for v in range(r)]   # the probe line's direction is (1, anchor)
    alphas = [rng.randrange(2, p) for _ in range(r)]
    polys: list[_Poly] = []
    for c in range(C):
        if dn[c] < 0:
            continue
        polys += [_Poly(c, kk, kk) for kk in range(dn[c] + 1)]
        polys += [_Poly(c, dn[c] + kk, kk) for kk in range(1, dd[c] + 1)]

    def fit(ws: list[list[int]], values: np.ndarray | None = None) -> np.ndarray:
        """(lines, C * slots) coefficients along the lines through the ws."""
        if values is None:
            v, status = ev.request(_line_points(ch, ws, L), p).result()
            if np.any(status != 0):
                raise _Unlucky()
            values = np.ascontiguousarray(v[:, sel])
        coeffs, status = tarnwick._fit_lines(p, ch.ts[:L], values, len(ws), dn, dd, slots)
        if np.any(status != 0):
            raise _Unlucky()
        return coeffs.reshape(len(ws), C * slots)

    ev.set_state(stage="levels")
    at_anchor = fit([anchor], np.ascontiguousarray(probe_values[:L]))
    for P in polys:
        P.coeffs = [int(at_anchor[0, P.component * slots + P.slot])]
        if P.coeffs[0] == 0:
            P.support, P.coeffs = [], []
    for v in range(r):
        newton_nodes = [anchor[v]]
        values_at = {id(P): [[c] for c in P.coeffs] for P in polys}   # divided differences per term
        zeros = {id(P): 0 for P in polys}
        active = [P for P in polys if P.support and P.bound - min(sum(e) for e in P.support) >= 1]
        used = set()
        while active:
            b = rng.randrange(p)
            while b in newton_nodes or b in used:
                b = rng.randrange(p)
            used.add(b)
            tmax = max(len(P.support) for P in active)
            ws = []
            for i in range(tmax):
                ws.append([pow(alphas[u], i, p) for u in range(v)] + [b] + anchor[v + 1:])
            got = fit(ws)
            still = []
            for P in active:
                T = len(P.support)
                nodes = [math.prod(pow(alphas[u], e[u], p) for u in range(v)) % p for e in P.support]
                rhs = np.ascontiguousarray(got[:T, P.component * slots + P.slot].reshape(T, 1))
                sol, ok = tarnwick._solve_transposed_vandermonde(p, nodes, rhs)
                if not ok:
                    raise _Unlucky()
                top_zero = True
                xs = newton_nodes
                for t, dds in enumerate(values_at[id(P)]):
                    # the next divided difference of this term's coefficient at b
                    val = int(sol[t, 0])
                    for m, dm in enumerate(dds):
                        val = (val - dm) * pow(b - xs[m], -1, p) % p
                    dds.append(val)
                    top_zero = top_zero and val == 0
                zeros[id(P)] = zeros[id(P)] + 1 if top_zero else 0
                nodes_now = len(values_at[id(P)][0])
                if zeros[id(P)] >= check or nodes_now > P.bound - min(sum(e) for e in P.support):
                    _finish(P, values_at[id(P)], xs + [b], p, zeros[id(P)])
                else:
                    still.append(P)
            newton_nodes.append(b)
            # Polys finished here used fewer nodes: their Newton nodes are a prefix.
            active = still
        for P in polys:
            if P.support and len(P.support[0]) == v:   # nothing done in this variable: degree 0 in w_v
                P.support = [e + (0,) for e in P.support]
    images = _assemble(polys, C, dn, dd, slots, ch.shift, p, n)
    if ahead is not None:
        ahead(2 * max(max(dn + [0]), max(dd + [0])) + 1 + check)
    stats.max_num_degree = max(stats.max_num_degree, max(dn + [-1]))
    stats.max_den_degree = max(stats.max_den_degree, max(dd + [0]))
    for a, bb in zip(dn, dd):
        bound = (math.comb(a + n, n) if a >= 0 else 0) + math.comb(bb + n, n) - 1
        stats.dense_bound = max(stats.dense_bound, bound)
    return {todo[c]: im for c, im in images.items()}


def _finish(P: _Poly, dds: list[list[int]], xs: list[int], p: int, trailing: int) -> None:
    """P's terms after its last variable: Newton in that variable to powers."""
    support, coeffs = [], []
    for e, d in zip(P.support, dds):
        d = d[:len(d) - trailing] if trailing else d
        mono = _newton_to_monomial(d, xs[:len(d)], p)
        for power, c in enumerate(mono):
            if c:
                support.append(e + (power,))
                coeffs.append(c)
    P.support, P.coeffs = support, coeffs


def _assemble(polys: list[_Poly], C: int, dn: list[int], dd: list[int], slots: int, shift: list[int],
              p: int, n: int) -> dict[int, _Image]:
    num: list[dict[tuple[int, ...], int]] = [{} for _ in range(C)]
    den: list[dict[tuple[int, ...], int]] = [{(0,) * n: 1} for _ in range(C)]
    for P in polys:
        k = P.bound
        target = num[P.component] if P.slot <= dn[P.component] else den[P.component]
        for e, c in zip(P.support, P.coeffs):
            if sum(e) > k:
                raise _Unlucky()
            target[(k - sum(e),) + e] = c
    out = {}
    for c in range(C):
        N = _unshift(num[c], shift, p)
        D = _unshift(den[c], shift, p)
        if not D:
            raise _Unlucky()
        first = min(D, key=_order)
        inv = pow(D[first], -1, p)
        parts = []
        for terms in (N, D):
            keys = sorted(terms, key=_order)
            exps = np.array(keys, dtype=np.int32).reshape(len(keys), n)
            vals = np.array([terms[e] * inv % p for e in keys], dtype=np.uint64)
            parts += [exps, vals]
        out[c] = _Image(p, parts[0], parts[1], parts[2], parts[3])
    return out
