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

Every exporter takes `workers=`: the processes among which a large table's
polynomials are factored and written (tarnwick_family.polynomial_texts;
None, the default: the processors available; 1: this process only). The
text is the same whatever their number; write_table writes it line by line.
"""

from __future__ import annotations

import itertools
import json
import math
import os
import re
from typing import Iterable, Iterator, NamedTuple, Sequence

from tarnwick_family.output_names import OutputNameError, check_output_names
from tarnwick_family.polynomial_texts import PolynomialText, polynomial_texts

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


class _Integrals(dict):
    """{exponents: the integral's text, `head` and the exponents in
    `brackets`}, filled as asked: the masters recur in every target."""

    def __init__(self, head: str, brackets: str = "[]"):
        super().__init__()
        self.open, self.close = head + brackets[0], brackets[1]

    def __missing__(self, e):
        self[e] = got = f"{self.open}{_args(e)}{self.close}"
        return got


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


class _Distinct:
    """The distinct polynomials among those added, in the order first met,
    and where each added one is among them: by its id while the object
    lives (they are kept alive here, so an id is never reused during an
    export), else by its terms. Equal polynomials are found by a short key
    (length, first, middle and last term) and compared in full only when
    that matches: hashing every term of every coefficient costs more."""

    def __init__(self):
        self.polys: list = []
        self._at: dict = {}        # id -> index in polys
        self._kept: list = []      # the objects whose ids are in _at
        self._by_key: dict = {}    # short key -> indices in polys

    def add(self, p) -> None:
        if id(p) in self._at:
            return
        i = self._find(p)
        if i is None:
            i = len(self.polys)
            self._by_key.setdefault(self._key(p), []).append(i)
            self.polys.append(p)
        self._at[id(p)] = i
        self._kept.append(p)

    @staticmethod
    def _key(p):
        return (len(p), p[0], p[len(p) >> 1], p[-1]) if p else ()

    def _find(self, p):
        for i in self._by_key.get(self._key(p), ()):
            if self.polys[i] == p:
                return i
        return None

    def lookup(self, values: list):
        """A function from an added polynomial (or an equal one) to the
        value of its distinct one."""
        by_id = {k: values[i] for k, i in self._at.items()}

        def value(p):
            got = by_id.get(id(p))
            if got is None:   # a table whose mapping made its coefficients anew
                i = self._find(p)
                if i is None:
                    raise KeyError("a coefficient changed while its table was written")
                got = values[i]
            return got
        return value


class _Coefficients:
    """Text of the coefficients of a table's `wanted` targets, factored or
    expanded: each distinct numerator and denominator factored and written
    once, all of them up front (tarnwick_family.polynomial_texts: in worker
    processes for a large table); `json_terms`: their exact terms as JSON
    too."""

    def __init__(self, table, wanted: list, factored: bool, power: str, workers: int | None = None,
                 json_terms: bool = False):
        self.factored = factored
        numerators, denominators = _Distinct(), _Distinct()
        for t in wanted:
            for c in table.table[t].values():
                numerators.add(c.numerator)
                denominators.add(c.denominator)
        texts = polynomial_texts(table.variables, numerators.polys, denominators.polys, power=power,
                                 factored=factored, numerator_terms=NUMERATOR_TERMS, json_terms=json_terms,
                                 workers=workers)
        self._numerator = numerators.lookup(texts.numerators)
        self._denominator = denominators.lookup(texts.denominators)
        if factored:
            # each distinct polynomial's factors joined once, not once per coefficient that has it
            self._num_parts = numerators.lookup([_Joined.of(t) for t in texts.numerators])
            self._den_parts = denominators.lookup([_Joined.of(t) for t in texts.denominators])

    def texts(self, c) -> tuple[PolynomialText, PolynomialText]:
        """The texts of c's numerator and denominator."""
        return self._numerator(c.numerator), self._denominator(c.denominator)

    def parts(self, c) -> tuple[str, str, bool, bool]:
        """(numerator, denominator, whether the numerator is one positive
        factor, whether the denominator is one factor); the denominator "1"
        when there is none."""
        if not self.factored:
            num, den = self._numerator(c.numerator).factors[0], self._denominator(c.denominator).factors[0]
            return (num, den, len(c.numerator) == 1 and _atomic(num) and not num.startswith("-"),
                    len(c.denominator) == 1 and _atomic(den))
        # quotient_text, from the joined factors
        num, den = self._num_parts(c.numerator), self._den_parts(c.denominator)
        g = math.gcd(num.content, den.content)
        a, b = num.content // g, den.content // g
        if b < 0:
            a, b = -a, -b
        if a == 1 or a == -1:
            num_text, num_pieces = num.joined or "1", num.count
        else:
            num_text, num_pieces = (f"{abs(a)}*{num.joined}" if num.joined else str(abs(a))), num.count + 1
        if a < 0:
            num_text = "-" + num_text
        if b == 1:
            den_text, den_pieces = den.joined or "1", den.count
        else:
            den_text, den_pieces = (f"{b}*{den.joined}" if den.joined else str(b)), den.count + 1
        return num_text, den_text, num_pieces <= 1 and a > 0, den_pieces <= 1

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
        num = self._numerator(c.numerator).factors[0]
        (e, k), *rest = c.denominator
        if rest or any(e):
            return f"({num})/({self._denominator(c.denominator).factors[0]})"
        if k == 1:
            return num
        bare = len(c.numerator) <= 1 and not num.startswith("-")
        return f"{num}/{k}" if bare or num.lstrip("-").isdigit() else f"({num})/{k}"


class _Joined(NamedTuple):
    """A factored polynomial's content and its factors' texts joined by "*"."""

    content: int
    joined: str
    count: int   # the number of factors

    @classmethod
    def of(cls, text: PolynomialText) -> "_Joined":
        return cls(text.content, "*".join(text.factors), len(text.factors))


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


def to_mathematica(table, head: str | None = None, targets: Iterable | None = None, factored: bool = True,
                   workers: int | None = None) -> str:
    """A Mathematica list of rules `box[2,1,1,1] -> (...)*box[1,1,1,1] + ...`,
    one per target; `Get` returns it, `expr /. rules` applies it.
    `workers`: processes that factor a large table's polynomials (None:
    the processors available; 1: this process only)."""
    return _text(_mathematica_lines(table, head, targets, factored, workers))


def _text(lines: Iterable[str]) -> str:
    return "\n".join(lines) + "\n"


def _mathematica_lines(table, head=None, targets=None, factored=True, workers=None) -> Iterator[str]:
    h = check_table_names("mathematica", table.family_name, table.variables, head)
    wanted = _targets(table, targets)
    text = _Coefficients(table, wanted, factored, "^", workers)

    integral = _Integrals(h)

    def lines():
        yield "{"
        last = len(wanted) - 1
        for i, t in enumerate(wanted):
            rule = f"{h}[{_args(t)}] -> " + _sum([(text.text(c), integral[m]) for m, c in table.table[t].items()])
            yield rule + "," if i < last else rule
        if not wanted:
            yield ""
        yield "}"
    return lines()


def form_procedure(head: str) -> str:
    """The name of the #procedure of a FORM table whose integrals are `head`."""
    return f"reduce{head}"


def to_form(table, head: str | None = None, targets: Iterable | None = None, factored: bool = True,
            procedure: str | None = None, workers: int | None = None) -> str:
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
    return _text(_form_lines(table, head, targets, factored, procedure, workers))


def _form_lines(table, head=None, targets=None, factored=True, procedure=None, workers=None) -> Iterator[str]:
    h = check_table_names("form", table.family_name, table.variables, head)
    proc = form_procedure(h) if procedure is None else procedure
    if procedure is not None and not procedure.isidentifier() or "_" in proc or not proc.isascii():
        raise OutputNameError(f"FORM procedure name {proc!r}: use letters and digits, starting with a letter")
    wanted = _targets(table, targets)
    text = _Coefficients(table, wanted, factored, "^", workers)
    variables = ", ".join(table.variables)

    def lines():
        yield (f"* Reduction of {len(wanted)} integrals {h}(...) of family {table.family_name or '(unnamed)'} "
               f"onto {len(table.masters)} masters" + (f", in {variables}" if variables else ""))
        yield f"* #include this file among the declarations, then #call {proc} where the table applies."
        yield f"* Coefficients are rat(numerator, denominator) under PolyRatFun rat."
        if table.variables:
            yield f"Symbols {variables};"
        yield from (f"CFunctions {h}, rat;", "PolyRatFun rat;", "", f"#procedure {proc}")
        integral = _Integrals(h, "()")
        for t in wanted:
            terms = []
            for m, c in table.table[t].items():
                num, den, _, _ = text.parts(c)
                terms.append(f"rat({num}, {den})*{integral[m]}")
            yield f"  id {h}({_args(t)}) = {' + '.join(terms) if terms else '0'};"
        yield "#endprocedure"
    return lines()


def to_sympy_text(table, head: str | None = None, targets: Iterable | None = None, factored: bool = True,
                  workers: int | None = None) -> str:
    """One line per target, `box(2,1,1,1) = (...)*box(1,1,1,1) + ...`, ** for
    powers; each side parses with sympy.parse_expr(side, local_dict) where
    local_dict maps the head to sympy.Function(head) and every variable to
    its sympy.Symbol."""
    lines = list(_sympy_lines(table, head, targets, factored, workers))
    return _text(lines) if lines else ""


def _sympy_lines(table, head=None, targets=None, factored=True, workers=None) -> Iterator[str]:
    h = check_table_names("sympy", table.family_name, table.variables, head)
    wanted = _targets(table, targets)
    text = _Coefficients(table, wanted, factored, "**", workers)
    integral = _Integrals(h, "()")
    return (f"{h}({_args(t)}) = " + _sum([(text.text(c), integral[m]) for m, c in table.table[t].items()])
            for t in wanted)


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


def to_json(table, head: str | None = None, targets: Iterable | None = None, factored: bool = True,
            workers: int | None = None) -> str:
    """{"family", "head", "variables", "masters", "table": [{"target",
    "coefficients": [{"master", "numerator", "denominator", "text"}]}]}:
    numerator and denominator exact, as [exponents, "integer"] term lists;
    "text" the factored (or with factored=False, expanded) form with ^ for
    powers."""
    return _text(_json_lines(table, head, targets, factored, workers))


def _json_lines(table, head=None, targets=None, factored=True, workers=None) -> Iterator[str]:
    h = check_table_names("json", table.family_name, table.variables, head)
    wanted = _targets(table, targets)
    text = _Coefficients(table, wanted, factored, "^", workers, json_terms=True)
    head_keys = {"family": table.family_name, "head": h, "variables": list(table.variables),
                 "masters": [list(m) for m in table.masters]}
    dumps = json.dumps
    masters = _JsonLists()

    def entry(t) -> str:
        # as json.dumps writes {"target": ..., "coefficients": [{"master", "numerator", "denominator",
        # "text"}, ...]}, each polynomial's terms dumped once for all the coefficients that share it
        coefficients = []
        for m, c in table.table[t].items():
            num, den = text.texts(c)
            coefficients.append(f'{{"master": {masters[m]}, "numerator": {num.json}, '
                                f'"denominator": {den.json}, "text": {_json_string(text.text(c)[0])}}}')
        return f'{{"target": {dumps(list(t))}, "coefficients": [{", ".join(coefficients)}]}}'

    def lines():
        yield "{"
        yield from (f" {dumps(k)}: {dumps(v)}," for k, v in head_keys.items())
        if not wanted:
            yield ' "table": []'
        else:
            # one line per target (indenting the whole document would take
            # json's far slower Python encoder)
            yield ' "table": ['
            last = len(wanted) - 1
            for i, t in enumerate(wanted):
                yield entry(t) + "," if i < last else entry(t)
            yield " ]"
        yield "}"
    return lines()


class _JsonLists(dict):
    """{exponents: json.dumps(list(exponents))}, filled as asked."""

    def __missing__(self, e):
        self[e] = got = json.dumps(list(e))
        return got


def _json_string(s: str) -> str:
    """json.dumps(s): quoted as it stands when nothing in it needs an escape
    (a coefficient's text, unless a variable's name has such a character)."""
    if s.isascii() and s.isprintable() and '"' not in s and "\\" not in s:
        return f'"{s}"'
    return json.dumps(s)


_LINES = {"mathematica": _mathematica_lines, "form": _form_lines, "sympy": _sympy_lines, "json": _json_lines}


def _lines(table, fmt: str, head: str | None = None, **options) -> Iterator[str]:
    """The lines of the table in format `fmt` (options those of its to_...
    function), the names checked and the polynomials factored before the
    first line is asked for."""
    if fmt not in _LINES:
        raise ValueError(f"unknown table format {fmt!r}; use one of {', '.join(_LINES)}")
    return _LINES[fmt](table, head=head, **options)


def export(table, fmt: str, head: str | None = None, **options) -> str:
    """The table in format `fmt` ("mathematica", "form", "sympy", "json");
    `options` those of the format's to_... function."""
    writers = {"mathematica": to_mathematica, "form": to_form, "sympy": to_sympy_text, "json": to_json}
    if fmt not in writers:
        raise ValueError(f"unknown table format {fmt!r}; use one of {', '.join(writers)}")
    return writers[fmt](table, head=head, **options)


def write_table(table, path: str, head: str | None = None, **options) -> None:
    """Writes the table in the format that `path`'s extension names
    (.m/.wl Mathematica, .frm/.h/.prc FORM, .txt SymPy text, .json JSON),
    atomically: the file is complete or untouched. The text goes to the
    file line by line as it is made, never whole in memory."""
    from tarnwick_cli.eqfile import write_lines_atomically

    lines = _lines(table, format_for(path), head, **options)
    first = next(lines, "")   # a table of no targets in SymPy text: one empty line
    write_lines_atomically(path, itertools.chain((first,), lines))
