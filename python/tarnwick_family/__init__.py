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
    red.masters                            # [(1, 1), (0, 1), (1, 0)]
    red.table[(2, 1)]                      # {(1, 1): c1, (1, 0): c2, (0, 1): c3}
    red.complete[(2, 1)]                   # True when it reduces to masters inside the seeds

Integrals are exponent tuples nu: I(nu) = int prod d^d l / prod D_a^nu_a with
D_a = q_a^2 - m_a^2; nu_a <= 0 is a numerator. The default ordering, which
decides what is expressed through what, puts more complex integrals first:
more positive exponents, then a larger sum of them, then a larger sum of
numerator powers, then the sector made of later propagators (list the
irreducible numerators last, and masters stay out of the sectors that need
one as a propagator), then the exponents themselves, larger first. Pass
`order=` (a key function; smaller keys are more complex) to replace it.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable, Iterable, Mapping, Sequence

import tarnwick
from tarnwick_family.expressions import Expression
from tarnwick_family.validation import (
    FILE_KEYS,
    ROW_FORM_KEYS,
    FamilyError,
    FamilyTypeError,
    Where,
    argument_where,
    check_int,
    check_list,
    check_products,
    check_shape,
    check_number,
    check_seed_size,
    check_targets,
    check_top,
    check_value,
    check_variables,
    file_where,
    same_value,
)

P = 1000003
Exponents = tuple[int, ...]


def to_field(value, where: str = "value") -> int:
    """An integer, a Fraction or a string such as "37/7", reduced modulo 1000003."""
    x = check_number(value, where)
    if x.denominator % P == 0:
        raise FamilyError(f"{where}: {value} has no value modulo {P}: its denominator is a multiple of it")
    return x.numerator * pow(x.denominator, -1, P) % P


class Family:
    """An integral family: L loop momenta, E external momenta and
    N = L(L+1)/2 + L*E propagators D_a = q_a^2 - m_a^2, each q_a given by its
    integer coefficients over (l_1..l_L, p_1..p_E).

    masses: the N squared masses (0 for massless propagators and numerators);
    products: the symmetric E x E matrix of p_i.p_j (omit or [] when E = 0);
    dimension: d. Numbers are integers, Fractions or strings "p/q". Every
    argument is checked: a wrong kind raises FamilyTypeError (a TypeError), a
    wrong value FamilyError (a ValueError), naming the argument and element.
    """

    def __init__(self, loops: int, externals: int, propagators: Sequence[Sequence[int]], *,
                 masses: Sequence, dimension, products: Sequence[Sequence] | None = None, name: str = "",
                 variables: Sequence[str] = ()):
        self._check(argument_where("Family"), loops, externals, propagators, masses, products, dimension, name,
                    variables)

    def _check(self, where: Where, loops, externals, propagators, masses, products, dimension, name,
               variables=()) -> None:
        self.variables = check_variables(variables, where("variables"))
        self.loops, self.externals, self.propagators = check_shape(loops, externals, propagators, where)
        n = len(self.propagators)

        def value(x, at: str):
            return check_value(x, at, self.variables)

        self.masses = [value(m, where(f"masses[{a}]"))
                       for a, m in enumerate(check_list(masses, where("masses"), length=n,
                                                        what=f"a list of {n} squared mass{'es' if n != 1 else ''}"))]
        self.products = check_products(products, self.externals, where, number=value,
                                       same=lambda x, y: same_value(x, y, self.variables))
        self.dimension = value(dimension, where("dimension"))
        if not isinstance(name, str):
            raise FamilyTypeError(f"{where('name')}: expected a string, got {name!r} ({type(name).__name__})")
        self.name = name
        self._where = where
        # Whether the propagators span every loop scalar product depends on
        # their momenta alone: checked now, with zero kinematics, before any work.
        n, E = len(self.propagators), self.externals
        try:
            tarnwick.ibp_system(self.loops, E, self.propagators, [0] * n, [[0] * E for _ in range(E)], 0, [])
        except ValueError as e:
            raise FamilyError(f"{where('propagators')}: {e}") from None

    @classmethod
    def _from_settings(cls, data: dict, where: Where) -> "Family":
        family = cls.__new__(cls)
        family._check(where, data["loops"], data["externals"], data["propagators"], data["masses"],
                      data.get("products"), data["dimension"], data.get("name", ""), data.get("variables", ()))
        return family

    @classmethod
    def from_momenta(cls, loop_momenta: Sequence[str], propagators: Sequence, *, dimension,
                     external_momenta: Sequence[str] = (), momentum_conservation: Sequence[str] | None = None,
                     scalar_products: Sequence = (), variables: Sequence[str] = (), name: str = "") -> "Family":
        """A family written with momenta, as in a family file (see
        tarnwick_family.momenta): propagators as [momentum, mass^2] pairs or
        "q^2 - m^2" strings, kinematics as rules [[q1, q2], value]. Checked
        like the file; FamilyError names the argument and element at fault."""
        where = argument_where("Family.from_momenta")
        data = {"loop_momenta": loop_momenta, "external_momenta": external_momenta,
                "momentum_conservation": momentum_conservation, "propagators": propagators,
                "scalar_products": scalar_products, "variables": variables}
        from tarnwick_family.momenta import rows_from_momenta

        settings = rows_from_momenta(data, where)
        settings.update(dimension=dimension, name=name)
        return cls._from_settings(settings, where)

    def __repr__(self) -> str:
        return (f"Family(loops={self.loops}, externals={self.externals}, propagators={self.propagators}, "
                f"masses={[str(m) for m in self.masses]}, products={[[str(x) for x in r] for r in self.products]}, "
                f"dimension={str(self.dimension)!r}, name={self.name!r}, variables={list(self.variables)!r})")

    def __eq__(self, other) -> bool:
        if not isinstance(other, Family):
            return NotImplemented
        return (self.loops, self.externals, self.propagators, self.masses, self.products, self.dimension,
                self.variables) == (other.loops, other.externals, other.propagators, other.masses, other.products,
                                    other.dimension, other.variables)

    def quantities(self) -> list:
        """The kinematic quantities in the evaluator's order: the N squared
        masses, the E x E external products (row-major), then d."""
        return [*self.masses, *(x for row in self.products for x in row), self.dimension]

    def at(self, point: Mapping[str, object]) -> "Family":
        """The numeric family at a point: a value (integer, Fraction or "p/q")
        for every variable. FamilyError names a missing or unknown variable,
        a bad value, or an expression whose denominator vanishes there."""
        where = argument_where("Family.at")
        if not isinstance(point, Mapping):
            raise FamilyTypeError(f"{where('point')}: expected a mapping from variable names to values, "
                                  f"got {type(point).__name__}")
        unknown = [k for k in point if k not in self.variables]
        if unknown:
            raise FamilyError(f"{where('point')}: unknown variable {unknown[0]!r} (variables: "
                              f"{', '.join(self.variables) or 'none'})")
        missing = [v for v in self.variables if v not in point]
        if missing:
            raise FamilyError(f"{where('point')}: no value for {', '.join(map(repr, missing))}")
        values = {k: check_number(v, where(f"point[{k!r}]")) for k, v in point.items()}

        def fix(x):
            return x.at(values) if isinstance(x, Expression) else x

        fixed = Family.__new__(Family)
        fixed.__dict__.update(self.__dict__)
        fixed.variables = ()
        fixed.masses = [fix(m) for m in self.masses]
        fixed.products = [[fix(x) for x in row] for row in self.products]
        fixed.dimension = fix(self.dimension)
        return fixed

    @property
    def size(self) -> int:
        return len(self.propagators)

    def _arguments(self, seeds: Iterable[Exponents]) -> tuple:
        w = self._where
        if self.variables:
            raise FamilyError(
                f"{self.name or 'the family'} has variables {', '.join(self.variables)}: fix them with "
                f"family.at({{...}}) for a numeric reduction, or use learn() for the reduction as a function")
        return (
            self.loops,
            self.externals,
            [list(q) for q in self.propagators],
            [to_field(m, w(f"masses[{a}]")) for a, m in enumerate(self.masses)],
            [[to_field(x, w(f"products[{i}][{j}]")) for j, x in enumerate(row)] for i, row in enumerate(self.products)],
            to_field(self.dimension, w("dimension")),
            [tuple(s) for s in seeds],
        )

    def _fail(self, e: ValueError) -> ValueError:
        return FamilyError(f"family {self.name}: {e}" if self.name else str(e))

    def ibp_system(self, seeds: Iterable[Exponents], progress: bool = False) -> tuple[list[Exponents], list[dict[int, int]]]:
        """(integrals, equations): the IBP relations of the seeds over indices,
        integrals[i] being the exponents of index i, more complex first."""
        arguments = self._arguments(seeds)
        try:
            return tarnwick.ibp_system(*arguments, progress)
        except ValueError as e:
            raise self._fail(e) from None

    def reduced_rows(self, seeds: Iterable[Exponents], progress: bool = False):
        """(integrals, rows, number of equations): the IBP system of the seeds
        generated and reduced in one call, the equations never becoming Python
        objects."""
        arguments = self._arguments(seeds)
        try:
            return tarnwick._reduce_ibp_family(*arguments, progress)
        except ValueError as e:
            raise self._fail(e) from None


def default_order(e: Exponents):
    """Sort key under which more complex integrals come first: more positive
    exponents, a larger sum of them, a larger sum of numerator powers, then
    the sector whose propagators come later in the family (by its bitmask,
    larger first: with the irreducible numerators listed last, a sector that
    needs one as a propagator is more complex, and masters stay in the
    sectors of the true propagators), then the exponents, larger first."""
    positive = [x for x in e if x > 0]
    return (-len(positive), -sum(positive), sum(x for x in e if x < 0),
            -sum(1 << a for a, x in enumerate(e) if x > 0), tuple(-x for x in e))


@dataclass
class Reduction:
    """The reduction of a family: every reduced integral's expression, the
    master integrals, and what each entry is.

    `table[I]` gives I through the integrals left unreduced. An entry is
    complete (`entry_complete[I]`) when all of those are masters; otherwise it
    still holds integrals outside the seeds. `edge_masters` are the masters
    that sit at the edge of the seeds (as many dots or numerator powers as the
    seeds allow): such a candidate may reduce once the seeds are widened, and
    `master_advice` says which limit to raise.
    """

    integrals: list[Exponents]
    masters: list[Exponents]
    table: dict[Exponents, dict[Exponents, int]]
    complete: dict[Exponents, bool] = field(default_factory=dict)
    advice: dict[Exponents, str] = field(default_factory=dict)
    equations: int = 0
    entry_complete: dict[Exponents, bool] = field(default_factory=dict)
    edge_masters: list[Exponents] = field(default_factory=list)
    master_advice: str = ""
    # With symmetries=True: sectors as 0/1 tuples.
    zero_sectors: list[Exponents] = field(default_factory=list)
    unique_sectors: list[Exponents] = field(default_factory=list)
    mapped_sectors: dict[Exponents, Exponents] = field(default_factory=dict)

    def expression(self, integral: Exponents) -> dict[Exponents, int]:
        """Coefficients c with I(integral) = sum c[M] I(M) over masters M."""
        integral = tuple(integral)
        if integral in self.table:
            return self.table[integral]
        if integral in self.masters:
            return {integral: 1}
        sector = tuple(int(x > 0) for x in integral)
        if any(len(z) == len(sector) and all(a <= b for a, b in zip(sector, z)) for z in self.zero_sectors):
            return {}   # a zero sector's integrals are 0
        raise KeyError(f"{integral} is not reduced by this system; widen the seeds")


def _label(e: Exponents) -> str:
    return "I(" + ",".join(map(str, e)) + ")"


def _dots(e: Exponents) -> int:
    return sum(x - 1 for x in e if x > 0)


def _numerator_powers(e: Exponents) -> int:
    return sum(-x for x in e if x < 0)


def _widen(dots: bool, numerators: bool) -> str:
    return " and ".join(w for w, f in (("dots", dots), ("numerators", numerators)) if f) or "the seeds"


def seed_edge(masters: Sequence[Exponents], dots: int, numerators: int) -> tuple[list[Exponents], str]:
    """The masters at the edge of the seeds (as many dots or numerator powers
    as the seeds allow: such a candidate may reduce once the seeds are
    widened) and advice on which limit to raise ("" when there are none)."""
    edge_dots = {m for m in masters if dots > 0 and _dots(m) >= dots}
    edge_num = {m for m in masters if numerators > 0 and _numerator_powers(m) >= numerators}
    edge = [m for m in masters if m in edge_dots or m in edge_num]
    if not edge:
        return [], ""
    return edge, (f"{len(edge)} master candidate{'s' if len(edge) != 1 else ''} at the edge of the seeds "
                  f"({', '.join(map(_label, edge[:4]))}{' ...' if len(edge) > 4 else ''}) may reduce with wider "
                  f"seeds: widen {_widen(bool(edge_dots), bool(edge_num))} to check")


def check_seeds(family: Family, top, dots, numerators, targets, where: Where):
    """Checked seed settings: (top, dots, numerators, targets), or FamilyError
    naming the setting; seeds that cannot fit in memory are refused here,
    before any is made. Without a top, the seeds lie under the sectors of
    the targets (every propagator positive in one of them: IBP relations of
    a sector reach only it and its subsectors), or every sector when there
    are no targets."""
    n = family.size
    dots = check_int(dots, where("dots"), low=0)
    numerators = check_int(numerators, where("numerators"), low=0)
    targets = check_targets(targets, n, where("targets"))
    if top is not None:
        top = check_top(top, n, where("top"))
    else:
        top = [int(any(t[a] > 0 for t in targets)) for a in range(n)] if targets else [1] * n
        if not any(top):
            top = [1] * n
    check_seed_size(top, dots, numerators, family.loops, family.externals,
                    where=f"{where.prefix}{where.kind}s dots and numerators")
    return top, dots, numerators, targets


def reduce_family(
    family: Family,
    top: Sequence[int] | None = None,
    dots: int = 1,
    numerators: int = 1,
    targets: Iterable[Exponents] = (),
    order: Callable[[Exponents], object] | None = None,
    progress: bool = False,
    symmetries: bool = False,
    preferred_masters: Iterable[Exponents] = (),
    _where: Where | None = None,
) -> Reduction:
    """Generates the IBP system of `family` (seeds: every sector under `top`,
    default all propagators, with up to `dots` extra powers and `numerators`
    numerator powers) and reduces it with `tarnwick.reduce_ibps`.

    Raises FamilyError (a ValueError) for bad settings, naming the argument,
    and for seeds too large for memory with the estimate; KeyboardInterrupt
    stops the C++ work within about 100 ms.

    symmetries: also use zero sectors (Lee's criterion: their integrals are 0
    and make no seeds) and maps between sectors (integrals of a mapped sector
    are expressed through its class's unique sector, and unique sectors'
    maps onto themselves relate their own integrals); the result lists the
    zero, unique and mapped sectors.

    preferred_masters: integrals ordered as the simplest of those with as
    many positive exponents (the simplest of their sectors), in the order
    given, so that they are the masters wherever they form a basis;
    FamilyError names those that cannot be (zero, outside the seeds, or
    reducible to the others)."""
    if not isinstance(family, Family):
        raise FamilyTypeError(f"reduce_family: argument family: expected a Family, got {type(family).__name__}")
    where = _where or argument_where("reduce_family")
    family._arguments(())  # numeric, and every number has a value in the field
    if not isinstance(targets, (list, tuple, str, bytes, dict)) and hasattr(targets, "__iter__"):
        targets = list(targets)  # a generator or another iterable of exponent tuples
    top, dots, numerators, targets = check_seeds(family, top, dots, numerators, targets, where)
    preferred = list(dict.fromkeys(check_targets(
        preferred_masters if isinstance(preferred_masters, (list, tuple)) else list(preferred_masters),
        family.size, where("preferred_masters"))))
    if preferred:
        rank = {p: k for k, p in enumerate(preferred)}
        base = order or default_order

        def order(e, base=base, rank=rank):   # noqa: F811  (the preferred ones last of their size)
            k = rank.get(e)
            lines = -sum(1 for x in e if x > 0)
            return (lines, 0, base(e)) if k is None else (lines, 1, k)
    seeds = tarnwick.seed_integrals(top, dots, numerators)
    maps = None
    if symmetries:
        from tarnwick_family.sectors import find_sectors, sector_of

        maps = find_sectors(family, {sector_of(e) for e in seeds})
        seeds = [e for e in seeds if sector_of(e) not in maps.zero]
        integrals, equations = _renumbered(*_with_symmetries(family, maps, seeds, progress), order or default_order)
        n_equations = len(equations)
        rows = tarnwick.reduce_ibps(equations, progress)
    elif order is None:
        integrals, rows, n_equations = family.reduced_rows(seeds, progress)
    else:
        integrals, equations = _renumbered(*family.ibp_system(seeds, progress), order)
        n_equations = len(equations)
        rows = tarnwick.reduce_ibps(equations, progress)
    pivots = {p for p, _ in rows}
    inside = set(map(tuple, seeds))
    non_pivot = {k for _, eq in rows for k in eq if k not in pivots}
    masters = sorted((integrals[k] for k in non_pivot | (set(range(len(integrals))) - pivots) if integrals[k] in inside),
                     key=order or default_order)
    master_set = set(masters)
    table: dict[Exponents, dict[Exponents, int]] = {}
    entry_complete: dict[Exponents, bool] = {}
    for p, eq in rows:
        c = eq[p]
        inv = pow(c, -1, P)
        expr = {integrals[k]: (-v * inv) % P for k, v in eq.items() if k != p}
        table[integrals[p]] = expr
        entry_complete[integrals[p]] = all(m in master_set for m in expr)
    edge_masters, master_advice = seed_edge(masters, dots, numerators)
    if preferred:
        from tarnwick_family.learned import check_preferred

        check_preferred(preferred, masters, seeds, maps.zero if maps is not None else (), where)
    red = Reduction(integrals=list(integrals), masters=masters, table=table, equations=n_equations,
                    entry_complete=entry_complete, edge_masters=edge_masters, master_advice=master_advice)
    if maps is not None:
        def bits(sector: int) -> Exponents:
            return tuple(sector >> a & 1 for a in range(family.size))
        red.zero_sectors = sorted(map(bits, maps.zero), key=default_order)
        red.unique_sectors = [bits(u) for u in maps.unique]
        red.mapped_sectors = {bits(a): bits(r) for a, (r, _, _) in maps.mapped.items()}
    zero_target = _zero_sector_test(family, maps)
    for t in targets:
        expr = table.get(t)
        if (expr is None and t not in master_set) or (expr is not None and any(m not in master_set for m in expr)):
            if zero_target(t):   # scaleless: 0 whatever the seeds reach
                table[t], entry_complete[t], red.complete[t], red.advice[t] = {}, True, True, ""
                continue
        if expr is None:
            ok = t in master_set
            red.complete[t] = ok
            red.advice[t] = "" if ok else f"{_label(t)} is outside the seeds: widen {_widen(_dots(t) > dots, _numerator_powers(t) > numerators)}"
            continue
        edge = [m for m in expr if m not in master_set]
        red.complete[t] = not edge
        if edge:
            need_dots = any(_dots(m) > dots for m in edge)
            need_num = any(_numerator_powers(m) > numerators for m in edge)
            red.advice[t] = (f"{_label(t)} still touches {', '.join(map(_label, edge[:4]))}"
                             f"{' ...' if len(edge) > 4 else ''} at the edge of the seeds: widen {_widen(need_dots, need_num)}")
        else:
            red.advice[t] = ""
    return red


def _zero_sector_test(family: Family, maps) -> Callable[[Exponents], bool]:
    """Whether an integral lies in a zero sector (a subsector of a zero one
    found with the symmetries, or one that Lee's criterion finds scaleless
    at the family's point), each sector tested once."""
    from tarnwick_family.sectors import is_zero_sector, sector_of

    known: dict[int, bool] = {}

    def test(e: Exponents) -> bool:
        s = sector_of(e)
        if s not in known:
            known[s] = (maps is not None and any(s & z == s for z in maps.zero)) or is_zero_sector(family, s)
        return known[s]
    return test


def _renumbered(integrals, equations, key):
    """Integrals sorted by `key` (smaller keys more complex, smaller indices)
    and the equations over the new indices."""
    new = sorted(range(len(integrals)), key=lambda i: key(integrals[i]))
    rank = {old: r for r, old in enumerate(new)}
    return [integrals[i] for i in new], [{rank[k]: v for k, v in eq.items()} for eq in equations]


def _with_symmetries(family: Family, maps, seeds, progress: bool):
    """The IBP system of the seeds with the symmetry relations and I = 0 for
    every integral of a zero sector: (integrals, equations over indices)."""
    from fractions import Fraction

    from tarnwick_family.sectors import is_zero_sector, sector_of, symmetry_relations

    integrals, equations = family.ibp_system(seeds, progress)
    integrals = list(integrals)
    index = {e: i for i, e in enumerate(integrals)}

    def idx(e) -> int:
        i = index.get(e)
        if i is None:
            i = index[e] = len(integrals)
            integrals.append(e)
        return i

    def residue(c: Fraction) -> int:
        return c.numerator % P * pow(c.denominator % P, -1, P) % P
    for rel in symmetry_relations(family, maps, seeds):
        eq = {}
        for e, c in rel.items():
            v = residue(Fraction(c))
            if v:
                eq[idx(e)] = v
        if eq:
            equations.append(eq)
    zero_cache: dict[int, bool] = {}

    def zero(s: int) -> bool:
        if s not in zero_cache:
            zero_cache[s] = any(s & z == s for z in maps.zero) or is_zero_sector(family, s)
        return zero_cache[s]
    for i, e in enumerate(list(integrals)):
        if zero(sector_of(e)):
            equations.append({i: 1})
    return integrals, equations


def _read_settings(path: str) -> dict:
    import json

    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        raise FamilyError(f"{path}: no such file") from None
    except IsADirectoryError:
        raise FamilyError(f"{path}: is a directory, not a family file") from None
    except OSError as e:
        raise FamilyError(f"{path}: cannot be read: {e.strerror or e}") from None
    try:
        if path.endswith(".json"):
            data = json.loads(raw)
        else:
            try:
                import tomllib
            except ImportError:  # Python < 3.11
                raise FamilyError(f"{path}: reading TOML needs Python 3.11 or newer; use a .json file") from None
            data = tomllib.loads(raw.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as e:
        if isinstance(e, FamilyError):
            raise
        raise FamilyError(f"{path}: not a valid family file: {e}") from None
    if not isinstance(data, dict):
        raise FamilyError(f"{path}: a family file holds a table of settings, not {type(data).__name__}")
    return data


def load_family_file(path: str) -> tuple[Family, dict]:
    """A family and its checked reduction settings (top, dots, numerators,
    targets) from a TOML or JSON file (keys: see docs/families.md). Raises
    FamilyError naming the file, the key and the fault."""
    import difflib
    import os

    from tarnwick_family.momenta import MOMENTUM_KEYS

    data = _read_settings(path)
    where = file_where(path)
    for key in data:
        if key not in FILE_KEYS:
            close = difflib.get_close_matches(key, FILE_KEYS, n=1)
            hint = f" (did you mean {close[0]!r}?)" if close else ""
            raise FamilyError(f"{path}: unknown key {key!r}{hint}; the keys are {', '.join(FILE_KEYS)}")
    momentum_form = "loop_momenta" in data
    if not momentum_form:
        for key in MOMENTUM_KEYS:
            if key in data:
                raise FamilyError(f"{path}: key {key!r} belongs to a family written with momenta: "
                                  f"give loop_momenta too, or write the propagators as coefficient rows")
    for key, (required, what) in FILE_KEYS.items():
        if required and key not in data and not (momentum_form and key in ROW_FORM_KEYS):
            raise FamilyError(f"{path}: missing key {key!r}: {what}")
    data = dict(data)
    if momentum_form:
        from tarnwick_family.momenta import rows_from_momenta

        data = rows_from_momenta(data, where)
    data.setdefault("name", os.path.splitext(os.path.basename(path))[0])
    fam = Family._from_settings(data, where)
    if not fam.variables:
        fam._arguments(())  # every number has a value in the field, before any work
    targets, preferred = _file_targets(data, fam.size, path, where)
    top, dots, numerators, targets = check_seeds(
        fam, data.get("top"), data.get("dots", 1), data.get("numerators", 1), targets, where)
    preferred = check_targets(preferred, fam.size, where("preferred_masters"))
    return fam, {"top": top, "dots": dots, "numerators": numerators, "targets": targets,
                 "preferred_masters": preferred}


def _file_targets(data: dict, n: int, path: str, where: Where) -> tuple[list, list]:
    """The targets of a family file (the list or list file, then the ranges,
    each integral once) and its preferred masters (a list or a list file);
    file names are relative to the family file."""
    import os

    from tarnwick_family.targets import check_ranges, merged, read_integral_list

    def listed(key: str) -> list:
        value = data.get(key, [])
        if isinstance(value, str):
            return read_integral_list(os.path.join(os.path.dirname(path), value), n, where(key))
        return check_targets(value, n, where(key))
    targets = listed("targets")
    if "target_ranges" in data:
        targets = merged(targets, check_ranges(data["target_ranges"], n, where("target_ranges")))
    return targets, listed("preferred_masters")


from tarnwick_family.learned import LearnedReduction, SeedsWarning, learn  # noqa: E402  (needs the names above)
from tarnwick_family.analytic import AnalyticReduction, reconstruct_family  # noqa: E402

__all__ = ["AnalyticReduction", "Family", "FamilyError", "FamilyTypeError", "LearnedReduction", "Reduction",
           "SeedsWarning", "learn", "load_family_file", "reconstruct_family", "reduce_family", "to_field"]


def __dir__() -> list[str]:
    # the public names only: what the implementation imports stays out of dir() and help()
    return sorted(__all__)
