"""A canonical form of a polynomial under permutations of its variables
(Pak's algorithm: A. Pak, "The toolbox of modern multi-loop calculations:
novel analytic and semi-analytic techniques", J. Phys. Conf. Ser. 368 (2012)
012049, arXiv:1111.0868).

The polynomial is its coefficient matrix: one row per term, the coefficient
(any integer key) first, then the exponent of each variable. For an ordering
sigma of the variables, M_sigma is the matrix with the variables' columns in
that order and its rows sorted, largest first; the canonical form is the
largest M_sigma, compared column by column. The first j + 1 columns of
M_sigma depend only on the first j variables of sigma, so the maximum is
built one column at a time, keeping every partial ordering that ties for the
largest column so far: exact, and far from the k! orderings unless the
polynomial has many symmetries (then the orderings kept are its
automorphisms).

Two polynomials are equal up to a renaming of variables exactly when their
canonical forms are; the orderings that reach the form give every such
renaming (canonical position i holds variable order[i]).
"""

from __future__ import annotations

import itertools

import numpy as np

import tarnwick


def canonical_form(matrix) -> tuple[bytes, list[tuple[int, ...]]]:
    """(form, orderings) of a coefficient matrix (terms x (1 + variables),
    integer entries; column 0 the coefficients' keys): `form` identifies the
    polynomial up to permutations of its variables, `orderings` are all the
    orderings of the variables that give it (their number is the order of
    the polynomial's automorphism group)."""
    M = np.ascontiguousarray(matrix, dtype=np.int64)
    if M.ndim != 2 or M.shape[1] < 1:
        raise ValueError(f"canonical_form: a coefficient matrix needs a column of coefficients, got shape {M.shape}")
    form, orders = tarnwick._canonical_form(M)   # the column-by-column search in the core
    header = np.asarray([M.shape[0], M.shape[1] - 1], dtype=np.int64)
    return header.tobytes() + form.tobytes(), [tuple(o) for o in orders.tolist()]


def _compare(a: np.ndarray, b: np.ndarray) -> int:
    differ = np.flatnonzero(a != b)
    if not len(differ):
        return 0
    i = differ[0]
    return 1 if a[i] > b[i] else -1


def canonical_form_by_search(matrix) -> tuple[bytes, list[tuple[int, ...]]]:
    """The same as canonical_form by trying every ordering (k! of them): the
    reference for small polynomials."""
    M = np.asarray(matrix, dtype=np.int64)
    rows, k = M.shape[0], M.shape[1] - 1
    if rows == 0:
        raise ValueError("canonical_form: the zero polynomial has no canonical ordering")
    best, found = None, []
    for sigma in itertools.permutations(range(k)):
        P = M[:, [0] + [1 + v for v in sigma]]
        order = np.lexsort(tuple(-P[:, c] for c in reversed(range(k + 1))))
        key = P[order].T.copy()
        cmp = 1 if best is None else _compare(key.ravel(), best.ravel())
        if cmp > 0:
            best, found = key, [sigma]
        elif cmp == 0:
            found.append(sigma)
    header = np.asarray([rows, k], dtype=np.int64)
    return header.tobytes() + best.astype(np.int64).tobytes(), found
