"""Names that the output formats of reduction tables can hold: the head of
the integrals and the variables must keep their meaning in the tool that
reads the file.

Names are refused, never renamed: a table whose variable silently became
something else is worse than an error. `check_output_names` raises
OutputNameError (a ValueError) naming the name, its role and the format.

- Mathematica: letters and digits, starting with a letter (`_` is a
  pattern there); not a built-in symbol such as I, E, N, D, C, O, K, Pi, Re,
  Gamma or Log (a list of the built-ins that a physicist may plausibly pick;
  names that start with a lowercase letter never clash with one).
- FORM: letters and digits, starting with a letter (`_` marks FORM's own
  objects, such as i_ and d_); not `rat`, the function that holds the
  coefficients (PolyRatFun). FORM's statement keywords are not refused: it
  reads them as ordinary names wherever a name is expected (a symbol `id`
  or a function `sum` work as such in FORM 4.3).
- SymPy text: a Python identifier that is not a keyword (the reader passes
  every name in parse_expr's local_dict, so sympy's own names do not clash).
- JSON: any names.

In every text format the head differs from every variable.
"""

from __future__ import annotations

import keyword
import re
from typing import Sequence

__all__ = ["OutputNameError", "check_output_names", "MATHEMATICA_BUILTINS"]


class OutputNameError(ValueError):
    """A family or variable name that an output format cannot hold."""


_PLAIN = re.compile(r"[A-Za-z][A-Za-z0-9]*\Z")

# Built-in symbols of Mathematica's System` context that are short or that a
# physicist may plausibly use as a variable or family name.
MATHEMATICA_BUILTINS = frozenset("""
C D E I K N O
Abs All And Arg Beta Cap Chop Cos Cosh Cot Coth Csc Csch Cup Curl Del Det Do Dot Drop End Erf Erfc
Exp Exit Factor Find Flat Fold For Full GCD Get Head Hold If Im In Join Key Keys LCM Last Less
Limit Line List Log Log2 Log10 Map Max Mean Min Mod Most Nest None Norm Not Null Off On Or Out Part
Pi Plus Power Put Quit Range Re Real Rest Root Rule Run Scan Sec Sech Series Set Sign Sin Sinh
Slot Sort Span Sqrt Sum Take Tan Tanh Times Tr True False Zeta Gamma Degree Catalan EulerGamma
GoldenRatio Glaisher Khinchin Infinity ComplexInfinity Indeterminate Automatic Integer Rational
Complex Symbol String Function Pattern Blank Alternatives Condition Derivative Integrate Expand
Simplify Together Apart Cancel Coefficient Collect Solve Table Product Reals Integers Complexes
Element Equal Unequal Greater GreaterEqual LessEqual Hypergeometric2F1 HypergeometricPFQ PolyLog
PolyGamma LogGamma Binomial Factorial Pochhammer Residue Sum Total Length First Order Count
Position Select Cases Apply Return Break Continue Print Module Block Which Switch While Check
Assuming Assumptions Refine Variables Exponent Numerator Denominator Conjugate Boole Floor Ceiling
Round Quotient Divide Subtract Minus Sqrt Surd Csc ArcSin ArcCos ArcTan ArcSinh ArcCosh ArcTanh
""".split())



def check_output_names(fmt: str, head: str, variables: Sequence[str], family_name: bool = False) -> None:
    """Raises OutputNameError unless `head` and `variables` keep their
    meaning in the output format `fmt` ("mathematica", "form", "sympy",
    "json"); `family_name`: the head is the family's name (said so in the
    message)."""
    if fmt not in _FORMAT_NAMES:
        raise ValueError(f"unknown table format {fmt!r}; use one of {', '.join(_FORMAT_NAMES)}")
    if fmt == "json":
        return
    shown = _FORMAT_NAMES[fmt]
    head_is = f"the family name {head!r} as the integrals' head" if family_name else f"the integrals' head {head!r}"
    problem = _problem(fmt, head)
    if problem:
        raise OutputNameError(f"{head_is} cannot be written in {shown} output: {problem}; "
                              f"choose another head with head= (--head on the command line)")
    for v in variables:
        problem = _problem(fmt, v)
        if problem:
            raise OutputNameError(f"variable {v!r} cannot be written in {shown} output: {problem}; "
                                  f"rename it in the family")
    if head in variables:
        raise OutputNameError(f"{head_is} is also a variable: in {shown} output the two would be one name; "
                              f"choose another head with head= (--head on the command line)")


_FORMAT_NAMES = {"mathematica": "Mathematica", "form": "FORM", "sympy": "SymPy text", "json": "JSON"}


def _problem(fmt: str, name: str) -> str | None:
    """Why `name` cannot stand for itself in `fmt`, or None."""
    if not isinstance(name, str) or not name:
        return "an empty name"
    if fmt == "sympy":
        if not name.isidentifier():
            return "not a Python identifier"
        if keyword.iskeyword(name):
            return "a Python keyword"
        return None
    if not _PLAIN.match(name):
        if "_" in name:
            why = "an underscore is a pattern there" if fmt == "mathematica" else \
                "an underscore marks FORM's own objects"
            return f"{why}; use letters and digits only"
        return "it must be letters and digits, starting with a letter"
    if fmt == "mathematica" and name in MATHEMATICA_BUILTINS:
        return f"{name} is a built-in symbol of Mathematica"
    if fmt == "form":
        if name == "rat":
            return "rat is the function that holds the coefficients (PolyRatFun)"
    return None
