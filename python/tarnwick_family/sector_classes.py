"""Classes of sectors by canonical forms of their graph polynomials.

Two sectors whose integrals are related by a change of the loop momenta
(with a permutation of the external momenta that keeps the kinematics) have
the same Symanzik polynomials U and F up to a renaming of the Feynman
parameters. So sectors are compared first by a canonical form of (U, F)
under permutations of the parameters (Pak's algorithm, A. Pak, J. Phys.
Conf. Ser. 368 (2012) 012049, arXiv:1111.0868; tarnwick_family.canonical),
which also gives every renaming that carries one onto the other; only those
candidate maps are then realised by a change of momenta q' = q T, solved
from L of the sector's propagators (independent loop parts) for each sign
and each map of the external momenta, and checked on all of them. Nothing
is enumerated over the changes of momenta, so three-loop families cost what
their sectors do.

The classification follows the exhaustive search (sectors.find_sectors_by_search):
sectors in the family's order, each mapped onto an earlier sector when it
can be (a unique one first, then the earliest), otherwise unique, with its
maps onto itself (one per permutation of its propagators).
"""

from __future__ import annotations

import itertools
from fractions import Fraction

import numpy as np

from tarnwick_family.canonical import canonical_form

# coefficients of U and F enter the canonical form as residues modulo this
# prime (equal polynomials have equal residues; a chance coincidence of
# unequal ones only makes a candidate that the change of momenta refutes)
_KEY_PRIME = 2**61 - 1


def _residue(c, p: int) -> int:
    if p:
        return int(c) % p % _KEY_PRIME
    c = Fraction(c)
    return c.numerator % _KEY_PRIME * pow(c.denominator, -1, _KEY_PRIME) % _KEY_PRIME


def sector_polynomials(family, sectors: list[int], p: int = 0) -> dict[int, np.ndarray]:
    """The coefficient matrix of (U, F) of each sector (rows: terms; column
    0 the coefficient's key, U's terms told from F's; then one column per
    propagator of the sector, in order), from U and F of the largest sectors:
    a subsector's are its supersector's terms free of the propagators it lacks."""
    from tarnwick_family.sectors import symanzik

    n = family.size
    under: dict[int, list[int]] = {}
    for s in sorted(sectors, key=lambda s: -bin(s).count("1")):
        top = next((t for t in under if (s & t) == s), None)
        if top is None:
            top = s
            under[top] = []
        under[top].append(s)
    out: dict[int, np.ndarray] = {}
    for top, members in under.items():
        props = [a for a in range(n) if top >> a & 1]
        U, F = symanzik(family, top, p)
        rows = [[2 * _residue(c, p) + 0] + list(e) for e, c in U.items()]
        rows += [[2 * _residue(c, p) + 1] + list(e) for e, c in F.items()]
        # keys below 2^62: residues below 2^61, doubled
        whole = np.asarray(rows, dtype=np.int64).reshape(-1, 1 + len(props))
        for s in members:
            keep_cols = [1 + i for i, a in enumerate(props) if s >> a & 1]
            drop_cols = [1 + i for i, a in enumerate(props) if not s >> a & 1]
            free = ~whole[:, drop_cols].any(axis=1) if drop_cols else np.ones(len(whole), dtype=bool)
            out[s] = whole[free][:, [0] + keep_cols]
    return out


class _Realiser:
    """Changes of momenta q' = q T that send the propagators of a sector onto
    given propagators of the family (each up to a sign, with the same mass)."""

    def __init__(self, family):
        from tarnwick_family.sectors import _external_maps

        self.L, self.E, self.n = family.loops, family.externals, family.size
        self.Q = np.asarray(family.propagators, dtype=np.int64)
        self.masses = [Fraction(m) for m in family.masses]
        ext = _external_maps(family)
        self.externals_array = np.asarray(ext, dtype=np.int64).reshape(len(ext), self.E, self.E)
        self.signs = [np.asarray(s, dtype=np.int64) for s in itertools.product((1, -1), repeat=self.L)]
        self.bases: dict[int, tuple] = {}

    def _basis(self, sector: int):
        """L propagators of the sector with independent loop parts, and the
        exact inverse of their loop matrix as (adjugate, determinant)."""
        got = self.bases.get(sector)
        if got is None:
            L = self.L
            chosen: list[int] = []
            for a in range(self.n):
                if not sector >> a & 1 or len(chosen) == L:
                    continue
                if _rank([[int(x) for x in self.Q[b, :L]] for b in chosen + [a]], L) == len(chosen) + 1:
                    chosen.append(a)
            if len(chosen) < L:
                got = None
            else:
                adj, det = _adjugate([[int(x) for x in self.Q[a, :L]] for a in chosen])
                got = (chosen, np.asarray(adj, dtype=np.int64), det)
            self.bases[sector] = got
        return got

    def realise(self, sector: int, image: dict[int, int]):
        """A matrix T (loops + externals square, int64) with q_a T = +-q_image[a]
        for every propagator a of the sector, or None. For each sign of the
        basis propagators' images, the loop part A and the shift B follow
        from the basis, for every map X of the external momenta at once."""
        from tarnwick_family.sectors import _determinants

        L, E, Q = self.L, self.E, self.Q
        if any(self.masses[a] != self.masses[b] for a, b in image.items()):
            return None
        basis = self._basis(sector)
        if basis is None:
            return None
        chosen, adj, det = basis
        props = sorted(image)
        source, target = Q[props], Q[[image[a] for a in props]]
        img = Q[[image[a] for a in chosen]]
        S = np.asarray(self.signs, dtype=np.int64)[:, :, None]            # (signs, L, 1)
        A_num = np.einsum("ij,sjm->sim", adj, S * img[None, :, :L])       # (signs, L, L)
        good = ~(A_num % det).any(axis=(1, 2))
        if not good.any():
            return None
        A = A_num[good] // det
        S = S[good]
        unimodular = np.abs(_determinants(A)) == 1
        A, S = A[unimodular], S[unimodular]
        if not len(A):
            return None
        X = self.externals_array                                          # (maps, E, E)
        # B = Qb^-1 (s q_img,p - q_b,p X): (signs, maps, L, E)
        rhs = (S * img[None, :, L:])[:, None] - np.einsum("je,xef->xjf", Q[chosen, L:], X)[None]
        B_num = np.einsum("ij,sxjf->sxif", adj, rhs)
        ok = ~(B_num % det).any(axis=(2, 3)) if E else np.ones(B_num.shape[:2], dtype=bool)
        if not ok.any():
            return None
        B = B_num // det
        loop_part = np.einsum("mi,sij->smj", source[:, :L], A)            # (signs, props, L)
        ext_part = np.einsum("mi,sxif->sxmf", source[:, :L], B) + np.einsum("me,xef->xmf", source[:, L:], X)[None]
        moved = np.concatenate([np.broadcast_to(loop_part[:, None], ext_part.shape[:3] + (L,)), ext_part], axis=3)
        hit = (np.all(moved == target, axis=3) | np.all(moved == -target, axis=3)).all(axis=2) & ok
        where = np.argwhere(hit)
        if not len(where):
            return None
        si, xi = where[0]
        T = np.zeros((L + E, L + E), dtype=np.int64)
        T[:L, :L] = A[si]
        if E:
            T[:L, L:] = B[si, xi]
            T[L:, L:] = X[xi]
        return T


def _rank(rows: list[list[int]], columns: int) -> int:
    """The rank of a few short integer rows, exactly (in Python: a LAPACK
    call here would leave BLAS threads spinning beside the evaluation's)."""
    from tarnwick_family.sectors import _row_reduce

    return sum(1 for row in _row_reduce([[Fraction(x) for x in r] for r in rows], columns) if any(row))


def _adjugate(m: list[list[int]]) -> tuple[list[list[int]], int]:
    """(adj(m), det(m)) of a small integer matrix, exactly: m^-1 = adj / det."""
    from tarnwick_family.sectors import _row_reduce

    k = len(m)
    aug = [[Fraction(x) for x in row] + [Fraction(int(i == j)) for j in range(k)] for i, row in enumerate(m)]
    det = _determinant(m)
    inv = [row[k:] for row in _row_reduce(aug, k)]
    return [[int(x * det) for x in row] for row in inv], det


def _determinant(m: list[list[int]]) -> int:
    k = len(m)
    if k == 0:
        return 1
    total = 0
    for j in range(k):
        if m[0][j]:
            minor = [row[:j] + row[j + 1:] for row in m[1:]]
            total += (-1) ** j * m[0][j] * _determinant(minor)
    return total


def classify(family, live: list[int], p: int = 0):
    """(unique, mapped, selfmaps) of the live (nonzero) sectors, in order, as
    sectors.SectorMaps holds them: mapped[A] = (R, T, image) onto a unique
    sector R, selfmaps[R] = [(T, image), ...]; image has n entries (-1 off
    the sector)."""
    n = family.size
    polys = sector_polynomials(family, live, p)
    realiser = _Realiser(family)
    forms: dict[int, tuple[bytes, list]] = {s: canonical_form(polys[s]) for s in live}
    props_of = {s: [a for a in range(n) if s >> a & 1] for s in live}
    by_form: dict[bytes, list[int]] = {}
    unique: list[int] = []
    is_unique: dict[int, bool] = {}
    mapped: dict = {}
    selfmaps: dict = {}
    rep_of: dict[int, int] = {}
    position = {s: i for i, s in enumerate(live)}

    def row_of(image: dict[int, int]) -> list[int]:
        row = [-1] * n
        for a, b in image.items():
            row[a] = b
        return row

    for s in live:
        form, orders = forms[s]
        earlier = by_form.setdefault(form, [])
        mine = props_of[s]
        first = orders[0]
        found = None
        for t in sorted(earlier, key=lambda t: (not is_unique[t], position[t])):
            theirs = props_of[t]
            for order in forms[t][1]:
                image = {mine[first[i]]: theirs[order[i]] for i in range(len(mine))}
                T = realiser.realise(s, image)
                if T is not None:
                    found = (t, T, row_of(image))
                    break
            if found:
                break
        earlier.append(s)
        if found is not None:
            t, T, row = found
            rep_of[s] = rep_of[t]
            mapped[s] = (rep_of[s], T, row)
            is_unique[s] = False
            continue
        rep_of[s] = s
        is_unique[s] = True
        unique.append(s)
        maps = []
        for order in orders[1:]:
            image = {mine[first[i]]: mine[order[i]] for i in range(len(mine))}
            if all(a == b for a, b in image.items()):
                continue
            T = realiser.realise(s, image)
            if T is not None:
                maps.append((T, row_of(image)))
        if maps:
            selfmaps[s] = maps
    return unique, mapped, selfmaps
