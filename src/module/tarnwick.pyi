"""IBP solver using finite fields"""

from typing import Mapping, Sequence, SupportsIndex, Tuple, Union

_Int = Union[int, SupportsIndex]
_Equation = Mapping[_Int, _Int]

def ibps_to_blocks(
    equations: Sequence[_Equation], /
) -> list[tuple[int, list[dict[int, int]]]]:
    """Groups IBP equations"""

def replace_sint(index: _Int, equations: Sequence[_Equation], /) -> list[dict[int, int]]:
    """Replaces variables in the IBP system"""

def gauss_fwd_elim(
    blocks: Sequence[Tuple[_Int, Sequence[_Equation]]], progress: bool | None, /
) -> list[tuple[int, dict[int, int]]]:
    """Gauss forward elimination"""

def gauss_bwd_elim(
    rows: Sequence[Tuple[_Int, _Equation]], progress: bool | None, /
) -> list[tuple[int, dict[int, int]]]:
    """Gauss backward elimination"""

def solve_ibps(
    equations: Sequence[_Equation], progress: bool | None, /
) -> list[tuple[int, dict[int, int]]]:
    """Solves IBP system"""
