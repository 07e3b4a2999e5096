"""Reduction tables as the files that other tools read: Mathematica rules,
a FORM file to #include, lines for sympy.parse_expr, and JSON.

    from tarnwick_family.table_formats import to_mathematica, to_form
    to_mathematica(table)              # {box[2,1,1,1] -> (...)*box[1,1,1,1] + ..., ...}
    to_form(table, head="fam")         # integrals written fam(2,1,1,1)
    write_table(table, "box.frm")      # the format follows the extension

`table` is an AnalyticReduction (or anything with its family_name,
variables, masters, targets and table). The integrals' head is the family's
name unless `head=` names another ("fam" for a family whose name is none
or a title such as "one-loop box"); the
head and the variables are checked against the format's reserved words and
syntax first (tarnwick_family.output_names), so a file never holds a name
that means something else to its reader.

In the text formats (Mathematica, FORM, SymPy text) every numerator and
denominator is written factored over the integers, each distinct
polynomial factored once (tarnwick_family.polynomial_factors); numerators
of more than NUMERATOR_TERMS terms stay expanded. `factored=False` writes
the expanded polynomials instead. JSON, and the SymPy objects of
`to_sympy`, keep the exact polynomial terms.
"""

from __future__ import annotations

import json
import os
import re
from typing import Iterable, Sequence

from tarnwick_family.output_names import OutputNameError, check_output_names
from tarnwick_family.polynomial_factors import FactoredText, PolynomialFactors

__all__ = ["FORMATS", "NUMERATOR_TERMS", "DEFAULT_HEAD", "OutputNameError", "format_for", "table_head",
           "check_table_names", "to_mathematica", "to_form", "to_sympy_text", "to_sympy", "to_json", "export",
           "write_table"]

Exponents = tuple

# Output formats by file extension.
FORMATS = {".m": "mathematica", ".wl": "mathematica", ".frm": "form", ".h": "form", ".prc": "form",
           ".txt": "sympy", ".json": "json"}

# Numerators with more terms than this are written expanded: factoring them
# would cost more than it shows.
NUMERATOR_TERMS = 400

# The head of the integrals of a family without a name.
DEFAULT_HEAD = "fam"


def format_for(path: str) -> str:
    """The output format that `path`'s extension names; ValueError for another."""
    ext = os.path.splitext(path)[1].lower()
    if ext not in FORMATS:
        known = ", ".join(sorted(FORMATS))
        raise ValueError(f"{path}: unknown table format {ext or '(no extension)'!r}; use one of {known}")
    return FORMATS[ext]


def table_head(family_name: str, head: str | None = None) -> str:
    """The integrals' head: `head` if given, else the family's name if it
    is a name (letters, digits and underscores, starting with a letter),
    else DEFAULT_HEAD: a family called by a title such as "one-loop box"
    has its integrals written fam[...]. The head is checked against the
    format afterwards, never changed: `I` or `tth2l_b16` is refused for
    Mathematica, not renamed."""
    if head is not None:
        if not isinstance(head, str):
            raise TypeError(f"head: expected a name, got {head!r} ({type(head).__name__})")
        return head
    return family_name if _NAME.match(family_name or "") else DEFAULT_HEAD


_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")


def check_table_names(fmt: str, family_name: str, variables: Sequence[str], head: str | None = None) -> str:
    """The head for `fmt` after checking it and the variables
    (OutputNameError naming the bad name and the format); for checking a
    family before a long run, with the same rules as the exporters."""
    chosen = table_head(family_name, head)
    check_output_names(fmt, chosen, tuple(variables), family_name=head is None and chosen == family_name)
    return chosen


def _args(e) -> str:
    return ",".join(map(str, e))


def _targets(table, targets: Iterable | None) -> list:
    if targets is None:
        return list(table.targets)
    out = []
    for t in targets:
        t = tuple(t)
        if t not in table.table:
            raise KeyError(f"({_args(t)}) is not a target of this reduction")
        out.append(t)
    return out


class _Coefficients:
    """Text of the table's coefficients, factored or expanded, each
    distinct numerator and denominator factored and written once."""

    def __init__(self, variables: Sequence[str], factored: bool, power: str):
        self.variables, self.factored, self.power = tuple(variables), factored, power
        self.writer = FactoredText(self.variables, power)
        if factored:
            self.numerators = PolynomialFactors(len(self.variables), NUMERATOR_TERMS)
            self.denominators = PolynomialFactors(len(self.variables))

    def parts(self, c) -> tuple[str, str, bool, bool]:
        """(numerator, denominator, whether the numerator is one positive
        factor, whether the denominator is one factor); the denominator "1"
        when there is none."""
        if not self.factored:
            num, den = self.writer.polynomial(c.numerator), self.writer.polynomial(c.denominator)
            return (num, den, len(c.numerator) == 1 and _atomic(num) and not num.startswith("-"),
                    len(c.denominator) == 1 and _atomic(den))
        return self.writer.quotient(self.numerators(c.numerator), self.denominators(c.denominator))

    def text(self, c) -> tuple[str, bool]:
        """The coefficient as one expression, and whether it is one factor
        (to multiply without parentheses)."""
        if not self.factored:
            text = self._expanded(c)
            # one term over 1 at most: the scan stays on short texts
            return text, len(c.numerator) <= 1 and len(c.denominator) == 1 and _atomic(text) \
                and not text.startswith("-")
        num, den, num_single, den_single = self.parts(c)
        if den == "1":
            return num, num_single
        return (f"{num}/{den}" if den_single else f"{num}/({den})"), False


    def _expanded(self, c) -> str:
        """As RationalFunction.text writes it, with the cached monomials."""
        num = self.writer.polynomial(c.numerator)
        (e, k), *rest = c.denominator
        if rest or any(e):
            return f"({num})/({self.writer.polynomial(c.denominator)})"
        if k == 1:
            return num
        bare = len(c.numerator) <= 1 and not num.startswith("-")
        return f"{num}/{k}" if bare or num.lstrip("-").isdigit() else f"({num})/{k}"


def _atomic(text: str) -> bool:
    """Whether `text` is one factor (a number, a name, a power or a
    parenthesised sum, to a power), safe after a division sign."""
    depth = 0
    for ch in text.replace("**", "^"):
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif depth == 0 and ch in "*/+- ":
            return False
    return True


def _sum(terms: list[tuple[tuple[str, bool], str]]) -> str:
    """coefficient*integral + ...; a coefficient in parentheses unless it is one factor."""
    return " + ".join(f"{c}*{m}" if single else f"({c})*{m}" for (c, single), m in terms) if terms else "0"


def to_mathematica(table, head: str | None = None, targets: Iterable | None = None, factored: bool = True) -> str:
    """A Mathematica list of rules `box[2,1,1,1] -> (...)*box[1,1,1,1] + ...`,
    one per target; `Get` returns it, `expr /. rules` applies it."""
    h = check_table_names("mathematica", table.family_name, table.variables, head)
    text = _Coefficients(table.variables, factored, "^")
    rules = [f"{h}[{_args(t)}] -> " + _sum([(text.text(c), f"{h}[{_args(m)}]") for m, c in table.table[t].items()])
             for t in _targets(table, targets)]
    return "{\n" + ",\n".join(rules) + "\n}\n"


def form_procedure(head: str) -> str:
    """The name of the #procedure of a FORM table whose integrals are `head`."""
    return f"reduce{head}"


def to_form(table, head: str | None = None, targets: Iterable | None = None, factored: bool = True,
            procedure: str | None = None) -> str:
    """A FORM file to `#include` as it stands: the declarations (Symbols,
    CFunctions head and rat, PolyRatFun rat), then a `#procedure` (named
    `procedure`, by default reduce<head>) of `id head(2,1,1,1) =
    rat(num, den)*head(1,1,1,1) + ...;` statements, to `#call` where the
    reduction is wanted:

        #include box.frm
        Local F = box(2,1,1,1);
        #call reducebox
        Print;
        .end
    """
    h = check_table_names("form", table.family_name, table.variables, head)
    proc = form_procedure(h) if procedure is None else procedure
    if procedure is not None and not procedure.isidentifier() or "_" in proc or not proc.isascii():
        raise OutputNameError(f"FORM procedure name {proc!r}: use letters and digits, starting with a letter")
    text = _Coefficients(table.variables, factored, "^")
    wanted = _targets(table, targets)
    variables = ", ".join(table.variables)
    lines = [f"* Reduction of {len(wanted)} integrals {h}(...) of family {table.family_name or '(unnamed)'} "
             f"onto {len(table.masters)} masters" + (f", in {variables}" if variables else ""),
             f"* #include this file among the declarations, then #call {proc} where the table applies.",
             f"* Coefficients are rat(numerator, denominator) under PolyRatFun rat."]
    if table.variables:
        lines.append(f"Symbols {variables};")
    lines += [f"CFunctions {h}, rat;", "PolyRatFun rat;", "", f"#procedure {proc}"]
    for t in wanted:
        terms = []
        for m, c in table.table[t].items():
            num, den, _, _ = text.parts(c)
            terms.append((f"rat({num}, {den})", f"{h}({_args(m)})"))
        body = " + ".join(f"{c}*{m}" for c, m in terms) if terms else "0"
        lines.append(f"  id {h}({_args(t)}) = {body};")
    lines.append("#endprocedure")
    return "\n".join(lines) + "\n"


def to_sympy_text(table, head: str | None = None, targets: Iterable | None = None, factored: bool = True) -> str:
    """One line per target, `box(2,1,1,1) = (...)*box(1,1,1,1) + ...`, ** for
    powers; each side parses with sympy.parse_expr(side, local_dict) where
    local_dict maps the head to sympy.Function(head) and every variable to
    its sympy.Symbol."""
    h = check_table_names("sympy", table.family_name, table.variables, head)
    text = _Coefficients(table.variables, factored, "**")
    return "".join(f"{h}({_args(t)}) = " + _sum([(text.text(c), f"{h}({_args(m)})")
                                                  for m, c in table.table[t].items()]) + "\n"
                   for t in _targets(table, targets))


def to_sympy(table, head: str | None = None, targets: Iterable | None = None) -> dict:
    """{head(*target): sum of coefficient*head(*master)} as sympy objects
    (sympy must be installed), each coefficient the exact quotient of its
    expanded numerator and denominator."""
    import sympy

    h = check_table_names("sympy", table.family_name, table.variables, head)
    f = sympy.Function(h)
    gens = [sympy.Symbol(v) for v in table.variables]
    return {f(*t): sympy.Add(*(c.to_sympy(gens) * f(*m) for m, c in table.table[t].items()))
            for t in _targets(table, targets)}


def to_json(table, head: str | None = None, targets: Iterable | None = None, factored: bool = True) -> str:
    """{"family", "head", "variables", "masters", "table": [{"target",
    "coefficients": [{"master", "numerator", "denominator", "text"}]}]}:
    numerator and denominator exact, as [exponents, "integer"] term lists;
    "text" the factored (or with factored=False, expanded) form with ^ for
    powers."""
    h = check_table_names("json", table.family_name, table.variables, head)
    text = _Coefficients(table.variables, factored, "^")
    head_keys = {"family": table.family_name, "head": h, "variables": list(table.variables),
                 "masters": [list(m) for m in table.masters]}
    # one line per target, each dumped by json's C encoder (indenting the
    # whole document would take its far slower Python one)
    entries = [json.dumps({"target": list(t), "coefficients": [
        {"master": list(m), **c.to_json(), "text": text.text(c)[0]} for m, c in table.table[t].items()]})
        for t in _targets(table, targets)]
    lines = ["{"] + [f" {json.dumps(k)}: {json.dumps(v)}," for k, v in head_keys.items()]
    lines += [' "table": [', ",\n".join(entries), " ]", "}"] if entries else [' "table": []', "}"]
    return "\n".join(lines) + "\n"


def export(table, fmt: str, head: str | None = None, **options) -> str:
    """The table in format `fmt` ("mathematica", "form", "sympy", "json")."""
    writers = {"mathematica": to_mathematica, "form": to_form, "sympy": to_sympy_text, "json": to_json}
    if fmt not in writers:
        raise ValueError(f"unknown table format {fmt!r}; use one of {', '.join(writers)}")
    return writers[fmt](table, head=head, **options)


def write_table(table, path: str, head: str | None = None, **options) -> None:
    """Writes the table in the format that `path`'s extension names
    (.m/.wl Mathematica, .frm/.h/.prc FORM, .txt SymPy text, .json JSON),
    atomically: the file is complete or untouched."""
    from tarnwick_cli.eqfile import write_lines_atomically

    text = export(table, format_for(path), head=head, **options)
    write_lines_atomically(path, [text.rstrip("\n")])
