"""Sectors of a numeric family: Symanzik polynomials, zero (scaleless)
sectors, and symmetries that map one sector's propagators onto another's.

A sector is the set of propagators with positive exponent, here a bitmask
(bit a for propagator a). Everything is exact (Fractions): the family's
masses and products at its numeric point.

- U and F of a sector from sum_a x_a D_a = l^T A l + 2 B.l + C (Minkowski,
  D = q^2 - m^2): U = det A, F = B^T adj(A) B - det(A) C, so that the
  massless box has F = -s x1 x3 - t x2 x4 and a massive line adds U m^2 x.
- A sector is zero when sum_i k_i x_i dG/dx_i = G, G = U + F, has a solution k
  independent of x: for every monomial x^e of G, k . e = 1 (Lee's criterion).
- Symmetries: linear changes of the loop momenta (unimodular, with shifts by
  external momenta) with a permutation of the external momenta p_1 .. p_E, p_E+1 = -(p_1 + ... + p_E)
  (and an overall sign) that keeps every p_i.p_j, under which every
  propagator of a sector becomes a propagator of the family with the same
  mass. Sectors are grouped into classes; the unique sector of a class is
  the least complex in the family's order (the one the reduction keeps: of
  equal size, the one with the smaller bitmask, made of earlier propagators).
"""

from __future__ import annotations

import itertools
import math
from dataclasses import dataclass, field
from fractions import Fraction
from typing import Iterable, Sequence

import numpy as np

import tarnwick

Poly = dict  # exponent tuple -> Fraction

# Changes of momenta tried at most (each costs a few hundred bytes while matched).
MAX_MAPS = 4_000_000


# Polynomials with Fraction coefficients, or with integer coefficients
# modulo `p` when p is given.

def _mul(a: Poly, b: Poly, p: int = 0) -> Poly:
    out: Poly = {}
    for ea, ca in a.items():
        for eb, cb in b.items():
            e = tuple(x + y for x, y in zip(ea, eb))
            out[e] = out.get(e, 0) + ca * cb
    return {e: c % p if p else c for e, c in out.items() if (c % p if p else c)}


def _add(a: Poly, b: Poly, scale=1, p: int = 0) -> Poly:
    out = dict(a)
    for e, c in b.items():
        out[e] = out.get(e, 0) + scale * c
    return {e: c % p if p else c for e, c in out.items() if (c % p if p else c)}


def _det(m: list[list[Poly]], k: int, p: int = 0) -> Poly:
    if len(m) == 0:
        return {(0,) * k: 1 if p else Fraction(1)}
    if len(m) == 1:
        return m[0][0]
    total: Poly = {}
    for j in range(len(m)):
        minor = [row[:j] + row[j + 1:] for row in m[1:]]
        total = _add(total, _mul(m[0][j], _det(minor, k, p), p), -1 if j % 2 else 1, p)
    return total


def symanzik(family, sector: int, p: int = 0) -> tuple[Poly, Poly]:
    """(U, F) of a sector of a numeric family, as polynomials in the Feynman
    parameters of the sector's propagators (in propagator order): exact, or
    with coefficients modulo the prime p when given (the family's numbers
    reduced modulo p)."""
    L, E = family.loops, family.externals
    props = [a for a in range(family.size) if sector >> a & 1]
    k = len(props)

    def num(x):
        x = Fraction(x)
        return x.numerator * pow(x.denominator, -1, p) % p if p else x
    G = [[num(x) for x in row] for row in family.products] if E else []

    def x(i: int, c) -> Poly:
        e = [0] * k
        e[i] = 1
        c = c % p if p else Fraction(c)
        return {tuple(e): c} if c else {}

    A = [[{} for _ in range(L)] for _ in range(L)]
    B = [[{} for _ in range(E)] for _ in range(L)]   # B_i as a vector over the external momenta
    C: Poly = {}
    for i, a in enumerate(props):
        q = family.propagators[a]
        ql, qp = q[:L], q[L:]
        for r in range(L):
            for s in range(L):
                A[r][s] = _add(A[r][s], x(i, ql[r] * ql[s]), 1, p)
            for j in range(E):
                B[r][j] = _add(B[r][j], x(i, ql[r] * qp[j]), 1, p)
        pp = sum(qp[u] * qp[v] * G[u][v] for u in range(E) for v in range(E)) if E else 0
        C = _add(C, x(i, pp - num(family.masses[a])), 1, p)
    U = _det(A, k, p)
    adj = [[_det([row[:s] + row[s + 1:] for t, row in enumerate(A) if t != r], k, p) for s in range(L)]
           for r in range(L)]
    BB = [[{} for _ in range(L)] for _ in range(L)]  # B_r . B_s
    for r in range(L):
        for s in range(L):
            for u in range(E):
                for v in range(E):
                    if G[u][v]:
                        BB[r][s] = _add(BB[r][s], _mul(B[r][u], B[s][v], p), G[u][v], p)
    F = _mul(U, C, p)
    for r in range(L):
        for s in range(L):
            cof = _mul(adj[r][s], {(0,) * k: (-1 if (r + s) % 2 else 1) % p if p else Fraction(-1 if (r + s) % 2 else 1)}, p)
            F = _add(F, _mul(cof, BB[s][r], p), -1, p)
    return U, {e: (-c) % p if p else -c for e, c in F.items()}


def _row_reduce(rows: list[list[Fraction]], columns: int) -> list[list[Fraction]]:
    """Gauss-Jordan elimination in place over the first `columns` columns
    (the rest ride along): pivot rows first, each with a leading 1."""
    r = 0
    for c in range(columns):
        piv = next((i for i in range(r, len(rows)) if rows[i][c] != 0), None)
        if piv is None:
            continue
        rows[r], rows[piv] = rows[piv], rows[r]
        inv = 1 / rows[r][c]
        rows[r] = [v * inv for v in rows[r]]
        for i in range(len(rows)):
            if i != r and rows[i][c] != 0:
                f = rows[i][c]
                rows[i] = [v - f * w for v, w in zip(rows[i], rows[r])]
        r += 1
    return rows


def _solvable(rows: list[list[int]]) -> bool:
    """Whether the integer system rows[i][:-1] . k = rows[i][-1] has a
    rational solution: fraction-free forward elimination, exact."""
    import math

    rows = [list(r) for r in set(map(tuple, rows))]
    columns = len(rows[0]) - 1 if rows else 0
    r = 0
    for c in range(columns):
        piv = next((i for i in range(r, len(rows)) if rows[i][c]), None)
        if piv is None:
            continue
        rows[r], rows[piv] = rows[piv], rows[r]
        top = rows[r]
        for i in range(r + 1, len(rows)):
            f = rows[i][c]
            if f:
                row = [top[c] * v - f * w for v, w in zip(rows[i], top)]
                g = math.gcd(*row)
                rows[i] = [v // g for v in row] if g > 1 else row
        r += 1
    return all(row[-1] == 0 for row in rows[r:])


def is_zero_sector(family, sector: int, p: int = 0) -> bool:
    """Lee's criterion on G = U + F: the sector's integrals are scaleless.
    With a prime p, U and F are taken modulo p (their terms are those of
    the exact ones unless p divides a coefficient)."""
    U, F = symanzik(family, sector, p)
    if not U:
        return True
    G = _add(U, F, 1, p)
    # Is k . e = 1 solvable for every monomial e?
    return _solvable([list(e) + [1] for e in G])


def _external_maps(family) -> list[np.ndarray]:
    """E x E integer matrices S (p_k -> sum_j S[k][j] p_j) from permutations of
    p_1 .. p_E+1 and an overall sign that keep every product p_i.p_j."""
    E = family.externals
    if E == 0:
        return [np.zeros((0, 0), dtype=np.int64)]
    F = [[Fraction(x) for x in row] for row in family.products]
    # exact integers: the products over their common denominator
    scale = math.lcm(*(x.denominator for row in F for x in row))
    G = np.asarray([[int(x * scale) for x in row] for row in F], dtype=object)
    vecs = [np.eye(E, dtype=np.int64)[k] for k in range(E)] + [-np.ones(E, dtype=np.int64)]
    out = []
    for perm in itertools.permutations(range(E + 1)):
        for sign in (1, -1):
            S = np.asarray([sign * vecs[perm[k]] for k in range(E)], dtype=np.int64)
            if np.array_equal(S.astype(object) @ G @ S.T.astype(object), G):   # S G S^T = G
                if not any(np.array_equal(S, T) for T in out):
                    out.append(S)
    return out


def _determinants(mats: np.ndarray) -> np.ndarray:
    """Exact determinants of a stack of small integer matrices (k, L, L), by
    the Leibniz sum (no floating point, and no BLAS threads woken up)."""
    L = mats.shape[1]
    out = np.zeros(len(mats), dtype=np.int64)
    for perm in itertools.permutations(range(L)):
        inversions = sum(1 for i in range(L) for j in range(i + 1, L) if perm[i] > perm[j])
        term = np.ones(len(mats), dtype=np.int64)
        for i in range(L):
            term *= mats[:, i, perm[i]]
        out += -term if inversions % 2 else term
    return out


def momentum_parts(family) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The changes of momenta considered, q' = q T with T = [[A, B], [0, X]]
    on coefficient rows over (loop momenta, external momenta): the loop
    matrices A (entries -1, 0, 1, determinant +-1), the shifts B of the loop
    momenta by external ones (entries -1, 0, 1) and the maps X of the
    external momenta that keep every scalar product. Every combination is one
    map, ordered (X, A, B) with B fastest."""
    L, E = family.loops, family.externals
    loops = np.asarray(list(itertools.product((-1, 0, 1), repeat=L * L)), dtype=np.int64).reshape(-1, L, L)
    loops = loops[np.abs(_determinants(loops)) == 1] if L else loops
    shift_list = list(itertools.product((-1, 0, 1), repeat=L * E))
    shifts = np.asarray(shift_list, dtype=np.int64).reshape(len(shift_list), L, E)
    ext_list = _external_maps(family)
    externals = np.asarray(ext_list, dtype=np.int64).reshape(len(ext_list), E, E)
    nm, ns, ne = len(loops), len(shifts), len(externals)
    if nm * ns * ne > MAX_MAPS:
        raise ValueError(f"the symmetry search would try {nm * ns * ne:,} changes of momenta (more than "
                         f"{MAX_MAPS:,}) for {L} loop{'s' if L != 1 else ''} and {E} external "
                         f"moment{'a' if E != 1 else 'um'}; reduce with symmetries=False")
    return loops, shifts, externals


def momentum_map(parts, index: int) -> np.ndarray:
    """Map number `index` of momentum_parts as its (L+E) x (L+E) matrix T."""
    loops, shifts, externals = parts
    L, E = loops.shape[1], externals.shape[1]
    x, rest = divmod(index, len(loops) * len(shifts))
    m, b = divmod(rest, len(shifts))
    T = np.zeros((L + E, L + E), dtype=np.int64)
    T[:L, :L], T[:L, L:], T[L:, L:] = loops[m], shifts[b], externals[x]
    return T


class _LazyMaps:
    """T[i]: the matrix of the i-th kept map, built when asked for."""

    def __init__(self, parts, index: np.ndarray):
        self.parts, self.index = parts, index

    def __getitem__(self, i) -> np.ndarray:
        return momentum_map(self.parts, int(self.index[int(i)]))


@dataclass
class SectorMaps:
    """zero: the zero sectors; unique: one sector per class; mapped[A] = (R, T,
    image) maps sector A onto the unique sector R (image[a] the propagator that
    propagator a of A becomes); selfmaps[R]: the nontrivial maps of R onto itself."""

    zero: set[int] = field(default_factory=set)
    unique: list[int] = field(default_factory=list)
    mapped: dict[int, tuple[int, np.ndarray, list[int]]] = field(default_factory=dict)
    selfmaps: dict[int, list[tuple[np.ndarray, list[int]]]] = field(default_factory=dict)


def distinct_sorted(x) -> np.ndarray:
    """The distinct values of an integer array, ascending. (np.unique without
    return_index imports numpy.ma on first use, a tenth of a small reduction.)"""
    a = np.sort(np.asarray(x).ravel())
    return a[np.concatenate(([True], a[1:] != a[:-1]))] if len(a) else a


def _sector_key(sector: int, n: int):
    # more propagators first; among equals, the least complex in the family's
    # order of integrals first (the smaller bitmask: earlier propagators), so
    # that the unique sector of a class is the one whose integrals the
    # reduction keeps, and one without the irreducible numerators (listed
    # last) when the class has one
    return (-bin(sector).count("1"), sector)


def _zero_sectors(family, sectors: list[int], p: int = 0) -> set[int]:
    """The zero sectors among `sectors` (most propagators first), by Lee's
    criterion as is_zero_sector, from U and F of the largest sectors only: a
    subsector's U and F are its supersector's at x_a = 0 for the propagators
    it lacks, so their terms are those free of them (and a subsector of a
    zero sector is zero). The test of each sector runs in the core
    (tarnwick._zero_sectors); one past 62-bit integers is decided exactly here."""
    n = family.size
    zero: set[int] = set()
    under: dict[int, list[int]] = {}   # top sector -> the sectors under it, in order
    for s in sectors:
        top = next((t for t in under if (s & t) == s), None)
        if top is None:
            top = s
            under[top] = []
        under[top].append(s)
    for top, members in under.items():
        props = [a for a in range(n) if top >> a & 1]
        U, F = symanzik(family, top, p)

        def exponents(poly: Poly) -> np.ndarray:
            out = np.zeros((len(poly), n), dtype=np.int64)
            for i, e in enumerate(poly):
                out[i, props] = e
            return out
        G = exponents(_add(U, F, 1, p))
        verdict = tarnwick._zero_sectors(np.asarray(members, dtype=np.uint64), exponents(U).reshape(-1, n), G)
        for s, v in zip(members, verdict.tolist()):
            if v == 2:   # entries past 62 bits: unbounded integers
                cols = [a for a in range(n) if s >> a & 1]
                terms = G[~G[:, [a for a in range(n) if not s >> a & 1]].any(axis=1)][:, cols]
                v = _solvable([row + [1] for row in terms.tolist()])
            if v:
                zero.add(s)
    return zero


def find_sectors(family, sectors: Iterable[int], p: int = 0) -> SectorMaps:
    """Zero sectors, classes and maps among `sectors` (bitmasks) of a numeric
    family; with a prime p, zero sectors are found modulo p (see
    is_zero_sector). Sectors are compared by canonical forms of their U and
    F first (Pak's algorithm), and only the maps those allow are realised by
    changes of momenta (tarnwick_family.sector_classes)."""
    from tarnwick_family.sector_classes import classify

    n = family.size
    out = SectorMaps()
    sectors = sorted(set(sectors), key=lambda s: _sector_key(s, n))
    out.zero = _zero_sectors(family, sectors, p)
    live = [s for s in sectors if s not in out.zero]
    if live:
        out.unique, out.mapped, out.selfmaps = classify(family, live, p)
    return out


def find_sectors_by_search(family, sectors: Iterable[int], p: int = 0) -> SectorMaps:
    """find_sectors by trying every change of momenta of momentum_parts
    (coefficients -1, 0, 1; at most MAX_MAPS of them): the exhaustive
    reference."""
    n = family.size
    out = SectorMaps()
    sectors = sorted(set(sectors), key=lambda s: _sector_key(s, n))
    out.zero = _zero_sectors(family, sectors, p)
    live = [s for s in sectors if s not in out.zero]
    if not live:
        return out
    parts = momentum_parts(family)
    codes = image_codes(family, parts)
    # Many changes of momenta move the propagators alike: one of each kind
    # is enough (the relations of any of them hold). The maps go through in
    # blocks of one X each; of each kind the first map is kept.
    if (n + 1) ** n < 2**62:   # in the core: one pass over every change of momenta
        img, map_index = tarnwick._propagator_images(*codes)
    else:
        img, map_index = images_of_every_map(*codes)
    return _classify(live, img, map_index, parts, n, out)


def image_codes(family, parts) -> tuple:
    """What propagator_images works from: (code_a, code_b, code_x, keys,
    owner, same_mass) for the changes of momenta of momentum_parts."""
    n, L, E = family.size, family.loops, family.externals
    # Images of every propagator under every map, q' = q T, matched to +-q_b
    # with the same mass through one integer code per image vector: digits in
    # base 2 * bound + 1, bound the largest possible |entry| of an image, so
    # that different vectors never share a code. The code is linear in the
    # image, so codes = Q (T w) without forming the images.
    Q = np.asarray(family.propagators, dtype=np.int64)
    loops, shifts, externals = parts
    width = L + E
    bound = width * max(1, int(np.abs(Q).max()))   # the entries of T are -1, 0, 1
    weights = ((2 * bound + 1) ** np.arange(width)).astype(np.int64)
    wl, wp = weights[:L], weights[L:]
    Ql, Qp = Q[:, :L], Q[:, L:]
    # The code of q T is linear in T: one part per block of T, summed per map.
    code_a = (loops @ wl) @ Ql.T                                      # (loop matrices, propagators)
    code_b = (shifts @ wp) @ Ql.T
    code_x = (externals @ wp) @ Qp.T + bound * int(weights.sum())
    table = {}
    for b in range(n):
        for sign in (1, -1):
            v = sign * Q[b]
            table.setdefault(int(((v + bound) * weights).sum()), b)
    keys = np.asarray(sorted(table), dtype=np.int64)
    owner = np.asarray([table[k] for k in keys.tolist()], dtype=np.int64)
    # the mass must match too
    masses = [Fraction(m) for m in family.masses]
    same_mass = np.asarray([[masses[a] == masses[b] for b in range(n)] for a in range(n)])
    return code_a, code_b, code_x, keys, owner, same_mass


def images_of_every_map(code_a, code_b, code_x, keys, owner, same_mass, patterned=False):
    """The images of propagator_images by numpy, for families with too many
    propagators for one code per kind (patterned False: every map kept), or
    as a reference (patterned True: one map per kind, as the core)."""
    n = code_a.shape[1]
    radix = (n + 1) ** np.arange(n, dtype=np.int64)
    per_x = len(code_a) * len(code_b)
    kinds: dict[int, int] = {}
    imgs, indices = [], []
    for x in range(len(code_x)):
        codes = (code_a[:, None, :] + code_b[None, :, :] + code_x[x]).reshape(per_x, n)
        pos = np.clip(np.searchsorted(keys, codes), 0, len(keys) - 1)
        img = np.where(keys[pos] == codes, owner[pos], -1)
        ok_mass = same_mass[np.arange(n)[None, :], np.maximum(img, 0)]
        img = np.where((img >= 0) & ok_mass, img, -1)
        if not patterned:
            imgs.append(img)
            indices.append(x * per_x + np.arange(per_x))
            continue
        kind = (img + 1) @ radix
        values, first = np.unique(kind, return_index=True)
        new = [i for i, v in enumerate(values.tolist()) if v not in kinds]
        for i in new:
            kinds[int(values[i])] = x * per_x + int(first[i])
        imgs.append(img[first[new]])
    if patterned:   # in the order of the kinds' codes
        order = sorted(kinds)
        img = np.concatenate(imgs) if imgs else np.zeros((0, n), dtype=np.int64)
        kind_of = np.concatenate([((i + 1) @ radix) for i in imgs]) if imgs else np.zeros(0, dtype=np.int64)
        sort = np.argsort(kind_of, kind="stable")
        img = img[sort]
        map_index = np.asarray([kinds[k] for k in order], dtype=np.int64)
    else:
        img = np.concatenate(imgs)
        map_index = np.concatenate(indices)
    return img, map_index


def _classify(live: list[int], img: np.ndarray, map_index: np.ndarray, parts, n: int, out: SectorMaps) -> SectorMaps:
    """Unique sectors, maps onto earlier ones and self-maps of `live` (in
    order) from the images of the maps kept (tarnwick._classify_sectors)."""
    T = _LazyMaps(parts, map_index)
    target, kind, self_starts, self_kinds = tarnwick._classify_sectors(np.asarray(live, dtype=np.uint64), img)
    rep_of: dict[int, int] = {}
    rows = img.tolist()
    for i, s in enumerate(live):
        if target[i] >= 0:
            # onto a sector seen before: a unique one if there is one, else a
            # mapped one (whose own relations lead on to the unique sector)
            rep_of[s] = rep_of[live[int(target[i])]]
            out.mapped[s] = (rep_of[s], T[kind[i]], list(rows[int(kind[i])]))
            continue
        rep_of[s] = s
        out.unique.append(s)
        selfs = self_kinds[self_starts[i]:self_starts[i + 1]].tolist()
        if selfs:
            out.selfmaps[s] = [(T[k], list(rows[k])) for k in selfs]
    return out


def sector_of(e: Sequence[int]) -> int:
    return sum(1 << a for a, x in enumerate(e) if x > 0)


class KinematicPolynomial:
    """A polynomial with rational coefficients in the family's kinematic
    quantities (symbol q: quantity q of Family.quantities()), for symmetry
    relations of a family with variables: {((q, power), ...): Fraction}."""

    __slots__ = ("terms",)

    def __init__(self, terms: dict):
        self.terms = {k: v for k, v in terms.items() if v}

    @staticmethod
    def symbol(q: int) -> "KinematicPolynomial":
        return KinematicPolynomial({((q, 1),): Fraction(1)})

    @staticmethod
    def of(x) -> "KinematicPolynomial":
        return x if isinstance(x, KinematicPolynomial) else KinematicPolynomial({(): Fraction(x)})

    def __add__(self, other):
        out = dict(self.terms)
        for k, v in KinematicPolynomial.of(other).terms.items():
            out[k] = out.get(k, 0) + v
        return KinematicPolynomial(out)

    __radd__ = __add__

    def __neg__(self):
        return KinematicPolynomial({k: -v for k, v in self.terms.items()})

    def __sub__(self, other):
        return self + (-KinematicPolynomial.of(other))

    def __rsub__(self, other):
        return KinematicPolynomial.of(other) - self

    def __mul__(self, other):
        if not isinstance(other, KinematicPolynomial):   # a number: most products in the rewriting
            return KinematicPolynomial({k: v * other for k, v in self.terms.items()}) if other else ZERO_POLYNOMIAL
        out: dict = {}
        for ka, va in self.terms.items():
            for kb, vb in KinematicPolynomial.of(other).terms.items():
                powers = dict(ka)
                for q, e in kb:
                    powers[q] = powers.get(q, 0) + e
                k = tuple(sorted(powers.items()))
                out[k] = out.get(k, 0) + va * vb
        return KinematicPolynomial(out)

    __rmul__ = __mul__

    def __bool__(self) -> bool:
        return bool(self.terms)

    def __eq__(self, other) -> bool:
        return self.terms == KinematicPolynomial.of(other).terms

    def text(self, quantity_text) -> str:
        """As an expression: quantity_text(q) gives the text of quantity q."""
        parts = []
        for k, c in sorted(self.terms.items()):
            factors = [f"({c.numerator}/{c.denominator})"] + [f"({quantity_text(q)})^{e}" for q, e in k]
            parts.append("*".join(factors))
        return " + ".join(parts) or "0"


ZERO_POLYNOMIAL = KinematicPolynomial({})


def _decomposition(family, value=None):
    """A function (q, m) -> (w, w0) with q^2 - m = sum_b w[b] D_b + w0, for a
    momentum q over (l, p) and a squared mass m: the propagators span the
    scalar products. value(x, q) gives quantity q (x its value in the
    family) in the ring of the coefficients (default: Fraction(x))."""
    L, E, n = family.loops, family.externals, family.size
    value = value or (lambda x, q: Fraction(x))
    G = [[value(x, n + u * E + v) for v, x in enumerate(row)] for u, row in enumerate(family.products)] if E else []
    pairs = [(i, j) for i in range(L) for j in range(i, L)]

    def combination(pairs_of):
        """sum of factor * x over (x, factor) pairs, x a number or a
        KinematicPolynomial: accumulated term by term (the polynomials here
        are linear in the quantities), a Fraction when no polynomial is in it."""
        acc: dict = {}
        symbolic = False
        for x, factor in pairs_of:
            if isinstance(x, KinematicPolynomial):
                symbolic = True   # a polynomial, even times 0, makes a polynomial
                if factor:
                    for k, v in x.terms.items():
                        acc[k] = acc.get(k, 0) + v * factor
            elif x and factor:
                acc[()] = acc.get((), 0) + Fraction(x) * factor
        if symbolic:
            return KinematicPolynomial(acc)
        return Fraction(acc.get((), 0))

    def parts(q, m):
        ql, qp = q[:L], q[L:]
        row = [Fraction((1 if i == j else 2) * ql[i] * ql[j]) for i, j in pairs]
        row += [Fraction(2 * ql[i] * qp[k]) for i in range(L) for k in range(E)]
        const = combination([(G[u][v], qp[u] * qp[v]) for u in range(E) for v in range(E)] + [(m, -1)])
        return row, const
    A, c = zip(*(parts(family.propagators[b], value(family.masses[b], b)) for b in range(n)))
    # Inverse of A (rows: propagators, columns: scalar products): [A | I] reduced.
    M = _row_reduce([list(A[b]) + [Fraction(int(b == k)) for k in range(n)] for b in range(n)], n)
    Ainv = [row[n:] for row in M]   # scalar products = Ainv^T-weighted D's: sp_s = sum_b Ainv[s][b] (D_b - c_b)
    # over one denominator, so that w = row . Ainv is integer arithmetic
    den = math.lcm(*(x.denominator for r in Ainv for x in r))
    Aint = [[int(x * den) for x in r] for r in Ainv]

    def expand(q, m):
        q = list(q)
        ql, qp = q[:L], q[L:]
        # the scalar-product row of q^2 in integers (q has integer coefficients)
        ints = [(1 if i == j else 2) * ql[i] * ql[j] for i, j in pairs]
        ints += [2 * ql[i] * qp[k] for i in range(L) for k in range(E)]
        const = combination([(G[u][v], qp[u] * qp[v]) for u in range(E) for v in range(E)] + [(m, -1)])
        used = [s for s in range(n) if ints[s]]
        w = []
        for b in range(n):   # zero entries stay plain 0: only nonzero ones are used
            v = sum(ints[s] * Aint[s][b] for s in used)
            w.append(Fraction(v, den) if v else 0)
        w0 = combination([(const, 1)] + [(c[b], -w[b]) for b in range(n) if w[b]])
        return w, w0
    return expand


_ONE = Fraction(1)
_ZERO = Fraction(0)


def _fits(x: int) -> bool:
    return -(2**62) < x < 2**62


class _Rewriter:
    """Numerators of a seed rewritten through the family's propagators after
    a change of momenta T: -(numerator factors) as shifts d of the image's
    exponents with their coefficients, worked out once per product of the
    factors' images, since they depend on nothing else.

    atom: when given, each symbolic constant part w0 of a factor's image
    (q^2 - m = sum_b w_b D_b + w0) becomes one symbol, atom(w0) (its number),
    so that the coefficients are short polynomials in these symbols instead
    of their expansions in the quantities."""

    def __init__(self, family, value, atom=None):
        self.family, self.value, self.atom = family, value or (lambda x, q: Fraction(x)), atom
        self.expand = _decomposition(family, value)
        self.propagators = np.asarray(family.propagators, dtype=np.int64)
        self.expanded: dict = {}
        self.done: dict = {}
        self.contents: dict = {}
        self.products: dict = {}
        self.atoms: dict = {}
        self.core: dict = {}

    def __call__(self, T, negative) -> list:
        product = self.product(T, negative)
        done = self.products.get(product)
        if done is None:
            done = self.products[product] = self._rewrite(product)
        return done

    def product(self, T, negative) -> tuple:
        """The numerator factors' images under T, ((image momentum, a,
        power), ...) sorted: what the rewriting depends on. Many maps send
        the factors to the same momenta (up to a sign, which q^2 does not
        see), so the rewriting is kept per product of images."""
        # the same change of momenta serves many sectors: keyed by its entries
        content = self.contents.get(id(T))
        if content is None:
            content = self.contents[id(T)] = (np.asarray(T).tobytes(), T)   # T kept alive with its id
        key = (content[0], negative)
        done = self.done.get(key)
        if done is not None:
            return done
        factors = []
        if negative:
            images = (self.propagators[[a for a, _ in negative]] @ T).tolist()
            for (a, power), q in zip(negative, images):
                if next((x for x in q if x), 0) < 0:
                    q = [-x for x in q]
                factors.append((tuple(q), a, power))
        done = self.done[key] = tuple(sorted(factors))
        return done

    def core_factors(self, product):
        """The factors of `product` as the core's rewriting takes them,
        [(power, den, ((b, v_b), ...), atom or None, w0 Fraction)], or None
        when a number leaves 63 bits or a constant part is a polynomial that
        is no atom's symbol (then _rewrite works it out)."""
        out = []
        for q, a, power in product:
            got = self.core.get((q, a), False)
            if got is False:   # the same few momenta come back for many products
                got = self.core[(q, a)] = self._core_factor(q, a)
            if got is None:
                return None
            out.append((power,) + got)
        return out

    def _core_factor(self, q, a):
        nonzero, den, w0 = self._factor(q, a)
        if isinstance(w0, KinematicPolynomial):
            if not _is_symbol(w0):
                return None
            atom, w0 = next(iter(w0.terms))[0][0], _ZERO
        else:
            atom, w0 = None, Fraction(w0)
            if not (_fits(w0.numerator) and _fits(w0.denominator)):
                return None
        if not _fits(den) or not all(_fits(v) for _, v in nonzero):
            return None
        return den, nonzero, atom, w0

    def _factor(self, q, a):
        """(nonzero (b, v_b), den, w0) with q^2 - m_a = sum_b (v_b / den) D_b +
        w0 (v_b integers), w0 as an atom's symbol when atoms are asked for."""
        qk = (q, a)
        got = self.expanded.get(qk)
        if got is None:   # the same few momenta come back for many maps
            w, w0 = self.expand(list(q), self.value(self.family.masses[a], a))
            if isinstance(w0, KinematicPolynomial) and set(w0.terms) <= {()}:
                w0 = Fraction(w0.terms.get((), 0))
            if self.atom is not None and isinstance(w0, KinematicPolynomial):
                key = tuple(sorted(w0.terms.items()))
                symbol = self.atoms.get(key)
                if symbol is None:
                    symbol = self.atoms[key] = self.atom(w0)
                w0 = KinematicPolynomial.symbol(symbol)
            den = math.lcm(*(Fraction(x).denominator for x in w if x))
            nonzero = [(b, int(Fraction(x) * den)) for b, x in enumerate(w) if x]
            got = self.expanded[qk] = (nonzero, den, w0)
        return got

    def _rewrite(self, product) -> list:
        """prod over factors j of (sum_b w_b D_b + w0_j)^power_j, each by the
        binomial theorem: the powers of the numeric linear part, each term
        times w0_j to the complementary power; then the factors multiplied.
        All in integers: a term is one integer code (the lowered exponents
        and the powers of the w0's as digits, so that a product of terms is
        a sum of codes) with an integer coefficient over the product of
        den_j^k_j, which its code determines."""
        n = self.family.size
        factors = [(self._factor(q, a), power) for q, a, power in product]
        if any(isinstance(w0, KinematicPolynomial) and not _is_symbol(w0) for (_, _, w0), _ in factors):
            return self._rewrite_polynomials(product)
        if not factors:
            return [((0,) * n, -_ONE)]
        top = sum(power for _, power in factors) + 1
        span = top ** len(factors)   # the codes of the w0 powers, below the shifts'
        total = {0: 1}
        for j, ((nonzero, den, w0), power) in enumerate(factors):
            steps = [(top ** b * span, v) for b, v in nonzero]
            linear = [{0: 1}]   # den^k (sum_b w_b D_b)^k: code of the lowered exponents -> integer
            for _ in range(power):
                nxt: dict = {}
                for e, c in linear[-1].items():
                    for step, v in steps:
                        nxt[e + step] = nxt.get(e + step, 0) + c * v
                linear.append({e: c for e, c in nxt.items() if c})
            digit = top ** j
            term: dict = {}
            for k in range(power + 1):
                if not w0 and k < power:
                    continue
                binomial, code = math.comb(power, k), (power - k) * digit
                for e, c in linear[k].items():
                    term[e + code] = binomial * c
            if len(total) == 1 and 0 in total:
                total = {e: c * total[0] for e, c in term.items()}
                continue
            nxt = {}
            for e1, c1 in total.items():
                for e2, c2 in term.items():
                    nxt[e1 + e2] = nxt.get(e1 + e2, 0) + c1 * c2
            total = {e: c for e, c in nxt.items() if c}
        # decode: per shift, a polynomial in the w0 symbols (or a number);
        # what a code's w0 powers give is worked out once per powers
        out: dict = {}
        decoded: dict = {}
        for code, c in total.items():
            e, powers = divmod(code, span)
            got = decoded.get(powers)
            if got is None:
                num, den_total, monomial = 1, 1, {}
                for j, ((_, den, w0), power) in enumerate(factors):
                    a = powers // top ** j % top
                    den_total *= den ** (power - a)
                    if a:
                        if isinstance(w0, KinematicPolynomial):   # an atom's symbol
                            sym = next(iter(w0.terms))[0][0]
                            monomial[sym] = monomial.get(sym, 0) + a
                        else:
                            x = Fraction(w0) ** a
                            num, den_total = num * x.numerator, den_total * x.denominator
                got = decoded[powers] = (num, den_total, tuple(sorted(monomial.items())))
            num, den_total, key = got
            value = Fraction(c * num, den_total)
            shift = []
            for b in range(n):
                shift.append(-(e % top))
                e //= top
            bucket = out.setdefault(tuple(shift), {})
            bucket[key] = bucket[key] + value if key in bucket else value
        rewritten = []
        for d, poly in out.items():
            poly = {k: -v for k, v in poly.items() if v}
            if not poly:
                continue
            rewritten.append((d, poly[()] if len(poly) == 1 and () in poly else KinematicPolynomial(poly)))
        return rewritten

    def _rewrite_polynomials(self, product) -> list:
        """_Rewriter._rewrite for symbolic w0 that are no atoms' symbols: the
        product expanded in polynomials of the quantities, factor by factor."""
        n = self.family.size
        zero = (0,) * n
        terms: dict = {zero: _ONE}
        for q, a, power in product:
            nonzero, den, w0 = self._factor(q, a)
            for _ in range(power):
                nxt: dict = {}
                for e, c in terms.items():
                    if w0:
                        nxt[e] = nxt[e] + c * w0 if e in nxt else c * w0
                    for b, v in nonzero:
                        f = e[:b] + (e[b] - 1,) + e[b + 1:]
                        x = c * Fraction(v, den)
                        nxt[f] = nxt[f] + x if f in nxt else x
                terms = {e: c for e, c in nxt.items() if c}
        return [(d, -c) for d, c in terms.items()]


def _is_symbol(x: KinematicPolynomial) -> bool:
    if len(x.terms) != 1:
        return False
    (key, c), = x.terms.items()
    return c == 1 and len(key) == 1 and key[0][1] == 1


def _maps_of(maps: SectorMaps, s: int) -> list:
    if s in maps.mapped:
        _, T, img = maps.mapped[s]
        return [(T, img)]
    return maps.selfmaps.get(s, [])


def symmetry_relations(family, maps: SectorMaps, seeds: Iterable[Sequence[int]], value=None) -> list[dict]:
    """Relations I(nu) - I(T nu) = 0 (dicts from exponent tuples to Fractions,
    or to what value(x, q) makes of the quantities: see _decomposition)
    for every seed in a mapped sector (onto its unique sector) and in a unique
    sector with maps onto itself; numerators rewritten through the family's
    propagators."""
    rewrite = _Rewriter(family, value)
    out = []
    for nu in seeds:
        nu = tuple(nu)
        s = sector_of(nu)
        for T, img in _maps_of(maps, s):
            rel = _one_relation(nu, T, img, rewrite)
            if rel:
                out.append(rel)
    return out


def _one_relation(nu: tuple, T, img, rewrite: _Rewriter) -> dict:
    """I(nu) minus its image under the map (T, img) of its sector, zero terms dropped."""
    n = len(nu)
    negative = tuple((a, -nu[a]) for a in range(n) if nu[a] < 0)
    e0 = [0] * n
    for a in range(n):
        if nu[a] > 0:
            e0[img[a]] += nu[a]
    rel = {nu: _ONE}
    for d, c in rewrite(T, negative):   # the same coefficient objects for every seed
        e = tuple(x + y for x, y in zip(e0, d))
        rel[e] = rel[e] + c if e in rel else c
    return {e: c for e, c in rel.items() if c}


def _numerator_groups(numer: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(patterns, inverse): the distinct rows of `numer` (numerator powers,
    >= 0) and the pattern number of each row."""
    n = numer.shape[1]
    base = int(numer.max(initial=0)) + 1
    if base ** n < 2**62:   # one integer code per row
        code = numer @ (base ** np.arange(n, dtype=np.int64))
        order = np.argsort(code, kind="stable")
        first = np.concatenate([[True], code[order][1:] != code[order][:-1]]) if len(code) else np.zeros(0, bool)
        inverse = np.empty(len(code), dtype=np.int64)
        inverse[order] = np.cumsum(first) - 1
        return numer[order[first]], inverse
    patterns, inverse = np.unique(numer, axis=0, return_inverse=True)
    return patterns, inverse.reshape(-1)


def _core_rewrites(rewrite: _Rewriter, products: list, program) -> dict:
    """The rewritings of those `products` the core can work out
    (tarnwick._rewrite_numerators: 64-bit fractions, constant parts numbers
    or atoms' symbols), their coefficients' steps appended to `program`:
    {product position: (shifts (K, n), coefficient numbers (K,), vanishes
    (K,), polynomial(k) -> the coefficient of term k as a KinematicPolynomial)}."""
    n = rewrite.family.size
    chosen, factors = [], []
    for i, product in enumerate(products):
        f = rewrite.core_factors(product)
        if f is not None:
            chosen.append(i)
            factors.append(f)
    if not chosen:
        return {}
    flat = [x for f in factors for x in f]
    got = tarnwick._rewrite_numerators(
        n, np.cumsum([0] + [len(f) for f in factors], dtype=np.int64).astype(np.uint32),
        np.asarray([x[0] for x in flat], dtype=np.uint32), np.asarray([x[1] for x in flat], dtype=np.int64),
        np.cumsum([0] + [len(x[2]) for x in flat], dtype=np.int64).astype(np.uint32),
        np.asarray([b for x in flat for b, _ in x[2]], dtype=np.uint32),
        np.asarray([v for x in flat for _, v in x[2]], dtype=np.int64),
        np.asarray([x[3] is not None for x in flat], dtype=np.uint8),
        np.asarray([x[3] or 0 for x in flat], dtype=np.uint32),
        np.asarray([x[4].numerator for x in flat], dtype=np.int64),
        np.asarray([x[4].denominator for x in flat], dtype=np.int64), program.values)
    program.append_steps(got["steps"], got["constant_slots"], got["constant_num"], got["constant_den"], got["values"])
    numbers = program.coefficients_of_values(got["term_value"])
    shifts, vanishes, term_starts = got["shifts"], got["minus_one"], got["term_starts"].tolist()
    poly_starts, monomial_starts = got["poly_starts"], got["monomial_starts"]
    num, den, atoms, powers = got["num"], got["den"], got["atoms"], got["powers"]

    def polynomial(k: int) -> KinematicPolynomial:
        terms = {}
        for t in range(int(poly_starts[k]), int(poly_starts[k + 1])):
            a, b = int(monomial_starts[t]), int(monomial_starts[t + 1])
            terms[tuple(zip(atoms[a:b].tolist(), powers[a:b].tolist()))] = Fraction(int(num[t]), int(den[t]))
        return KinematicPolynomial(terms)
    out = {}
    for j, i in enumerate(chosen):
        if got["rewritten"][j]:
            a, b = term_starts[j], term_starts[j + 1]
            out[i] = (shifts[a:b], numbers[a:b], vanishes[a:b], lambda k, a=a: polynomial(a + k))
    return out


def symmetry_relation_table(family, maps: SectorMaps, seeds: np.ndarray, coefficient_index, value=None, atom=None,
                            program=None):
    """The relations of symmetry_relations for the rows of `seeds` (an int
    array (count, N)), built for many seeds at once: (exponents (terms, N)
    int32, coefficient numbers (terms,) from coefficient_index(c), starts
    (relations + 1,)). Relations come seed by seed, each seed's in the order
    of its maps. The numerators are rewritten once per product of their
    images (see _Rewriter, and its `atom`); coefficient_index is called once
    per rewriting term; the terms are laid out by
    tarnwick._symmetry_relation_table.

    program: the CoefficientProgram that coefficient_index numbers into
    (with atom's symbols its values): the rewritings the core can work out
    (tarnwick._rewrite_numerators) then add their coefficients to it
    directly, numbered as coefficient_index would."""
    rewrite = _Rewriter(family, value, atom)
    n = family.size
    seeds = np.asarray(seeds, dtype=np.int64).reshape(-1, n)
    sectors = (seeds > 0).astype(np.int64) @ (1 << np.arange(n, dtype=np.int64))
    with_maps = np.asarray(sorted(set(maps.mapped) | set(maps.selfmaps)), dtype=np.int64)
    keep = np.isin(sectors, with_maps)
    seeds, sectors = seeds[keep], sectors[keep]
    if not len(seeds):
        return np.zeros((0, n), dtype=np.int32), np.zeros(0, dtype=np.uint32), np.zeros(1, dtype=np.uint32)
    patterns, pattern_of = _numerator_groups(np.maximum(-seeds, 0))
    # a group: the seeds of one sector and numerator powers
    group_code = sectors * len(patterns) + pattern_of
    codes = distinct_sorted(group_code)
    seed_group = np.searchsorted(codes, group_code)
    negatives = [tuple((a, int(x)) for a, x in enumerate(row) if x) for row in patterns.tolist()]
    product_of: dict = {}   # product of the factors' images -> its number
    products: list = []
    group_jobs, job_images, job_rewrite = [0], [], []
    for code in codes.tolist():
        s, pattern = divmod(code, len(patterns))
        neg = negatives[pattern]
        for T, img in _maps_of(maps, s):
            product = rewrite.product(T, neg)
            w = product_of.get(product)
            if w is None:
                w = product_of[product] = len(products)
                products.append(product)
            job_images.append(img)
            job_rewrite.append(w)
        group_jobs.append(len(job_rewrite))
    core = _core_rewrites(rewrite, products, program) if program is not None else {}
    minus_one = {(): Fraction(-1)}
    parts, polynomial_of = [], []   # per rewriting: (shifts, numbers, vanishes); its coefficients
    for w, product in enumerate(products):
        got = core.get(w)
        if got is not None:
            parts.append(got[:3])
            polynomial_of.append(got[3])
            continue
        sh = rewrite.products.get(product)
        if sh is None:
            sh = rewrite.products[product] = rewrite._rewrite(product)
        terms = [c for _, c in sh]
        parts.append((np.asarray([d for d, _ in sh], dtype=np.int32).reshape(-1, n),
                      np.asarray([coefficient_index(c) for c in terms], dtype=np.uint32),
                      np.asarray([(c.terms == minus_one) if isinstance(c, KinematicPolynomial) else c == -1
                                  for c in terms], dtype=np.uint8)))   # 1 + c = 0
        polynomial_of.append(terms.__getitem__)
    sizes = [len(p[1]) for p in parts]
    starts_of = np.concatenate([[0], np.cumsum(sizes, dtype=np.int64)])
    shifts = np.concatenate([p[0] for p in parts]).astype(np.int32).reshape(-1, n)
    ids = np.concatenate([p[1] for p in parts]).astype(np.uint32)
    vanishes = np.concatenate([p[2] for p in parts]).astype(np.uint8)
    exps, coeffs, starts, fold = tarnwick._symmetry_relation_table(
        seeds.astype(np.int32), seed_group.astype(np.uint32), np.asarray(group_jobs, dtype=np.uint32),
        np.asarray(job_images, dtype=np.int32).reshape(-1, n), np.asarray(job_rewrite, dtype=np.uint32),
        starts_of.astype(np.uint32), shifts, ids, vanishes, coefficient_index(_ONE))
    # a seed whose image has a term equal to it: its coefficient is 1 + c
    folded = np.flatnonzero(fold != np.uint32(0xFFFFFFFF))
    if len(folded):
        merged = {}
        for t in distinct_sorted(fold[folded]).tolist():
            w = int(np.searchsorted(starts_of, t, side="right")) - 1
            merged[t] = coefficient_index(_ONE + polynomial_of[w](t - int(starts_of[w])))
        coeffs[starts[folded]] = [merged[t] for t in fold[folded].tolist()]
    return exps, coeffs, starts
