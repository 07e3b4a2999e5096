"""IBP solver using finite fields

The compiled core of tarnwick.

For integral families start with the family API in tarnwick_family: Family (an
integral family), reduce_family (its reduction at a numeric point modulo
1000003), learn (the reduction learned as a program over word-size primes) and
reconstruct_family (the analytic reduction table, with exporters for
Mathematica, FORM and SymPy); or the `tarnwick` command.

This module holds the solver functions on equation lists (ibps_to_blocks,
replace_sint, gauss_fwd_elim, gauss_bwd_elim, solve_ibps and the faster
reduce_ibps), the IBP relations of a family at a numeric point (ibp_system,
seed_integrals), the learned evaluator (LearnedEvaluator) and the word-size
primes (word_primes, WORD_PRIMES). Names that start with an underscore are
internals of those packages. Long calls release the GIL and stop on Ctrl-C
within about 100 ms."""

from typing import Any, Mapping, Sequence, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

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
    equations: Sequence[_Equation], progress: bool | None
) -> list[tuple[int, dict[int, int]]]:
    """Solves IBP system with the fast elimination order: the rows (pivot,
    equation) of the reduced system, as solve_ibps gives them."""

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

def _reduce_ibp_family(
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

class LearnedEvaluator:
    """The reduction of a family's targets learned as a straight-line program."""
    def evaluate(
        self, points: npt.ArrayLike, prime: int, threads: int = 0
    ) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.uint8]]:
        """Values at a batch of points: (values (count, len(pairs)), status (count,))."""
    def _evaluate_portable(
        self, points: npt.ArrayLike, prime: int, threads: int = 0
    ) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.uint8]]:
        """As evaluate, on the portable loops only (no AVX-512), for tests."""
    def _evaluate_reference(
        self, points: npt.ArrayLike, prime: int
    ) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.uint8]]:
        """As evaluate, by the plain one-point-at-a-time replay (for tests; slow)."""
    @property
    def pairs(self) -> npt.NDArray[np.int64]:
        """The output columns as (target index, master index), shape (outputs, 2): the pairs that can be nonzero."""
    @property
    def masters(self) -> list[tuple[int, ...]]: ...
    @property
    def targets(self) -> list[tuple[int, ...]]: ...
    @property
    def variables(self) -> int: ...
    @property
    def equations(self) -> int: ...
    @property
    def integrals(self) -> int: ...
    @property
    def generated_equations(self) -> int: ...
    @property
    def generated_integrals(self) -> int: ...
    @property
    def independent_equations(self) -> int: ...
    @property
    def multiplications(self) -> int: ...
    @property
    def rows(self) -> int: ...
    @property
    def trace(self) -> dict[str, int]:
        """The straight-line program's size by part: equations and terms by kind, forward and back
        substitution's rows, reductions, multiply-adds and entries, the coefficient program's size."""
    def __getstate__(self) -> bytes:
        """The pickled form: a tag, a BLAKE2b-256 digest, the evaluator's bytes."""
    def __setstate__(self, state: bytes) -> None:
        """Raises ValueError for a state whose digest does not match, or of another version."""

def _learn_reduction(
    loops: int,
    externals: int,
    momenta: Sequence[Sequence[int]],
    kinematics: Sequence[Sequence[tuple[int, int, int]]],
    variables: int,
    seeds: Sequence[Sequence[int]],
    targets: Sequence[Sequence[int]],
    prime: int,
    point: Sequence[int],
    relation_exponents: npt.ArrayLike = ...,
    relation_coefficients: npt.ArrayLike = ...,
    relation_starts: npt.ArrayLike = ...,
    coefficient_steps: npt.ArrayLike = ...,
    coefficient_constants: npt.ArrayLike = ...,
    coefficient_outputs: npt.ArrayLike = ...,
    zero_sectors: Sequence[int] = ...,
    threads: int = 0,
    preferred: Sequence[Sequence[int]] = ...,
    select_equations: bool = True,
) -> tuple[LearnedEvaluator | None, list[Any], bool, dict[str, float]]:
    """Learns the reduction of targets at a point modulo a word-size prime; see tarnwick_family.learn.
    select_equations: keep only the equations that eliminations with simpler seeds first used for the
    targets where the program is shorter (the same reduction).
    Further relations' coefficients are numbers of one shared straight-line program over the kinematic
    quantities (coefficient_steps, coefficient_constants, coefficient_outputs: see tarnwick_family.coefficients)."""

def word_primes(count: int) -> list[int]:
    """The `count` largest primes below 2^63, largest first."""

WORD_PRIMES: tuple[int, ...]

class _GridReconstruction:
    """Many rational functions over one prime from values on shared structured points, level by level."""
    def __init__(
        self, prime: int, components: int, shift: Sequence[int], grid: Sequence[Sequence[int]], ts: Sequence[int]
    ) -> None: ...
    @property
    def variables(self) -> int: ...
    @property
    def components(self) -> int: ...
    @property
    def levels(self) -> int: ...
    @property
    def degrees(self) -> npt.NDArray[np.int32]: ...
    @property
    def shared_denominators(self) -> int: ...
    def probe_points(self, begin: int, end: int) -> npt.NDArray[np.uint64]: ...
    def probe(self, values: npt.ArrayLike, check: int) -> npt.NDArray[np.uint8]: ...
    def fix_degrees(self) -> None: ...
    def plan(self, caps: Sequence[int] | None = None) -> None:
        """Fixes the degrees and the levels once every probe is ok. caps: per variable after the
        first, a bound (>= 0) on every function's numerator and denominator degree in it, which
        leaves the nodes past it out (a function over its cap gets a wrong result, unreported)."""
    @property
    def caps(self) -> list[int]:
        """The caps in force once planned, each at most the total degree (uncapped: the total degree)."""
    def level_points(self, level: int) -> npt.NDArray[np.uint64]: ...
    def level_columns(self, level: int) -> npt.NDArray[np.int64]:
        """The functions with unknowns at a level, ascending: the columns its values need."""
    def add_level(self, level: int, values: npt.ArrayLike, columns: Sequence[int] | None = None,
                  row_offsets: Sequence[int] | None = None) -> npt.NDArray[np.uint8]:
        """Values (points, components) at level_points(level), levels in order; with columns,
        (points, len(columns)) of those functions, which must include level_columns(level); with
        row_offsets, flat: row r holds columns[:row_offsets[r + 1] - row_offsets[r]]."""
    def level_state(self, level: int) -> npt.NDArray[np.uint64]:
        """The state the last level added left, for a checkpoint: restore_level takes it."""
    def restore_level(self, level: int, state: npt.ArrayLike) -> None:
        """Instead of add_level: a state level_state gave on a grid of the same choices, probed and planned alike."""
    @property
    def next_level(self) -> int: ...
    def results(self) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.uint64], npt.NDArray[np.int64]]: ...
    def take_results(self) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.uint64], npt.NDArray[np.int64]]:
        """results(), each function's values dropped once its result is made; no results afterwards."""
    def take_result_chunks(
        self, components: int
    ) -> list[tuple[npt.NDArray[np.int32], npt.NDArray[np.uint64], npt.NDArray[np.int64]]]:
        """take_results() in chunks of `components` functions, each chunk's offsets from its own start."""

def _release_free_memory() -> None:
    """Gives the heap memory freed so far back to the system where the C library can (glibc)."""

def _fit_lines(
    prime: int, ts: Sequence[int], values: npt.ArrayLike, lines: int, num_degrees: Sequence[int],
    den_degrees: Sequence[int], slots: int, threads: int = 0, needed: Sequence[int] | None = None,
    first_row: int = 0,
) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.uint8]]:
    """Coefficients a_0..a_dn, b_1..b_dd (b_0 = 1) of each component along each line from values
    (lines * count, components) at ts[0..count): (coefficients (lines, components, slots), status
    (lines, components): 0 solved, 1 singular). threads 0: every core."""

class _ZippelInterpolation:
    """Zippel's interpolation of many line coefficients at once over one prime (sparse path)."""
    def __init__(self, prime: int, r: int, alphas: Sequence[int], anchor: Sequence[int], threads: int = 0) -> None: ...
    def add(self, bounds: Sequence[int], columns: Sequence[int], at_anchor: npt.ArrayLike) -> None: ...
    def add_known(self, bounds: Sequence[int], columns: Sequence[int], exps: npt.ArrayLike, counts: npt.ArrayLike,
                  r: int) -> None: ...
    def set_variable_bounds(self, bounds: npt.ArrayLike) -> None:
        """Per polynomial (in the order added) and variable w_v, a bound on its degree in w_v
        (negative: none): (polynomials, r) integers."""
    def begin_variable(self, v: int) -> int: ...
    def add_rows(self, first: int, fits: npt.ArrayLike) -> None: ...
    def step(self, b: int, check: int) -> bool: ...
    def lines(self) -> int: ...
    def needed_rows(self, slots: int, components: int) -> list[int]: ...
    def steps_left(self) -> int: ...
    def open(self) -> int: ...
    def __len__(self) -> int: ...
    def begin_known(self, extra: int) -> int: ...
    def solve_known(self) -> npt.NDArray[np.uint8]: ...
    def supports(self, r: int) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.int64]]: ...
    def assemble(self, prime: int, components: int, slots: int, num_degrees: Sequence[int],
                 den_degrees: Sequence[int], shift: Sequence[int], threads: int = 0,
                 factors: tuple[Sequence[int], Sequence[int], Sequence[int], Sequence[int], Sequence[int]] | None = None,
                 ) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.uint64], npt.NDArray[np.int64]] | None: ...

def _multiply_by_factors(
    prime: int,
    factors: tuple[Sequence[int], Sequence[int], Sequence[int], Sequence[int], Sequence[int]],
    points: npt.ArrayLike,
    values: npt.NDArray[np.uint64],
    threads: int = 0,
) -> None:
    """values (m, components) *= M_c(point) in place; factors = (coeffs, offsets, vars, starts, uses):
    distinct univariate polynomials (ascending coefficients coeffs[offsets[j]:offsets[j + 1]] in variable
    vars[j]) and per component c the polynomials uses[starts[c]:starts[c + 1]] whose product is M_c."""

def _multiply_rows_by_factors(
    prime: int,
    factors: tuple[Sequence[int], Sequence[int], Sequence[int], Sequence[int], Sequence[int]],
    points: npt.ArrayLike,
    values: npt.NDArray[np.uint64],
    row_offsets: npt.ArrayLike,
    columns: Sequence[int],
    threads: int = 0,
) -> None:
    """_multiply_by_factors for flat values with rows of their own widths: row i is
    values[row_offsets[i]:row_offsets[i + 1]] and holds the components columns[:width]."""

def _divide_images_by_factors(
    prime: int,
    factors: tuple[Sequence[int], Sequence[int], Sequence[int], Sequence[int], Sequence[int]],
    exps: npt.ArrayLike,
    coeffs: npt.ArrayLike,
    offsets: npt.ArrayLike,
    threads: int = 0,
) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.uint64], npt.NDArray[np.int64]]:
    """Images of h = f * M_c (exps (terms, n), coeffs, offsets 2 C + 1) as f's: each denominator times
    M_c, both parts in the images' order, scaled so that the denominator's first term is 1."""

def _solve_transposed_vandermonde(
    prime: int, nodes: Sequence[int], values: npt.ArrayLike
) -> tuple[npt.NDArray[np.uint64], bool]:
    """Solves sum_j c_j nodes[j]^i = values[i] per column: (c, ok); ok false for equal or zero nodes."""

def _solve_known_support(
    prime: int,
    anchor: npt.ArrayLike,
    num_exps: npt.ArrayLike,
    num_offsets: npt.ArrayLike,
    den_exps: npt.ArrayLike,
    den_coeffs: npt.ArrayLike,
    den_offsets: npt.ArrayLike,
    values: npt.ArrayLike,
    check: int,
    threads: int = 0,
) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.uint8]]:
    """Numerator coefficients of functions with known monomials and denominator from their values at the
    powers anchor^1, anchor^2, ...: (coefficients, status per function: 0 ok, 1 not confirmed, 2 degenerate)."""

def _integer_coefficients(
    num: npt.ArrayLike,
    negative: npt.ArrayLike,
    den: npt.ArrayLike,
    begins: npt.ArrayLike,
    ends: npt.ArrayLike,
    threads: int = 0,
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.uint8]]:
    """Each function's fractions (begins[f] .. ends[f]) over their least common denominator, content taken
    out, as 64-bit integers at their places: (coefficients, fits per function; 0 where they leave 62 bits)."""

def _rational_reconstruct(
    residues: npt.ArrayLike, primes: Sequence[int], ends: Sequence[int] | None = None
) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.bool_], npt.NDArray[np.uint64], npt.NDArray[np.bool_]]:
    """Wang's rational reconstruction over one to four primes: (numerator limbs, negative, denominator limbs, ok).
    `ends` cuts the columns into groups that stand or fall together: after a group's first failure the rest
    of it is not tried (0 / 0, not ok)."""

def _fraction_residues(
    numerators: npt.ArrayLike, negative: npt.ArrayLike, denominators: npt.ArrayLike, prime: int
) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.bool_]]:
    """Residues modulo prime of (-1)^negative n / d, n and d as (count, limbs) little-endian limbs: (residues, ok)."""

def _rational_residues(
    numerators: npt.ArrayLike, denominators: npt.ArrayLike, prime: int
) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.bool_]]:
    """Residues n / d modulo prime from the residues of n and d."""

def _evaluate_sparse(
    prime: int, exponents: npt.ArrayLike, coefficients: npt.ArrayLike, offsets: npt.ArrayLike, points: npt.ArrayLike
) -> npt.NDArray[np.uint64]:
    """Values of sparse polynomials at points modulo prime: shape (points, polynomials)."""

def _canonical_form(matrix: npt.ArrayLike) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.uint32]]:
    """Pak's canonical form of a coefficient matrix (terms x (1 + variables)) under permutations of its
    variables: (the form column by column, every ordering of the variables that reaches it, one per row)."""

def _propagator_images(
    code_a: Any, code_b: Any, code_x: Any, keys: Any, owner: Any, same_mass: Any
) -> tuple[np.ndarray, np.ndarray]:
    """Images of every propagator under every change of momenta, one per kind: (image (kinds, n), first map of each kind)."""

def _rational_solvable(rows: Any) -> bool | None:
    """Whether rows[:, :-1] @ k = rows[:, -1] has a rational solution; None when the entries would grow past 62 bits."""

def _symmetry_relation_table(
    seeds: npt.ArrayLike, seed_group: npt.ArrayLike, group_jobs: npt.ArrayLike, job_images: npt.ArrayLike, job_rewrite: npt.ArrayLike,
    rewrite_starts: npt.ArrayLike, shifts: npt.ArrayLike, coefficients: npt.ArrayLike, fold_vanishes: npt.ArrayLike,
    one: int,
) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.uint32], npt.NDArray[np.uint32], npt.NDArray[np.uint32]]:
    """Symmetry relations of many seeds at once: (exponents, coefficient numbers, starts, fold_term per relation)."""

def _rewrite_numerators(
    n: int, product_starts: npt.ArrayLike, power: npt.ArrayLike, den: npt.ArrayLike, linear_starts: npt.ArrayLike,
    linear_b: npt.ArrayLike, linear_v: npt.ArrayLike, symbolic: npt.ArrayLike, atom: npt.ArrayLike,
    w0_num: npt.ArrayLike, w0_den: npt.ArrayLike, values: int,
) -> dict[str, Any]:
    """Numerator factors rewritten through the propagators (minus their product, by shift; products past 64-bit
    fractions not rewritten) and the coefficient program's steps for the coefficients: a dict of arrays
    (rewritten, term_starts, shifts, term_value, minus_one, the polynomials' flat form, steps, constant_slots,
    constant_num, constant_den) and the program's values after the steps."""

def _zero_sectors(sectors: npt.ArrayLike, u_exponents: npt.ArrayLike, g_exponents: npt.ArrayLike) -> npt.NDArray[np.uint8]:
    """Lee's criterion for sectors under one top sector: per sector 1 zero, 0 not, 2 undecided (past 62 bits)."""

def _classify_sectors(
    sectors: npt.ArrayLike, image: npt.ArrayLike
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    """Classes of sectors under kinds of maps: (target position or -1, kind or -1, self_starts, self_kinds)."""
