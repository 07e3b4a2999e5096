"""Integral families, their IBP systems and reduction tables.

A family of Feynman integrals at a numeric point modulo 1000003::

    from tarnwick_family import Family, reduce_family

    bubble = Family(
        loops=1, externals=1,
        propagators=[[1, 0], [1, 1]],      # l, l + p (coefficients over l, p)
        masses=[3, 5], products=[[19]],    # m1^2, m2^2; p.p
        dimension="37/7",                  # integers or exact fractions
    )
    red = reduce_family(bubble, dots=2, numerators=1, targets=[(2, 1), (1, 3)])
    red.masters                            # [(1, 1), (1, 0), (0, 1)]
    red.table[(2, 1)]                      # {(1, 1): c1, (1, 0): c2, (0, 1): c3}
    red.complete[(2, 1)]                   # True when it reduces to masters inside the seeds

Integrals are exponent tuples nu: I(nu) = int prod d^d l / prod D_a^nu_a with
D_a = q_a^2 - m_a^2; nu_a <= 0 is a numerator. The default ordering, which
decides what is expressed through what, puts more complex integrals first:
more positive exponents, then a larger sum of them, then a larger sum of
numerator powers, then the exponents themselves, larger first. Pass
`order=` (a key function; smaller keys are more complex) to replace it.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from fractions import Fraction
from typing import Callable, Iterable, Sequence

import tarnwick

P = 1000003
Exponents = tuple[int, ...]


def to_field(value) -> int:
    """An integer, a Fraction or a string such as "37/7", reduced modulo 1000003."""
    if isinstance(value, str):
        value = Fraction(value)
    if isinstance(value, bool):
        raise TypeError(f"expected a number, got {value!r}")
    if isinstance(value, int):
        return value % P
    if isinstance(value, Fraction):
        if value.denominator % P == 0:
            raise ValueError(f"{value} has no value modulo {P}: its denominator is a multiple of it")
        return value.numerator * pow(value.denominator, -1, P) % P
    raise TypeError(f"expected an integer or an exact fraction, got {value!r} ({type(value).__name__})")


@dataclass
class Family:
    """L loop momenta, E external momenta and N = L(L+1)/2 + L*E propagators,
    each given by integer coefficients over (l_1..l_L, p_1..p_E)."""

    loops: int
    externals: int
    propagators: Sequence[Sequence[int]]
    masses: Sequence = ()
    products: Sequence[Sequence] = ()
    dimension: object = 0
    name: str = ""

    def __post_init__(self):
        n = self.loops * (self.loops + 1) // 2 + self.loops * self.externals
        if not self.masses:
            self.masses = [0] * len(self.propagators)
        if len(self.propagators) != n:
            raise ValueError(
                f"a family with {self.loops} loops and {self.externals} external momenta needs {n} "
                f"propagators (add irreducible numerators), got {len(self.propagators)}"
            )
        if len(self.masses) != n:
            raise ValueError(f"need {n} squared masses, got {len(self.masses)}")
        if self.externals and len(self.products) != self.externals:
            raise ValueError(f"need the {self.externals} x {self.externals} matrix of external scalar products")

    @property
    def size(self) -> int:
        return len(self.propagators)

    def _arguments(self, seeds: Iterable[Exponents]) -> tuple:
        return (
            self.loops,
            self.externals,
            [list(map(int, q)) for q in self.propagators],
            [to_field(m) for m in self.masses],
            [[to_field(x) for x in row] for row in self.products],
            to_field(self.dimension),
            [tuple(s) for s in seeds],
        )

    def _fail(self, e: ValueError) -> ValueError:
        return ValueError(f"family {self.name}: {e}" if self.name else str(e))

    def ibp_system(self, seeds: Iterable[Exponents]) -> tuple[list[Exponents], list[dict[int, int]]]:
        """(integrals, equations): the IBP relations of the seeds over indices,
        integrals[i] being the exponents of index i, more complex first."""
        try:
            return tarnwick.ibp_system(*self._arguments(seeds))
        except ValueError as e:
            raise self._fail(e) from None

    def reduced_rows(self, seeds: Iterable[Exponents], progress: bool = False):
        """(integrals, rows, number of equations): the IBP system of the seeds
        generated and reduced in one call, the equations never becoming Python
        objects."""
        try:
            return tarnwick.reduce_ibp_family(*self._arguments(seeds), progress)
        except ValueError as e:
            raise self._fail(e) from None


def default_order(e: Exponents):
    """Sort key under which more complex integrals come first."""
    positive = [x for x in e if x > 0]
    return (-len(positive), -sum(positive), sum(x for x in e if x < 0), tuple(-x for x in e))


@dataclass
class Reduction:
    """The reduction of a family: every reduced integral's expression through the
    master integrals, the masters, and for each target whether it is complete."""

    integrals: list[Exponents]
    masters: list[Exponents]
    table: dict[Exponents, dict[Exponents, int]]
    complete: dict[Exponents, bool] = field(default_factory=dict)
    advice: dict[Exponents, str] = field(default_factory=dict)
    equations: int = 0

    def expression(self, integral: Exponents) -> dict[Exponents, int]:
        """Coefficients c with I(integral) = sum c[M] I(M) over masters M."""
        integral = tuple(integral)
        if integral in self.table:
            return self.table[integral]
        if integral in self.masters:
            return {integral: 1}
        raise KeyError(f"{integral} is not reduced by this system; widen the seeds")


def _label(e: Exponents) -> str:
    return "I(" + ",".join(map(str, e)) + ")"


def reduce_family(
    family: Family,
    top: Sequence[int] | None = None,
    dots: int = 1,
    numerators: int = 1,
    targets: Iterable[Exponents] = (),
    order: Callable[[Exponents], object] | None = None,
    progress: bool = False,
) -> Reduction:
    """Generates the IBP system of `family` (seeds: every sector under `top`,
    default all propagators, with up to `dots` extra powers and `numerators`
    numerator powers) and reduces it with `tarnwick.reduce_ibps`."""
    top = list(top) if top is not None else [1] * family.size
    seeds = tarnwick.seed_integrals(top, dots, numerators)
    if order is None:
        integrals, rows, n_equations = family.reduced_rows(seeds, progress)
    else:
        integrals, equations = family.ibp_system(seeds)
        new = sorted(range(len(integrals)), key=lambda i: order(integrals[i]))
        rank = {old: r for r, old in enumerate(new)}
        integrals = [integrals[i] for i in new]
        equations = [{rank[k]: v for k, v in eq.items()} for eq in equations]
        n_equations = len(equations)
        rows = tarnwick.reduce_ibps(equations, progress)
    pivots = {p for p, _ in rows}
    inside = set(map(tuple, seeds))
    non_pivot = {k for _, eq in rows for k in eq if k not in pivots}
    masters = sorted((integrals[k] for k in non_pivot | (set(range(len(integrals))) - pivots) if integrals[k] in inside),
                     key=order or default_order)
    table: dict[Exponents, dict[Exponents, int]] = {}
    for p, eq in rows:
        c = eq[p]
        inv = pow(c, -1, P)
        table[integrals[p]] = {integrals[k]: (-v * inv) % P for k, v in eq.items() if k != p}
    red = Reduction(integrals=list(integrals), masters=masters, table=table, equations=n_equations)
    master_set = set(masters)
    max_dots = dots
    for t in map(tuple, targets):
        expr = table.get(t)
        if expr is None:
            ok = t in master_set
            red.complete[t] = ok
            red.advice[t] = "" if ok else f"{_label(t)} is outside the seeds: widen dots or numerators"
            continue
        edge = [m for m in expr if m not in master_set]
        red.complete[t] = not edge
        if edge:
            need_dots = any(sum(x - 1 for x in m if x > 0) > max_dots for m in edge)
            need_num = any(sum(-x for x in m if x < 0) > numerators for m in edge)
            what = " and ".join(w for w, f in (("dots", need_dots), ("numerators", need_num)) if f) or "the seeds"
            red.advice[t] = (f"{_label(t)} still touches {', '.join(map(_label, edge[:4]))}"
                             f"{' ...' if len(edge) > 4 else ''} at the edge of the seeds: widen {what}")
        else:
            red.advice[t] = ""
    return red


def load_family_file(path: str) -> tuple[Family, dict]:
    """A family and its reduction settings from a TOML or JSON file (see the README)."""
    import json

    with open(path, "rb") as f:
        raw = f.read()
    try:
        if path.endswith(".json"):
            data = json.loads(raw)
        else:
            try:
                import tomllib
            except ImportError:  # Python < 3.11
                raise ValueError("reading TOML needs Python 3.11 or newer; use a .json file") from None
            data = tomllib.loads(raw.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as e:
        raise ValueError(f"{path}: not a valid family file: {e}") from None
    if not isinstance(data, dict):
        raise ValueError(f"{path}: a family file holds a table of settings, not {type(data).__name__}")
    try:
        fam = Family(
            loops=int(data["loops"]),
            externals=int(data.get("externals", 0)),
            propagators=data["propagators"],
            masses=data.get("masses", ()),
            products=data.get("products", ()),
            dimension=data.get("dimension", 0),
            name=str(data.get("name", path)),
        )
    except KeyError as e:
        raise ValueError(f"{path}: missing key {e.args[0]!r}") from None
    except (TypeError, ValueError) as e:
        raise ValueError(f"{path}: {e}") from None
    settings = {
        "top": data.get("top"),
        "dots": int(data.get("dots", 1)),
        "numerators": int(data.get("numerators", 1)),
        "targets": [tuple(t) for t in data.get("targets", [])],
    }
    return fam, settings
