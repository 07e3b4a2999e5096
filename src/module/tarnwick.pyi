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

def reduce_ibps(
    equations: Sequence[_Equation], progress: bool | None, /
) -> list[tuple[int, dict[int, int]]]:
    """Solves IBP system with the fast elimination order"""

def ibp_system(
    loops: int,
    externals: int,
    momenta: Sequence[Sequence[int]],
    masses_squared: Sequence[int],
    external_products: Sequence[Sequence[int]],
    dimension: int,
    seeds: Sequence[Sequence[int]],
    progress: bool = False,
) -> tuple[list[tuple[int, ...]], list[dict[int, int]]]:
    """IBP relations of an integral family at a numeric point, for the given seed exponents."""

def seed_integrals(top: Sequence[int], dots: int, numerators: int) -> list[tuple[int, ...]]:
    """Seed exponent tuples of every sector inside the 0/1 mask `top`."""

def reduce_ibp_family(
    loops: int,
    externals: int,
    momenta: Sequence[Sequence[int]],
    masses_squared: Sequence[int],
    external_products: Sequence[Sequence[int]],
    dimension: int,
    seeds: Sequence[Sequence[int]],
    progress: bool,
) -> tuple[list[tuple[int, ...]], list[tuple[int, dict[int, int]]], int]:
    """ibp_system followed by reduce_ibps in one call."""
