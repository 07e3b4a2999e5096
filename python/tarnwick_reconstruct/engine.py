"""Functional reconstruction: every component of a black box as an exact
rational function over the rationals.

A black box is a callable ``f(points, prime)``: points is a uint64 array of
residues modulo `prime`, shape (count, variables); it returns the values as
an array of shape (count, components), or a pair (values, status) where a
nonzero status marks a point at which the values are not to be used. A black box with an attribute
`batch` is asked for points in multiples of it where the engine is free to
choose (the learned evaluator: 8 lanes on every core).

Over each prime, all components are interpolated together from the same
evaluations (the homogenised grid of tarnwick._GridReconstruction: Thiele on
one line for the total degrees, then level by level as few values per line as
the unknown coefficients need). Over the rationals, the images of a component
over its primes are combined by Chinese remaindering and rational number
reconstruction; a component is accepted only when its candidate agrees with
fresh points of a prime that did not make it; only components not yet
accepted are reconstructed over later primes.

The parts, one module each: the algorithm over one prime (interpolation.py:
what any such algorithm provides; dense_grid.py: the homogenised grid),
rational_reconstruction.py (Chinese remaindering, Wang's reconstruction),
checking.py (candidates at fresh points), schedule.py (the primes in turn),
exact_functions.py (the results as RationalFunctions); this module checks the
arguments and runs them.
"""

from __future__ import annotations

import gc
import random
import secrets
import time
from typing import Any, Callable, Sequence

import tarnwick
from tarnwick_reconstruct.dense_grid import DenseGrid
from tarnwick_reconstruct.evaluations import Evaluations
from tarnwick_reconstruct.exact_functions import _functions
from tarnwick_reconstruct.primes import _is_prime
from tarnwick_reconstruct.progress import Progress
from tarnwick_reconstruct.rational_function import RationalFunction
from tarnwick_reconstruct.schedule import _run
from tarnwick_reconstruct.sparse_grid import SparseGrid
from tarnwick_reconstruct.known_support import KnownSupport
from tarnwick_reconstruct.stats import ReconstructionStats

__all__ = ["DEGREE_LIMIT", "MAX_DEGREE", "ReconstructionStats", "reconstruct"]

# The largest max_degree accepted. Each prime draws 2 max_degree + 3 line
# parameters and max_degree + 1 grid values per variable, whatever degrees the
# functions turn out to have: a bound far above any coefficient of a
# reduction that can be evaluated keeps a mistyped limit from costing
# seconds and memory per prime before any work starts.
MAX_DEGREE = 1000

# From this many variables on, interpolation="auto" takes the sparse path
# (benchmarks/sparse_interpolation_bench.py: in four variables the dense grid
# asked for fewer points on every case, from six on the sparse path 2-9x fewer):
# the dense grid's points grow as the binomial (degree + n choose n).
_SPARSE_FROM = 5

# The default cap on total degrees. Lines grow only as far as the functions
# need (from 40, doubling); the cap only bounds a black box that is no
# rational function: 255 is a line of 514 points.
DEGREE_LIMIT = 255


def reconstruct(blackbox: Callable, variables: int | Sequence[str], *, primes: Sequence[int] | None = None,
                check: int = 2, max_degree: int | None = None, max_primes: int = 16, check_points: int = 3,
                stats: ReconstructionStats | None = None,
                progress: Callable[[str], None] | None = None,
                output_variables: Sequence[str] | None = None, lift: Callable | None = None,
                workers=None, checkpoint=None, seed: int | None = None,
                on_progress: Callable[[Progress], None] | None = None,
                interpolation: str = "auto", known_support: bool = True) -> list[RationalFunction]:
    """Every component of `blackbox` as an exact rational function.

    variables: their number, or their names (default x1, x2, ...).
    primes: the word-size primes to use, in order (default: tarnwick.WORD_PRIMES in
    an order drawn from the seed, recorded in the checkpoint if there is one, so
    that no fixed function can be built to pass the check on the next prime).
    check: confirmations that end the univariate interpolation (>= 1).
    max_degree: the largest total degree tried for numerator or denominator
    (default DEGREE_LIMIT = 255, at most MAX_DEGREE = 1000); the line starts
    shorter and grows until every function's continued fraction ends.
    max_primes: primes tried before giving up.
    check_points: fresh points of a fresh prime at which each result must agree.
    stats: a ReconstructionStats to fill in.
    progress: called with a line of text after each prime.
    lift: lift(component, numerator exponents, denominator exponents) -> the
    exponents over `output_variables` (lists of tuples), applied to each result (a change of
    variables that maps monomials to monomials, as a restored scale does).
    workers: where the black box runs: None (in this thread, one call per
    request), a number of threads, or a tarnwick_workers object (ThreadWorkers,
    DaskWorkers); a given object is started but not closed.
    checkpoint: a tarnwick_workers.Checkpoint: evaluations are taken from it
    and every new one is stored in it; its seed replaces `seed`.
    seed: fixes the random points and the order of the primes (default: fresh randomness).
    on_progress: called with Progress snapshots, from any thread but never
    two at once.
    interpolation: the algorithm over each prime: "dense" (the homogenised
    grid: as many points as the hardest function has dense coefficients),
    "sparse" (Zippel's interpolation of each line coefficient: points as its
    terms need), or "auto" (sparse in five or more variables).
    known_support: over the primes after the first, solve each open
    function over the monomials the earlier primes found, with its
    denominator taken over when they determine it (about as many points as
    its numerator has terms); False: every prime by `interpolation` alone.

    Raises ReconstructionError naming the components that could not be
    reconstructed within these limits."""
    from tarnwick_workers import InlineWorkers, ThreadWorkers

    names = tuple(f"x{i + 1}" for i in range(variables)) if isinstance(variables, int) else tuple(variables)
    n = len(names)
    if check < 1:
        raise ValueError(f"reconstruct: check must be at least 1, got {check}")
    if max_degree is None:
        max_degree = DEGREE_LIMIT
    if isinstance(max_degree, bool) or not isinstance(max_degree, int) or not 0 <= max_degree <= MAX_DEGREE:
        raise ValueError(f"reconstruct: max_degree must be an integer from 0 to {MAX_DEGREE}, got {max_degree!r}")
    if check_points < 1:
        raise ValueError(f"reconstruct: check_points must be at least 1, got {check_points}")
    if interpolation not in ("auto", "dense", "sparse"):
        raise ValueError(f"reconstruct: interpolation must be 'auto', 'dense' or 'sparse', got {interpolation!r}")
    stats = stats if stats is not None else ReconstructionStats()
    stats.variables = n
    if checkpoint is not None:
        seed = checkpoint.seed
    elif seed is None:
        seed = secrets.randbits(63)
    if primes is None:
        prime_list = _prime_order(seed, checkpoint, max_primes)
    else:
        prime_list = list(primes)
        for i, p in enumerate(prime_list):
            if not isinstance(p, int) or isinstance(p, bool) or not 3 <= p < 2**63 or not _is_prime(p):
                raise ValueError(f"reconstruct: primes[{i}] = {p!r} is not an odd prime below 2^63")
        if len(set(prime_list)) != len(prime_list):
            raise ValueError("reconstruct: the primes must be distinct")
    prime_list = prime_list[:max_primes]
    pool: Any
    if workers is None:
        pool, own = InlineWorkers(), True
    elif isinstance(workers, int) and not isinstance(workers, bool):
        pool, own = ThreadWorkers(workers), True
    else:
        pool, own = workers, False
    began = time.perf_counter()
    ev = Evaluations(blackbox, n, stats, pool, checkpoint, on_progress)
    stats.workers = max(1, pool.count)
    try:
        sparse = interpolation == "sparse" or (interpolation == "auto" and n >= _SPARSE_FROM)
        grid = (SparseGrid if sparse else DenseGrid)(n, seed, prime_list, max_degree, check, stats)
        if known_support:
            grid = KnownSupport(grid, n, seed, prime_list, check, stats)
        accepted = _run(ev, n, prime_list, seed, grid, check_points, stats, progress)
    finally:
        ev.cancel()
        stats.wall_seconds = time.perf_counter() - began
        stats.workers = max(1, pool.count)
        if own:
            pool.close()
        if checkpoint is not None and hasattr(checkpoint, "flush"):
            checkpoint.flush()   # what the workers handed the checkpoint is in its file
    ev.set_state(stage="done")
    out_names = names if output_variables is None else tuple(output_variables)
    C = stats.components
    # Many small tuples and no cycles: the cyclic collector would only walk them.
    collecting = gc.isenabled()
    gc.disable()
    cands: list = [accepted.pop(c) for c in range(C)]
    del accepted   # (the candidates are let go a chunk at a time as they are made into functions)
    try:
        return _functions(out_names, cands, lift, release=True)
    finally:
        if collecting:
            gc.enable()


def _prime_order(seed: int, checkpoint, count: int) -> list[int]:
    """The first `count` of tarnwick.WORD_PRIMES in the order a run with this
    seed takes them: drawn at random, so that a function whose coefficients
    are multiples of some fixed primes (and so look simpler over them) is not
    accepted by a check on the next one. Recorded in the checkpoint under
    "primes" (those a run may take; one started again with a larger count
    goes on in the seed's order); a checkpoint that holds evaluations but no
    order is of a run that took the primes in table order, which is kept so
    that its evaluations are used."""
    table = list(tarnwick.WORD_PRIMES)
    order = table[:]
    random.Random(f"tarnwick primes {seed}").shuffle(order)
    if checkpoint is not None:
        stored = checkpoint.get("primes")
        known = set(table)
        kept = 0
        if (isinstance(stored, list) and all(isinstance(p, int) and p in known for p in stored)
                and len(set(stored)) == len(stored)):
            taken, kept = set(stored), len(stored)
            order = stored + [p for p in order if p not in taken]
        elif stored is None and checkpoint.held() > 0:
            order = table
        record = order[:max(count, kept)]
        if stored != record:
            checkpoint.set("primes", record)
    return order[:count]
