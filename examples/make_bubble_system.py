"""Generates the IBP system of the one-loop bubble shipped with the command-line tool.

Family: D1 = l^2 - m1^2, D2 = (l+p)^2 - m2^2, I(a, b) = int d^dl / (D1^a D2^b),
at a numeric point modulo 1000003. Integration by parts with v = l and v = p gives

  d I - a [2 I + 2 m1^2 I(a+1,b)] - b [I(a-1,b+1) + I + (m1^2+m2^2-p^2) I(a,b+1)] = 0
  -a [I(a+1,b-1) - I + (m2^2-m1^2-p^2) I(a+1,b)] - b [I - I(a-1,b+1) + (p^2+m2^2-m1^2) I(a,b+1)] = 0

with I = I(a, b). Integrals with a <= 0 and b <= 0 are scaleless and vanish. The
master integrals are the bubble I(1,1) and the tadpoles I(1,0) and I(0,1).

Indices follow the usual ordering: more complex integrals (more positive
exponents, then a larger sum of positive exponents, then a larger sum of
numerator powers) get smaller indices, so the solver expresses them through
simpler ones.

Usage: python examples/make_bubble_system.py [OUTPUT]  (default: the shipped file)
"""

from __future__ import annotations

import os
import sys

P = 1000003
D = 424242          # space-time dimension d at the numeric point
M1SQ, M2SQ, PSQ = 3, 5, 19
SEEDS = range(-2, 6)


def relations(a: int, b: int) -> list[dict[tuple[int, int], int]]:
    def add(rel, key, c):
        if key[0] <= 0 and key[1] <= 0:
            return  # scaleless
        rel[key] = (rel.get(key, 0) + c) % P

    r1: dict[tuple[int, int], int] = {}
    add(r1, (a, b), D - 2 * a - b)
    add(r1, (a + 1, b), -2 * a * M1SQ)
    add(r1, (a - 1, b + 1), -b)
    add(r1, (a, b + 1), -b * (M1SQ + M2SQ - PSQ))
    r2: dict[tuple[int, int], int] = {}
    add(r2, (a + 1, b - 1), -a)
    add(r2, (a, b), a - b)
    add(r2, (a + 1, b), -a * (M2SQ - M1SQ - PSQ))
    add(r2, (a - 1, b + 1), b)
    add(r2, (a, b + 1), -b * (PSQ + M2SQ - M1SQ))
    return [{k: v for k, v in r.items() if v} for r in (r1, r2)]


def complexity(e: tuple[int, int]) -> tuple[int, int, int, tuple[int, int]]:
    positive = [x for x in e if x > 0]
    return (len(positive), sum(positive), sum(-x for x in e if x < 0), e)


def main(argv: list[str]) -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) > 1 else os.path.join(here, "..", "python", "tarnwick_cli", "data", "bubble.eqs")
    rels = [r for a in SEEDS for b in SEEDS if a > 0 or b > 0 for r in relations(a, b) if r]
    integrals = sorted({k for r in rels for k in r}, key=complexity, reverse=True)
    index = {e: i for i, e in enumerate(integrals)}
    with open(out, "w") as f:
        f.write(f"# one-loop bubble, m1^2 {M1SQ}, m2^2 {M2SQ}, p^2 {PSQ}, d {D} (mod {P}); "
                f"seeds a, b in [{SEEDS[0]}, {SEEDS[-1]}]\n")
        f.write(f"# one equation per line: index:coefficient pairs; {len(rels)} equations, "
                f"{len(integrals)} integrals; index i is I{integrals[0]} for i = 0, ...\n")
        f.write("# integrals: " + " ".join(f"{i}=I({a},{b})" for (a, b), i in index.items()) + "\n")
        for r in rels:
            f.write(" ".join(f"{index[k]}:{v}" for k, v in sorted(r.items(), key=lambda kv: index[kv[0]])) + "\n")


if __name__ == "__main__":
    main(sys.argv)
