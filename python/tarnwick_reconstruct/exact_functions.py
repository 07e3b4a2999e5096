"""The accepted candidates as RationalFunctions with integer coefficients."""

from __future__ import annotations

import math
from typing import Sequence

import numpy as np

from tarnwick_reconstruct.rational_function import RationalFunction
from tarnwick_reconstruct.rational_reconstruction import _Candidate, _joined, _to_ints


def _functions(variables: Sequence[str], cands: list[_Candidate], lift=None) -> list[RationalFunction]:
    """The accepted candidates as RationalFunctions with integer coefficients.
    Works on all terms of all functions at once: concatenated exponent arrays,
    an optional change of variables (`lift`), one sort into canonical order."""
    C = len(cands)
    n = cands[0].num_exps.shape[1] if C else 0

    def gather(part):
        exps = (np.concatenate([getattr(c, part + "_exps").reshape(len(getattr(c, part)), n) for c in cands])
                if C else np.zeros((0, n)))
        comp = np.repeat(np.arange(C), [len(getattr(c, part + "_exps")) for c in cands])
        every = _joined([getattr(c, part) for c in cands])
        return exps.astype(np.int64), comp, _to_ints(every.num, every.negative), _to_ints(every.den)
    ne, nc, nn, nd = gather("num")
    de, dc, dn, dd = gather("den")
    if lift is not None:
        ne, de = lift(ne, nc, de, dc)
    out_n = ne.shape[1]

    def order(exps, comp):   # component, then ascending total degree, then descending exponents
        keys = [-exps[:, i] for i in range(out_n - 1, -1, -1)] + [exps.sum(axis=1), comp]
        return np.lexsort(keys) if len(exps) else np.arange(0)
    if lift is not None:   # the grid gives each function's terms in this order; a change of variables may not keep it
        on, od = order(ne, nc), order(de, dc)
        ne, nc, de, dc = ne[on], nc[on], de[od], dc[od]
        on, od = on.tolist(), od.tolist()
        nn, nd = [nn[i] for i in on], [nd[i] for i in on]
        dn, dd = [dn[i] for i in od], [dd[i] for i in od]
    n_rows, d_rows = list(map(tuple, ne.tolist())), list(map(tuple, de.tolist()))
    n_bounds = np.searchsorted(nc, np.arange(C + 1)).tolist()
    d_bounds = np.searchsorted(dc, np.arange(C + 1)).tolist()
    out = []
    for c in range(C):
        a, b = n_bounds[c], n_bounds[c + 1]
        e, f = d_bounds[c], d_bounds[c + 1]
        nv, dv = nn[a:b], dn[e:f]
        scale = math.lcm(*nd[a:b], *dd[e:f])
        if scale != 1:   # a common denominator for the whole function
            nv = [v * (scale // q) for v, q in zip(nv, nd[a:b])]
            dv = [v * (scale // q) for v, q in zip(dv, dd[e:f])]
        # (no zero coefficients: each is a fraction from a nonzero residue)
        out.append(RationalFunction.from_terms(variables, list(zip(n_rows[a:b], nv)), list(zip(d_rows[e:f], dv))))
    return out
