"""Families written with momenta: loop and external momenta by name,
propagators as momenta with their squared masses, kinematics as rules for the
external scalar products, and momentum conservation with a dependent momentum.

    loop_momenta = ["l1", "l2"]
    external_momenta = ["p1", "p2", "p3", "p4"]
    momentum_conservation = ["p4", "-p1-p2-p3"]
    propagators = [["l1", 0], ["l1 + p1", 0], "(l1 + p1 + p2)^2", ["l2", "m2"], "(l1 - l2)^2 - m2", ...]
    scalar_products = [[["p1", "p1"], 0], [["p1", "p2"], "s/2"], ...]

`rows_from_momenta` turns such settings into the coefficient rows over
(l_1..l_L, p_1..p_E) of the independent momenta, the squared masses and the
E x E matrix of external products that Family takes, and checks them: every
name is known, every momentum is linear with integer coefficients, the rules
give every independent product exactly once and agree with each other (also
through momentum conservation), and the propagators span the scalar products
with a loop momentum, naming the propagator or product at fault otherwise.
Expressions go through tarnwick_family.expressions; nothing is evaluated by
Python itself.
"""

from __future__ import annotations

import random
import re
from fractions import Fraction
from typing import Any, Sequence

from tarnwick_family.expressions import Expression, Node
from tarnwick_family.validation import (
    FamilyError,
    FamilyTypeError,
    Where,
    check_list,
    check_number,
    check_variables,
    propagator_count,
)

# Keys of the momentum form of a family file (besides the common ones).
MOMENTUM_KEYS = ("loop_momenta", "external_momenta", "momentum_conservation", "scalar_products")

_NAME = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def _show(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _names(value: Any, where: str, what: str) -> tuple[str, ...]:
    names = check_variables(value, where)
    if not names and what == "loop momenta":
        raise FamilyError(f"{where}: a family needs at least one loop momentum")
    return names


def _parse(text: Any, where: str, names: Sequence[str], kind: str) -> Node:
    """The tree of `text`, every name in it one of `names` (a message naming
    the unknown one and the known ones otherwise)."""
    if isinstance(text, bool) or not isinstance(text, (str, int)):
        raise FamilyTypeError(f"{where}: expected {kind} as a string, got {_show(text)} ({type(text).__name__})")
    text = str(text)
    known = set(names)
    for m in _NAME.finditer(text):
        if m.group(0) not in known:
            raise FamilyError(f"{where}: {text!r}: unknown name {m.group(0)!r} at position {m.start() + 1} "
                              f"(known here: {', '.join(names) or 'none'})")
    return Expression(text, names, where).tree


def _linear(node: Node, where: str, text: str, momenta: set[str]) -> tuple[dict[str, Fraction], Fraction]:
    """(coefficients of the momenta, constant part) of a linear expression."""
    if node.op == "num":
        return {}, Fraction(node.value)
    if node.op == "var":
        if node.value not in momenta:
            raise FamilyError(f"{where}: {text!r}: {node.value!r} is not a momentum")
        return {node.value: Fraction(1)}, Fraction(0)
    if node.op == "neg":
        c, k = _linear(node.args[0], where, text, momenta)
        return {m: -x for m, x in c.items()}, -k
    if node.op == "^":
        raise FamilyError(f"{where}: {text!r}: a momentum is a linear combination of momenta, without powers")
    a, ka = _linear(node.args[0], where, text, momenta)
    b, kb = _linear(node.args[1], where, text, momenta)
    if node.op in ("+", "-"):
        s = 1 if node.op == "+" else -1
        out = dict(a)
        for m, x in b.items():
            out[m] = out.get(m, 0) + s * x
        return out, ka + s * kb
    if node.op == "*":
        if a and b:
            raise FamilyError(f"{where}: {text!r}: a product of two momenta is not a momentum")
        if a:
            return {m: x * kb for m, x in a.items()}, ka * kb
        return {m: x * ka for m, x in b.items()}, ka * kb
    # "/"
    if b:
        raise FamilyError(f"{where}: {text!r}: division by a momentum")
    if kb == 0:
        raise FamilyError(f"{where}: {text!r}: division by zero")
    return {m: x / kb for m, x in a.items()}, ka / kb


def _momentum(node: Node, where: str, text: str, momenta: set[str]) -> dict[str, Fraction]:
    coeffs, constant = _linear(node, where, text, momenta)
    if constant != 0:
        raise FamilyError(f"{where}: {text!r}: a number ({constant}) added to momenta")
    return {m: x for m, x in coeffs.items() if x != 0}


def _text(node: Node) -> str:
    """The text of a tree, parenthesised where it matters."""
    if node.op == "num":
        return str(node.value)
    if node.op == "var":
        return str(node.value)

    def inner(x: Node) -> str:
        t = _text(x)
        return t if x.op in ("num", "var") else f"({t})"
    if node.op == "neg":
        return f"-{inner(node.args[0])}"
    if node.op == "^":
        return f"{inner(node.args[0])}^{node.value if node.value >= 0 else f'({node.value})'}"
    return f"{inner(node.args[0])}{node.op}{inner(node.args[1])}"


def _uses(node: Node, names: set[str]) -> bool:
    return (node.op == "var" and node.value in names) or any(_uses(x, names) for x in node.args)


def _signed_terms(node: Node, sign: int = 1) -> list[tuple[int, Node]]:
    if node.op in ("+", "-"):
        return _signed_terms(node.args[0], sign) + _signed_terms(node.args[1], sign if node.op == "+" else -sign)
    if node.op == "neg":
        return _signed_terms(node.args[0], -sign)
    return [(sign, node)]


def _square_propagator(text: Any, where: str, momenta: Sequence[str], variables: Sequence[str]):
    """(momentum coefficients, squared mass) of a propagator written
    "q^2 - m^2", "(l1 + p1)^2 - mt2" or "(l1 - l2)^2"."""
    tree = _parse(text, where, [*momenta, *variables], "a propagator")
    mset = set(momenta)
    squares, rest = [], []
    for sign, term in _signed_terms(tree):
        (squares if _uses(term, mset) else rest).append((sign, term))
    if len(squares) != 1 or squares[0][1].op != "^" or squares[0][1].value != 2 or squares[0][0] != 1:
        raise FamilyError(f"{where}: {text!r}: write a propagator as the square of a momentum minus its squared "
                          f"mass, such as \"(l1 + p1)^2 - m2\", or as a pair [\"l1 + p1\", \"m2\"]")
    q = _momentum(squares[0][1].args[0], where, str(text), mset)
    if not rest:
        mass: Any = 0
    elif len(rest) == 1 and rest[0][0] == -1:
        mass = _text(rest[0][1])
    else:
        mass = "-(" + " + ".join(("" if s > 0 else "-") + f"({_text(t)})" for s, t in rest) + ")"
    return q, mass


def _value_at(value: Any, variables: Sequence[str], point: dict, where: str) -> Fraction:
    if isinstance(value, str):
        return Expression(value, variables, where).at(point)
    return check_number(value, where)


def _random_points(variables: Sequence[str], count: int = 3) -> list[dict]:
    rng = random.Random(20261217)
    return [{v: Fraction(rng.randrange(1, 10**9), rng.randrange(1, 10**9)) for v in variables}
            for _ in range(count)]


def _product_name(i: int, j: int, names: Sequence[str]) -> str:
    return f"{names[i]}^2" if i == j else f"{names[i]}.{names[j]}"


def _rank_rows(rows: list[list[Fraction]]) -> tuple[list[int], list[list[Fraction]], list[list[Fraction]]]:
    """Row echelon by rows in order: (indices of rows independent of the
    earlier ones, the echelon rows, for every row its combination of the
    earlier independent rows when it depends on them, else [])."""
    basis: list[tuple[int, list[Fraction], list[Fraction]]] = []  # (pivot column, row, combination over inputs)
    independent: list[int] = []
    combos: list[list[Fraction]] = []
    n_in = len(rows)
    for r, row in enumerate(rows):
        v = list(row)
        c = [Fraction(0)] * n_in
        c[r] = Fraction(1)
        for col, brow, bc in basis:
            f = v[col]
            if f:
                v = [x - f * y for x, y in zip(v, brow)]
                c = [x - f * y for x, y in zip(c, bc)]
        pivot = next((k for k, x in enumerate(v) if x), None)
        if pivot is None:
            c[r] = Fraction(0)
            combos.append([-x for x in c])   # row r = sum of -c over the earlier rows
            continue
        inv = 1 / v[pivot]
        basis.append((pivot, [x * inv for x in v], [x * inv for x in c]))
        independent.append(r)
        combos.append([])
    return independent, [b[1] for b in basis], combos


def rows_from_momenta(data: dict, where: Where) -> dict:
    """The family settings (loops, externals, propagators as coefficient rows,
    masses, products) of a family file written with momenta; the other
    settings pass through. Raises FamilyError naming the key, element and fault."""
    for key in ("masses", "products"):
        if key in data:
            raise FamilyError(f"{where(key)}: a family written with momenta gives "
                              f"{'the masses in its propagators' if key == 'masses' else 'its kinematics as scalar_products'}; "
                              f"remove {key!r}")
    variables = check_variables(data.get("variables", ()), where("variables"))
    loops = _names(data["loop_momenta"], where("loop_momenta"), "loop momenta")
    externals = _names(data.get("external_momenta", ()), where("external_momenta"), "external momenta")
    for i, name in enumerate(externals):
        if name in loops:
            raise FamilyError(f"{where('external_momenta')}[{i}]: {name!r} is also a loop momentum")
    for key, names in (("loop_momenta", loops), ("external_momenta", externals)):
        for i, name in enumerate(names):
            if name in variables:
                raise FamilyError(f"{where(key)}[{i}]: {name!r} is also a variable")
    momenta = [*loops, *externals]
    mset = set(momenta)

    # momentum conservation: one external momentum through the others
    dependent: dict[str, dict[str, Fraction]] = {}
    conservation = data.get("momentum_conservation")
    if conservation is not None and conservation != []:
        w = where("momentum_conservation")
        pair = check_list(conservation, w, length=2,
                          what="a pair [dependent momentum, its expression], such as [\"p4\", \"-p1-p2-p3\"]")
        name, expr = pair
        if not isinstance(name, str) or name not in externals:
            raise FamilyError(f"{w}[0]: {_show(name)} is not an external momentum "
                              f"(external momenta: {', '.join(externals) or 'none'})")
        others = [p for p in externals if p != name]
        tree = _parse(expr, f"{w}[1]", momenta, "a momentum")
        q = _momentum(tree, f"{w}[1]", str(expr), mset)
        bad = [m for m in q if m not in others]
        if bad:
            raise FamilyError(f"{w}[1]: {expr!r}: {name} is given through "
                              f"{'itself' if bad[0] == name else 'the loop momentum ' + repr(bad[0])}; "
                              f"write it through the other external momenta ({', '.join(others) or 'none'})")
        dependent[name] = q
    independent = [p for p in externals if p not in dependent]
    L, E = len(loops), len(independent)
    for key, value in (("loops", L), ("externals", E)):
        if key in data and data[key] != value:
            raise FamilyError(f"{where(key)}: {data[key]!r}, but the momenta give {value} "
                              f"({', '.join(loops if key == 'loops' else independent) or 'none'})")
    basis = {m: k for k, m in enumerate([*loops, *independent])}

    def row_of(q: dict[str, Fraction], at: str, text: str) -> list[int]:
        full: dict[str, Fraction] = {}
        for m, x in q.items():
            for mm, y in (dependent[m].items() if m in dependent else ((m, Fraction(1)),)):
                full[mm] = full.get(mm, 0) + x * y
        row = [Fraction(0)] * (L + E)
        for m, x in full.items():
            row[basis[m]] += x
        for k, x in enumerate(row):
            if x.denominator != 1:
                raise FamilyError(f"{at}: {text!r}: the coefficient {x} of {[*loops, *independent][k]} is not an "
                                  f"integer")
        return [int(x) for x in row]

    # propagators
    w = where("propagators")
    items = check_list(data["propagators"], w, what="a list of propagators ([momentum, mass^2] or \"q^2 - m^2\")")
    rows: list[list[int]] = []
    masses: list[Any] = []
    for a, item in enumerate(items):
        at = f"{w}[{a}]"
        if isinstance(item, str):
            q, mass = _square_propagator(item, at, momenta, variables)
            text = item
        elif isinstance(item, (list, tuple)) and len(item) == 2:
            text, mass = item
            if isinstance(text, (list, tuple, dict)):
                raise FamilyError(f"{at}: {_show(item)}: the first item is the momentum as a string, such as "
                                  f"\"l1 - p1\"")
            q = _momentum(_parse(text, f"{at}[0]", momenta, "a momentum"), f"{at}[0]", str(text), mset)
            if isinstance(mass, bool) or not isinstance(mass, (str, int)):
                raise FamilyTypeError(f"{at}[1]: expected a squared mass (a number or an expression in the "
                                      f"variables), got {_show(mass)} ({type(mass).__name__})")
        elif isinstance(item, dict):
            raise FamilyError(f"{at}: {_show(item)}: only quadratic propagators [momentum, mass^2] are supported "
                              f"(no linear or bilinear ones)")
        else:
            raise FamilyError(f"{at}: expected [momentum, mass^2] or \"q^2 - m^2\", got {_show(item)}")
        row = row_of(q, at, str(text))
        if not any(row[:L]):
            raise FamilyError(f"{at}: {str(text)!r} has no loop momentum: not a propagator of the family")
        rows.append(row)
        masses.append(mass)
    _check_spanning(rows, L, E, [*loops, *independent], w, items)

    products = _products(data.get("scalar_products", ()), externals, independent, dependent, variables, momenta,
                         where("scalar_products"), getattr(where, "rules_label", "scalar_products"))
    out = {k: v for k, v in data.items() if k not in MOMENTUM_KEYS}
    out.update(loops=L, externals=E, propagators=rows, masses=masses)
    if E:
        out["products"] = products
    return out


def _check_spanning(rows: list[list[int]], L: int, E: int, names: Sequence[str], w: str, items: list) -> None:
    """The propagators' quadratic parts must be a basis of the scalar products
    with a loop momentum: none a combination of the others, none missing."""
    products = [(i, j) for i in range(L) for j in range(i, L + E)]
    n = propagator_count(L, E)
    quad = []
    for row in rows:
        quad.append([Fraction(row[i] * row[j] * (1 if i == j else 2)) for i, j in products])
    independent, echelon, combos = _rank_rows(quad)
    for a, c in enumerate(combos):
        if c:
            parts = [f"{'' if x == 1 else '-' if x == -1 else str(x) + '*'}propagators[{b}]"
                     for b, x in enumerate(c) if x]
            shown = " + ".join(parts).replace("+ -", "- ") if parts else "0"
            raise FamilyError(
                f"{w}[{a}]: {_show(items[a])} is no new propagator: in the loop momenta its square is "
                f"{shown}, up to terms without loop momenta")
    if len(rows) < n:
        # the products no combination of the propagators reaches
        pivots = set()
        for row in echelon:
            pivots.add(next(k for k, x in enumerate(row) if x))
        missing = [_product_name(*products[k], names) for k in range(len(products)) if k not in pivots]
        raise FamilyError(
            f"{w}: {len(rows)} propagators for {n} scalar products with a loop momentum: they do not span "
            f"{', '.join(missing[:n - len(rows)])}{' ...' if n - len(rows) < len(missing) else ''}; add irreducible "
            f"numerators (as propagators) for them")
    if len(rows) > n:
        raise FamilyError(f"{w}: {len(rows)} propagators, but {n} scalar products with a loop momentum")


def _products(rules: Any, externals: Sequence[str], independent: Sequence[str], dependent: dict,
              variables: Sequence[str], momenta: Sequence[str], w: str,
              label: str = "scalar_products") -> list[list[Any]]:
    """The E x E matrix over the independent momenta from the rules: the
    value of a rule for an independent product as written; others solved."""
    E = len(independent)
    items = check_list(rules, w, what="a list of rules [[\"p1\", \"p2\"], value]")
    unknowns = [(i, j) for i in range(E) for j in range(i, E)]
    slot = {u: k for k, u in enumerate(unknowns)}
    index = {p: k for k, p in enumerate(independent)}
    seen: dict[frozenset, int] = {}
    equations: list[tuple[list[Fraction], int]] = []   # (coefficients over the unknowns, rule)
    values: list[Any] = []
    for r, rule in enumerate(items):
        at = f"{w}[{r}]"
        pair, value = (check_list(rule, at, length=2, what="a rule [[\"p1\", \"p2\"], value]"))
        a, b = check_list(pair, f"{at}[0]", length=2, what="a pair of external momenta [\"p1\", \"p2\"]")
        sides = []
        for k, m in enumerate((a, b)):
            if isinstance(m, str) and m in externals:
                sides.append({m: Fraction(1)})
                continue
            if isinstance(m, str) and not (m in momenta or _NAME.fullmatch(m.strip())):
                # a combination such as "p1 + p2"
                names = set(_NAME.findall(m))
                loops_in = [x for x in names if x in momenta and x not in externals]
                if loops_in:
                    raise FamilyError(f"{at}[0][{k}]: {m!r} holds the loop momentum {loops_in[0]!r}: the "
                                      f"kinematics hold products of external momenta only")
                sides.append(_momentum(_parse(m, f"{at}[0][{k}]", externals, "a momentum"), f"{at}[0][{k}]", m,
                                       set(externals)))
                continue
            what = ("a loop momentum: the kinematics hold products of external momenta only"
                    if m in momenta else
                    f"not an external momentum (external momenta: {', '.join(externals) or 'none'})")
            raise FamilyError(f"{at}[0][{k}]: {_show(m)} is {what}")
        key = frozenset((str(a).replace(" ", ""), str(b).replace(" ", "")))
        if key in seen:
            raise FamilyError(f"{at}: a second rule for {_product_name(0, 0 if a == b else 1, [a, b])} "
                              f"(the first is {label}[{seen[key]}])")
        seen[key] = r
        if isinstance(value, bool) or not isinstance(value, (str, int)):
            raise FamilyTypeError(f"{at}[1]: expected a value (a number or an expression in the variables), "
                                  f"got {_show(value)} ({type(value).__name__})")
        # the value must parse, over the variables
        if isinstance(value, str):
            Expression(value, variables, f"{at}[1]")
        values.append(value)

        def expand(side: dict[str, Fraction]) -> dict[int, Fraction]:
            out: dict[int, Fraction] = {}
            for m, c in side.items():
                for x, y in (dependent[m].items() if m in dependent else ((m, Fraction(1)),)):
                    out[index[x]] = out.get(index[x], 0) + c * y
            return out
        coeffs = [Fraction(0)] * len(unknowns)
        for i, x in expand(sides[0]).items():
            for j, y in expand(sides[1]).items():
                coeffs[slot[(min(i, j), max(i, j))]] += x * y
        equations.append((coeffs, r))
    # direct rules (an independent product) first, so that their values stay as written
    equations.sort(key=lambda e: (sum(1 for x in e[0] if x) != 1, e[1]))
    _, echelon, combos = _rank_rows([c for c, _ in equations])
    # every unknown determined?
    pivots = {next(k for k, x in enumerate(row) if x) for row in echelon}
    missing = [_product_name(*unknowns[k], independent) for k in range(len(unknowns)) if k not in pivots]
    if missing:
        raise FamilyError(f"{w}: no rule gives {', '.join(missing)} (nor does any combination of the rules); "
                          f"add [[\"{missing[0].replace('^2', '').split('.')[0]}\", "
                          f"\"{missing[0].replace('^2', '').split('.')[-1]}\"], value]")
    points = _random_points(variables)

    def at_point(r: int, point: dict) -> Fraction:
        return _value_at(values[r], variables, point, f"{w}[{r}][1]")
    # redundant rules must agree with the others
    for k, c in enumerate(combos):
        if not c:
            continue
        r = equations[k][1]
        others = [equations[b][1] for b, x in enumerate(c) if x]
        for point in points:
            try:
                lhs = at_point(r, point)
                rhs = sum((x * at_point(equations[b][1], point) for b, x in enumerate(c) if x), Fraction(0))
            except FamilyError:
                continue
            if lhs != rhs:
                a, b = items[r][0]
                via = any(m in dependent for m in _NAME.findall(f"{a} {b}"))
                raise FamilyError(
                    f"{w}[{r}]: {_show(items[r])} contradicts "
                    f"{', '.join(f'{label}[{o}]' for o in sorted(others)) or 'the other rules'}"
                    f"{' through the momentum conservation' if via else ''}: "
                    f"they give ({a}).({b}) another value")
    # values of the unknowns: direct when a rule is one, else solved
    rows = [c for c, _ in equations]
    matrix: list[list[Any]] = [[0] * E for _ in range(E)]
    solved = _solve(rows, [equations[k][1] for k in range(len(equations))], len(unknowns))
    for u, (i, j) in enumerate(unknowns):
        combo = solved[u]
        if len(combo) == 1 and next(iter(combo.values())) == 1:
            value = values[next(iter(combo))]
        else:
            terms = [f"({x})*({values[r]})" for r, x in sorted(combo.items()) if x]
            value = " + ".join(terms) if terms else 0
        matrix[i][j] = matrix[j][i] = value
    return matrix


def _solve(rows: list[list[Fraction]], labels: list[int], n: int) -> list[dict[int, Fraction]]:
    """Each unknown as a combination of the rules' values (labels), from a
    system of full column rank."""
    work = [(list(r), {labels[k]: Fraction(1)}) for k, r in enumerate(rows)]
    out: list[dict[int, Fraction]] = [dict() for _ in range(n)]
    used = [False] * len(work)
    pivot_rows = []
    for col in range(n):
        k = next(k for k in range(len(work)) if not used[k] and work[k][0][col])
        used[k] = True
        row, rhs = work[k]
        inv = 1 / row[col]
        row = [x * inv for x in row]
        rhs = {r: x * inv for r, x in rhs.items()}
        work[k] = (row, rhs)
        for m in range(len(work)):
            if m != k and work[m][0][col]:
                f = work[m][0][col]
                work[m] = ([x - f * y for x, y in zip(work[m][0], row)],
                           _combine(work[m][1], rhs, -f))
        pivot_rows.append((col, k))
    for col, k in pivot_rows:
        out[col] = {r: x for r, x in work[k][1].items() if x}
    return out


def _combine(a: dict, b: dict, f: Fraction) -> dict:
    out = dict(a)
    for r, x in b.items():
        out[r] = out.get(r, 0) + f * x
    return out
