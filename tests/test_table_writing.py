"""Writing large tables fast gives the same text: worker processes against
this process alone, trial division by known factors against python-flint and
sympy factoring from scratch, the JSON terms and the whole-polynomial normal
form against their plain definitions, the file against the exported text."""

import json
import math
import os
import random
from types import SimpleNamespace

import pytest
import sympy

from tarnwick_family import polynomial_factors, polynomial_texts, table_formats
from tarnwick_family.polynomial_factors import PolynomialFactors, _normalised, _sympy_factor, _whole
from tarnwick_family.table_formats import export, write_table
from tarnwick_reconstruct import RationalFunction

VARIABLES = ("s", "t", "d")
FORMATS = ["mathematica", "form", "sympy", "json"]


def product_terms(rng, factors, count):
    """The canonical terms of a product of `count` of `factors` (with an integer content)."""
    gens = sympy.symbols(VARIABLES)
    expr = rng.choice([1, -1, 2, -6, 35])
    for _ in range(count):
        expr *= rng.choice(factors)
    poly = sympy.Poly(sympy.expand(expr), *gens)
    return {e: int(c) for e, c in poly.as_dict().items()}


def random_table(seed=1, targets=40, masters=4):
    """A table whose coefficients are products of a few shared short factors
    (denominators) and longer ones (numerators), as a reduction's are."""
    rng = random.Random(seed)
    s, t, d = sympy.symbols(VARIABLES)
    short = [d - 4, d - 6, s, t, s + t, 2 * d - 7, s - t + 1]
    long_ = [s ** 2 * d + 3 * t * d - 5, d ** 3 - 2 * s * t + 7 * s - 1, s * t * d + t ** 2 - 4 * d + 9, s + t + d + 1]
    table = {}
    for k in range(targets):
        row = {}
        for m in range(masters):
            if rng.random() < 0.3:
                continue
            num = product_terms(rng, short + long_, rng.randint(0, 3))
            den = product_terms(rng, short, rng.randint(1, 4))
            row[(m + 1, 1)] = RationalFunction.from_integers(VARIABLES, num, den)
        table[(k + 2, 1)] = row
    # a coefficient shared by two targets, and a numerator object shared by two coefficients
    table[(0, 9)] = dict(table[(2, 1)])
    return SimpleNamespace(family_name="fam", variables=VARIABLES, masters=[(m + 1, 1) for m in range(masters)],
                           targets=list(table), table=table)


@pytest.fixture(scope="module")
def table():
    return random_table()


@pytest.fixture
def always_parallel(monkeypatch):
    # every table worth workers, each worker worth its start
    monkeypatch.setattr(polynomial_texts, "PARALLEL_SECONDS", 0.0)
    monkeypatch.setattr(polynomial_texts, "WORKER_SECONDS", 1e-9)


@pytest.mark.skipif(not polynomial_texts._can_fork(), reason="worker processes are forked on Linux only")
@pytest.mark.parametrize("fmt, factored", [(f, x) for f in FORMATS for x in (True, False)])
def test_workers_write_what_one_process_writes(table, always_parallel, monkeypatch, fmt, factored):
    monkeypatch.setattr(table_formats, "NUMERATOR_TERMS", 12)   # some numerators stay expanded
    alone = export(table, fmt, factored=factored, workers=1)
    assert export(table, fmt, factored=factored, workers=3) == alone
    small = SimpleNamespace(**{**vars(table), "targets": table.targets[:1]})
    assert export(small, fmt, factored=factored, workers=50) == export(small, fmt, factored=factored, workers=1)


@pytest.mark.skipif(not polynomial_texts._can_fork(), reason="worker processes are forked on Linux only")
def test_a_worker_that_dies_or_fails_leaves_its_share_to_this_process(table, always_parallel, monkeypatch):
    alone = export(table, "mathematica", workers=1)
    parent, texts = os.getpid(), polynomial_texts._texts

    def dying(job, which, *writers):
        if os.getpid() != parent:
            os._exit(3)
        return texts(job, which, *writers)

    monkeypatch.setattr(polynomial_texts, "_texts", dying)
    assert export(table, "mathematica", workers=4) == alone

    def failing(job, which, *writers):
        if os.getpid() != parent:
            raise RuntimeError("a worker's error")
        return texts(job, which, *writers)

    monkeypatch.setattr(polynomial_texts, "_texts", failing)
    assert export(table, "mathematica", workers=4) == alone
    assert not _children_left()


def _children_left():
    try:
        os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        return False
    return True


def test_trial_division_by_known_factors_gives_the_factors_of_a_full_factorisation():
    pytest.importorskip("flint")
    rng = random.Random(5)
    s, t, d = sympy.symbols(VARIABLES)
    factors = [d - 4, d - 4, s, t ** 2 + 1, s + t - d, 3 * s - 2 * t + 5, s * t * d - 1, (d - 6) ** 2]
    polys = [tuple(sorted(product_terms(rng, factors, rng.randint(1, 6)).items(),
                          key=lambda et: polynomial_factors._order(et[0]))) for _ in range(60)]
    polys.append(polys[3])
    polys.append(((((0, 0, 0)), 12),))   # a constant
    trial = PolynomialFactors(3, trial_division=True)
    plain = PolynomialFactors(3)
    by_sympy = _sympy_factor(3)
    for p in polys:
        got = trial(p)
        assert got == plain(p)
        if len(p) > 1:
            assert got == by_sympy(p)


@pytest.mark.parametrize("seed", range(6))
def test_a_whole_polynomial_is_its_content_and_its_primitive_part(seed):
    rng = random.Random(seed)
    terms = {(rng.randint(0, 3), rng.randint(0, 3)): rng.choice([-1, 1]) * rng.randint(1, 9) * 6
             for _ in range(rng.randint(1, 8))}
    canonical = tuple(sorted(terms.items(), key=lambda et: polynomial_factors._order(et[0])))
    g = math.gcd(*terms.values())
    assert _whole(canonical) == _normalised(g, [({e: c // g for e, c in terms.items()}, 1)])


def test_json_terms_are_what_json_writes():
    rng = random.Random(2)
    exponents = polynomial_texts._JsonExponents()
    for _ in range(20):
        p = tuple(((rng.randint(0, 4), rng.randint(0, 4), rng.randint(0, 30)), rng.choice([-1, 1]) * rng.randint(1, 10 ** 30))
                  for _ in range(rng.randint(1, 6)))
        assert polynomial_texts._json_terms(p, exponents) == json.dumps([[list(e), str(c)] for e, c in p])


@pytest.mark.parametrize("fmt, ext", [("mathematica", ".m"), ("form", ".frm"), ("sympy", ".txt"), ("json", ".json")])
def test_the_file_holds_the_exported_text(table, tmp_path, fmt, ext):
    path = tmp_path / f"table{ext}"
    write_table(table, str(path), workers=1)
    assert path.read_text() == export(table, fmt, workers=1)
    empty = SimpleNamespace(family_name="fam", variables=VARIABLES, masters=[], targets=[], table={})
    write_table(empty, str(path))
    assert path.read_text() == (export(empty, fmt) or "\n")


def test_workers_must_be_positive(table):
    with pytest.raises(ValueError, match="workers must be 1 or more, got 0"):
        export(table, "mathematica", workers=0)


@pytest.mark.parametrize("text", ["-(-5 + d)/s", "1", 'a"b', "back\\slash", "tab\there", "déjà", "\x7f", "x^2*y", ""])
def test_json_strings_are_what_json_writes(text):
    assert table_formats._json_string(text) == json.dumps(text)


class _FreshRows(dict):
    """A table's rows made anew at every access, coefficients and their terms new objects each time."""

    def __getitem__(self, t):
        return {m: RationalFunction.from_terms(c.variables, [(tuple(e), k) for e, k in c.numerator],
                                               [(tuple(e), k) for e, k in c.denominator])
                for m, c in super().__getitem__(t).items()}


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_table_whose_rows_are_made_anew_at_each_access_is_written_alike(table, fmt):
    fresh = SimpleNamespace(**{**vars(table), "table": _FreshRows(table.table)})
    assert export(fresh, fmt, workers=1) == export(table, fmt, workers=1)


@pytest.mark.parametrize("seed", range(3))
def test_factors_of_random_polynomials_are_sympys(seed):
    """python-flint's factors (an irreducible polynomial kept as its own
    terms over its content) against sympy's, on random polynomials: most
    irreducible, some times a short factor or a square, contents and signs
    of either kind."""
    pytest.importorskip("flint")
    rng = random.Random(seed)
    gens = sympy.symbols(VARIABLES)
    flint_factors, by_sympy = PolynomialFactors(3), _sympy_factor(3)
    for _ in range(25):
        expr = sum(rng.randint(-9, 9) * gens[0] ** rng.randint(0, 3) * gens[1] ** rng.randint(0, 2)
                   * gens[2] ** rng.randint(0, 2) for _ in range(rng.randint(1, 7)))
        expr *= rng.choice([1, -1, 3, -10]) * rng.choice([1, 1, gens[2] - 4, (gens[0] - gens[1]) ** 2])
        poly = sympy.Poly(sympy.expand(expr), *gens)
        if poly.is_zero:
            continue
        terms = tuple(sorted(((e, int(c)) for e, c in poly.as_dict().items()),
                             key=lambda et: polynomial_factors._order(et[0])))
        assert flint_factors(terms) == (by_sympy(terms) if len(terms) > 1 or any(terms[0][0])
                                        else polynomial_factors.Factored(terms[0][1], ())), expr


def test_chunks_take_every_polynomial_once_costliest_first_and_shrink():
    rng = random.Random(3)
    cost = [rng.random() ** 3 for _ in range(5000)]
    chunks = polynomial_texts._chunks(cost, 8)
    assert sorted(i for c in chunks for i in c) == list(range(len(cost)))
    order = [i for c in chunks for i in c]
    assert all(cost[a] >= cost[b] for a, b in zip(order, order[1:]))
    sums = [sum(cost[i] for i in c) for c in chunks]
    assert sums[0] > 4 * sums[-2] and len(chunks) <= 4096
