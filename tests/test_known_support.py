"""The later primes over an earlier prime's monomials: the kernel against
Python integers, and whole reconstructions with and without it giving the
identical exact functions (large coefficients that need several primes,
denominators with large coefficients that must fall back, a function
whose image over the first prime misses a monomial)."""

import random
from fractions import Fraction

import numpy as np
import pytest

import tarnwick
from tarnwick_reconstruct import ReconstructionStats, reconstruct
from test_reconstruction import as_function, box_of, dense_polynomial, random_polynomial, value_mod as _value

P = 9223372036854775783   # the largest prime below 2^63


def test_kernel_against_python_integers():
    rng = random.Random(4)
    n = 3
    anchor = [rng.randrange(2, P) for _ in range(n)]
    functions = []
    for T, D in ((1, 1), (6, 3), (25, 4), (0, 2)):
        num = [(tuple(rng.randrange(6) for _ in range(n)), rng.randrange(P)) for _ in range(T)]
        num = list(dict(num).items())
        den = [((0,) * n, 1)] + [(tuple(rng.randrange(1, 4) for _ in range(n)), rng.randrange(P)) for _ in range(D - 1)]
        functions.append((num, den))
    check = 2
    count = max(len(num) for num, _ in functions) + check
    points = [[pow(a, i + 1, P) for a in anchor] for i in range(count)]
    values = np.array([[_value(num, x, P) * pow(_value(den, x, P), -1, P) % P for num, den in functions]
                       for x in points], dtype=np.uint64)

    def arrays(functions):
        n_exps = np.array([e for num, _ in functions for e, _ in num], dtype=np.int32).reshape(-1, n)
        d_exps = np.array([e for _, den in functions for e, _ in den], dtype=np.int32).reshape(-1, n)
        n_off = np.cumsum([0] + [len(num) for num, _ in functions]).astype(np.int64)
        d_off = np.cumsum([0] + [len(den) for _, den in functions]).astype(np.int64)
        d_coeffs = np.array([c for _, den in functions for _, c in den], dtype=np.uint64)
        return n_exps, n_off, d_exps, d_coeffs, d_off
    got, status = tarnwick._solve_known_support(P, np.array(anchor, dtype=np.uint64), *arrays(functions), values, check)
    assert status.tolist() == [0, 0, 0, 0]
    assert got.tolist() == [c for num, _ in functions for _, c in num]
    # a wrong denominator, or a monomial missing from the support, is not confirmed
    wrong = [functions[0], (functions[1][0], [functions[1][1][0]] + [(e, (c + 1) % P) for e, c in functions[1][1][1:]]),
             (functions[2][0][1:], functions[2][1]), functions[3]]
    _, status = tarnwick._solve_known_support(P, np.array(anchor, dtype=np.uint64), *arrays(wrong), values, check)
    assert status.tolist() == [0, 1, 1, 0]
    with pytest.raises(ValueError, match="values must have shape"):
        tarnwick._solve_known_support(P, np.array(anchor, dtype=np.uint64), *arrays(functions), values[:, :2], check)



def test_kernel_shares_a_support_among_functions():
    """Functions with the same numerator monomials share their system's
    nodes: solved together (in any order, among functions of supports of
    their own) they give what each gives alone and what Python's integers
    say; a shared support whose monomials coincide at the anchor is
    degenerate for every function that has it."""
    rng = random.Random(9)
    n, check = 3, 2
    anchor = [rng.randrange(2, P) for _ in range(n)]
    supports = [sorted({tuple(rng.randrange(5) for _ in range(n)) for _ in range(T)}) for T in (1, 7, 30)]
    functions = []
    for i in range(14):
        support = supports[i % 3] if i % 4 else sorted({tuple(rng.randrange(5) for _ in range(n)) for _ in range(12)})
        num = [(e, rng.randrange(P)) for e in support]
        den = [((0,) * n, 1)] + [(tuple(rng.randrange(1, 4) for _ in range(n)), rng.randrange(P)) for _ in range(i % 3)]
        functions.append((num, den))
    rng.shuffle(functions)

    def solve(functions, anchor):
        count = max(len(num) for num, _ in functions) + check
        points = [[pow(a, i + 1, P) for a in anchor] for i in range(count)]
        values = np.array([[_value(num, x, P) * pow(_value(den, x, P), -1, P) % P for num, den in functions]
                           for x in points], dtype=np.uint64).reshape(count, len(functions))
        arrays = (np.array([e for num, _ in functions for e, _ in num], dtype=np.int32).reshape(-1, n),
                  np.cumsum([0] + [len(num) for num, _ in functions]).astype(np.int64),
                  np.array([e for _, den in functions for e, _ in den], dtype=np.int32).reshape(-1, n),
                  np.array([c for _, den in functions for _, c in den], dtype=np.uint64),
                  np.cumsum([0] + [len(den) for _, den in functions]).astype(np.int64))
        got, status = tarnwick._solve_known_support(P, np.array(anchor, dtype=np.uint64), *arrays, values, check)
        return got.tolist(), status.tolist()

    together = solve(functions, anchor)
    assert together == ([c for num, _ in functions for _, c in num], [0] * len(functions))
    alone = [solve([f], anchor) for f in functions]
    assert [c for got, _ in alone for c in got] == together[0]
    # x1 and x2 take the same value at this anchor: monomials (1, 0, 0) and (0, 1, 0) coincide
    shared = [(e, rng.randrange(P)) for e in [(0, 0, 0), (1, 0, 0), (0, 1, 0)]]
    clash = [(shared, [((0,) * n, 1)]), ([(e, (c + 1) % P) for e, c in shared], [((0,) * n, 1)]),
             ([((2, 0, 0), 5)], [((0,) * n, 1)])]
    _, status = solve(clash, [anchor[0], anchor[0], anchor[2]])
    assert status == [2, 2, 0]

CASES = [
    # variables, numerator degree, denominator degree, terms (None: dense), numerator size, denominator size
    (1, 12, 6, None, 10**40, 10),
    (2, 9, 5, None, 10**30, 10**3),
    (3, 7, 4, 20, 10**60, 10),
    (3, 6, 3, 10, 10**25, 10**25),   # denominators too large to take over: the first prime's algorithm again
    (4, 6, 3, 12, 10**40, 100),
    (5, 5, 3, 9, 10**30, 10),
]


@pytest.mark.parametrize("n,dn,dd,terms,size,den_size", CASES)
def test_with_and_without_known_support_identical(n, dn, dd, terms, size, den_size):
    rng = random.Random(hash((n, dn, dd, terms, size, den_size)) & 0xFFFF)
    functions = []
    for _ in range(3):
        num = dense_polynomial(rng, n, dn, size) if terms is None else random_polynomial(rng, n, dn, terms, size)
        den = random_polynomial(rng, n, dd, 4, den_size)
        den[(0,) * n] = Fraction(1)
        functions.append((num, den))
    functions.append(({(0,) * n: Fraction(3, 7)}, {(0,) * n: Fraction(1)}))   # done after one prime
    tables, stats = {}, {}
    for known in (True, False):
        stats[known] = ReconstructionStats()
        tables[known] = reconstruct(box_of(functions), n, seed=13, known_support=known, stats=stats[known])
    assert tables[True] == tables[False]
    for g, (num, den) in zip(tables[True], functions):
        assert g.same_function(as_function(n, num, den))
    assert len(stats[True].primes) >= 3
    if den_size <= 10**3:   # the later primes cost about the largest numerator's terms
        assert stats[True].known_support_functions >= 3
        largest = max(len(num) for num, _ in functions)
        assert max(stats[True].evaluations[1:-1]) <= largest + 8
    else:
        assert stats[True].known_support_functions == 0


def test_groups_within_the_values_limit(monkeypatch):
    """Functions asked for in several groups (each with its own points) when
    one would hold too many values give the same table."""
    import tarnwick_reconstruct.known_support as ks
    rng = random.Random(8)
    n = 2
    functions = []
    for terms in (3, 5, 9, 14):
        num = random_polynomial(rng, n, 6, terms, 10**40)
        den = random_polynomial(rng, n, 2, 2, 10)
        den[(0,) * n] = Fraction(1)
        functions.append((num, den))
    want = reconstruct(box_of(functions), n, seed=2, known_support=False)
    monkeypatch.setattr(ks, "VALUES_LIMIT", 24)
    groups = []
    solve = ks.KnownSupport._solve
    monkeypatch.setattr(ks.KnownSupport, "_solve", lambda self, *a, **k: groups.append(a[3]) or solve(self, *a, **k))
    stats = ReconstructionStats()
    assert reconstruct(box_of(functions), n, seed=2, stats=stats) == want
    assert stats.known_support_functions >= 4
    assert max(len(g) for g in groups) < 4 and len(groups) >= 2
