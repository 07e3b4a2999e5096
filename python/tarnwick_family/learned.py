"""The reduction of a family's targets as a fast learned black box.

    from tarnwick_family import Family, learn
    box = Family(loops=1, externals=3, propagators=..., masses=[0] * 4,
                 products=[[0, "s/2", "-(s+t)/2"], ...], dimension="d", variables=["s", "t", "d"])
    red = learn(box, dots=1, numerators=1, targets=[(1, 1, 1, 1), (2, 1, 1, 1)])
    values, status = red.evaluate(points, prime)   # points: residues, shape (count, 3)
    values[:, red.column(target, master)]          # KeyError if that coefficient is zero

Learning evaluates the reduction once at a random point modulo a random
63-bit prime, finds the master integrals and keeps only the equations the
targets need; evaluate() then replays the recorded elimination at a batch of
points over any odd prime below 2^63, on every core, the GIL released.

Only the coefficients that can be nonzero are outputs: learning knows which
masters each target reaches (those its reduction holds after the recorded
elimination at the learning point; a coefficient that vanishes there vanishes
everywhere, or the point is flagged). `red.pairs` lists them as (target
index, master index), one per column of evaluate(); `red.column(target,
master)` finds a column and raises KeyError for a coefficient that is zero;
`red.expand(values)` gives the full (count, targets * masters) layout.
"""

from __future__ import annotations

import itertools
import secrets
import threading
import time
from dataclasses import dataclass, field
from fractions import Fraction
from typing import Iterable, Sequence

import numpy as np

import tarnwick
from tarnwick_family.coefficients import CoefficientProgram
from tarnwick_family.expressions import Expression, constant_program
from tarnwick_family.validation import FamilyError, argument_where, check_int

Exponents = tuple[int, ...]


def _count(n: int, noun: str) -> str:
    return f"{n} {noun}{'' if n == 1 else 's'}"


def _label(e: Exponents) -> str:
    return "I(" + ",".join(map(str, e)) + ")"


@dataclass
class LearnedReduction:
    """A learned reduction: `masters`, `targets`, the `variables` in the order
    points give them, and `evaluator` (a picklable tarnwick.LearnedEvaluator).

    Columns of evaluate(): one per output pair, `pairs[p] = (t, m)` holding
    the coefficient c[t, m] in I(targets[t]) = sum_m c[t, m] I(masters[m]);
    target-major, masters ascending. Every coefficient not among the pairs
    is zero."""

    evaluator: "tarnwick.LearnedEvaluator"
    variables: tuple[str, ...]
    learning_prime: int
    learning_point: tuple[int, ...] = ()
    # with symmetries: the zero sectors, the unique ones and the mapped ones
    # (onto their unique sector), sectors as 0/1 tuples
    zero_sectors: list = field(default_factory=list)
    unique_sectors: list = field(default_factory=list)
    mapped_sectors: dict = field(default_factory=dict)
    symmetry_seconds: float = 0.0   # of the learning: finding the sectors and their relations
    # of the learning in the core: "generation" of the relations at the
    # learning point, "ordering" of columns and equations, the recorded
    # "elimination", and "selection" of what the targets need
    stage_seconds: dict = field(default_factory=dict)
    # the seeds learned with (None with a list of seeds) and whether wider
    # seeds gave the same masters; if not, the masters at the seeds' edge
    # (as many dots or numerator powers as the seeds have), which wider
    # seeds may reduce, and what to do about them
    dots: int | None = None
    numerators: int | None = None
    masters_confirmed: bool = False
    edge_masters: list = field(default_factory=list)
    master_advice: str = ""
    widening_seconds: float = 0.0   # of the learning: at wider seeds, to confirm the masters
    # caches of the pairs' layout, filled on first use
    _pairs: np.ndarray | None = field(default=None, init=False, repr=False, compare=False)
    _pair_keys: np.ndarray | None = field(default=None, init=False, repr=False, compare=False)
    _target_index: dict | None = field(default=None, init=False, repr=False, compare=False)
    _master_index: dict | None = field(default=None, init=False, repr=False, compare=False)
    _targets: list | None = field(default=None, init=False, repr=False, compare=False)
    _masters: list | None = field(default=None, init=False, repr=False, compare=False)

    @property
    def masters(self) -> list[Exponents]:
        if self._masters is None:   # the evaluator builds its list afresh on every use
            self._masters = self.evaluator.masters
        return self._masters

    @property
    def targets(self) -> list[Exponents]:
        if self._targets is None:
            self._targets = self.evaluator.targets
        return self._targets

    @property
    def pairs(self) -> np.ndarray:
        """The output columns as (target index, master index), shape
        (outputs, 2), int64: the coefficients that can be nonzero."""
        if self._pairs is None:
            self._pairs = self.evaluator.pairs
        return self._pairs

    @property
    def outputs(self) -> int:
        """Columns of evaluate(): the coefficients that can be nonzero."""
        return len(self.pairs)

    def _keys(self) -> np.ndarray:
        """t * len(masters) + m of every pair, ascending (the pairs' order)."""
        if self._pair_keys is None:
            self._pair_keys = self.pairs[:, 0] * len(self.masters) + self.pairs[:, 1]
        return self._pair_keys

    def _indices(self, target: Sequence[int], master: Sequence[int]) -> tuple[int, int]:
        t, m = tuple(target), tuple(master)
        if self._target_index is None:
            self._target_index = {e: i for i, e in reversed(list(enumerate(self.targets)))}
            self._master_index = {e: i for i, e in enumerate(self.masters)}
        assert self._master_index is not None
        if t not in self._target_index:
            raise ValueError(f"{_label(t)} is not a target of this reduction")
        if m not in self._master_index:
            raise ValueError(f"{_label(m)} is not a master of this reduction")
        return self._target_index[t], self._master_index[m]

    def column(self, target: Sequence[int], master: Sequence[int]) -> int:
        """The column of evaluate() that holds target's coefficient on
        master. Raises KeyError when that coefficient is zero (no column
        holds it), ValueError for a target or master not of this reduction."""
        t, m = self._indices(target, master)
        keys = self._keys()
        key = t * len(self.masters) + m
        at = int(np.searchsorted(keys, key))
        if at == len(keys) or keys[at] != key:
            raise KeyError(f"the coefficient of {_label(tuple(target))} on {_label(tuple(master))} is zero "
                           f"in this reduction: no column holds it")
        return at

    def is_zero(self, target: Sequence[int], master: Sequence[int]) -> bool:
        """Whether target's coefficient on master is zero (not an output)."""
        try:
            self.column(target, master)
        except KeyError:
            return True
        return False

    def expand(self, values: np.ndarray) -> np.ndarray:
        """Values of evaluate() (count, outputs) in the full layout (count,
        targets * masters), column t * len(masters) + m, zeros elsewhere."""
        values = np.asarray(values)
        full = np.zeros((len(values), len(self.targets) * len(self.masters)), dtype=values.dtype)
        full[:, self._keys()] = values
        return full

    def evaluate(self, points, prime: int, threads: int = 0) -> tuple[np.ndarray, np.ndarray]:
        """(values, status) at a batch of points: `points` holds residues
        modulo `prime` (an odd prime below 2^63), shape (count, variables);
        values has shape (count, outputs), column p the coefficient of
        pairs[p]; status 0 for a good point, 1 where a kinematic denominator
        vanishes, 2 where the recorded elimination does not hold (such rows
        are 0)."""
        points = np.asarray(points, dtype=np.uint64)
        if points.ndim == 1 and len(self.variables) == 0:
            points = points.reshape(-1, 0)
        return self.evaluator.evaluate(points, prime, threads)


def _programs(family) -> list[list[tuple[int, int, int]]]:
    out = []
    where = family._where
    for k, x in enumerate(family.quantities()):
        out.append(x.program() if isinstance(x, Expression) else constant_program(x, where(f"quantity {k}")))
    return out


@dataclass
class _Symmetries:
    """What learning with symmetries adds: seeds without zero sectors,
    relations as arrays (exponents, coefficient numbers, starts) with the
    program of their coefficients, the zero sectors and the classes of sectors."""

    seeds: list
    relations: tuple   # (exponents, coefficient numbers, starts)
    program: object    # the coefficients' CoefficientProgram
    zero: list
    unique: list
    mapped: dict


def _at_random_point(family):
    """The family at a random rational point of its variables (itself without
    variables): what holds there holds everywhere but on a set of measure zero."""
    import random as _random

    if not family.variables:
        return family
    rng = _random.Random(secrets.randbits(64))
    for attempt in range(8):
        try:
            return family.at({v: Fraction(rng.randint(1, 10**9), rng.randint(1, 10**9)) for v in family.variables})
        except FamilyError:   # a pole of the kinematics: another point
            if attempt == 7:
                raise
    raise AssertionError("unreachable")


def _relation_arguments(relations: tuple, program: CoefficientProgram) -> dict:
    """learn_reduction's arguments for further relations (exponents,
    coefficient numbers, starts) with the program of their coefficients."""
    return dict(zip(("relation_exponents", "relation_coefficients", "relation_starts"), relations),
                **dict(zip(("coefficient_steps", "coefficient_constants", "coefficient_outputs"), program.arrays())))


def _zero_target_relations(family, targets: list, quantities: int) -> dict | None:
    """I(t) = 0 for those of `targets` that lie in a zero sector (Lee's
    criterion at a random point, modulo a word prime), as learn_reduction's
    further relations over `quantities` quantity programs; None when there
    is none."""
    from tarnwick_family.sectors import is_zero_sector, sector_of

    numeric = _at_random_point(family)
    prime = secrets.choice(tarnwick.WORD_PRIMES)
    known: dict[int, bool] = {}
    zero = []
    for t in targets:
        s = sector_of(t)
        if s not in known:
            known[s] = is_zero_sector(numeric, s, prime)
        if known[s]:
            zero.append(tuple(t))
    if not zero:
        return None
    k, n = len(zero), family.size
    program = CoefficientProgram(quantities)
    one = program.coefficient(Fraction(1))
    return _relation_arguments((np.asarray(zero, dtype=np.int32).reshape(k, n), np.full(k, one, dtype=np.uint32),
                                np.arange(k + 1, dtype=np.uint32)), program)


class _SectorsFound:
    """Zero sectors and maps between sectors found once for the learnings of
    one learn() (the seeds of every widening have the same sectors); they
    may run in threads, so one finds and the others wait for it."""

    def __init__(self):
        self._lock = threading.Lock()
        self._found: dict = {}

    def find(self, family, closure: set):
        from tarnwick_family.sectors import find_sectors

        key = frozenset(closure)
        with self._lock:
            maps = self._found.get(key)
            if maps is None:
                # zero sectors from U and F modulo a 63-bit prime: their terms at a
                # random point are the generic ones but with probability ~1e-17 each
                maps = self._found[key] = find_sectors(_at_random_point(family), closure,
                                                       p=secrets.choice(tarnwick.WORD_PRIMES))
        return maps


def _symmetries(family, seeds: list, targets: list, programs: list, found: _SectorsFound | None = None) -> _Symmetries:
    """Zero sectors and maps between sectors, found at a random rational
    point of the variables (they hold at every point but a set of measure
    zero) or taken from `found`, and the symmetry relations with
    coefficients that are polynomials in the family's quantities, as one
    shared program over the quantities (tarnwick_family.coefficients)."""
    import random as _random

    from tarnwick_family.sectors import KinematicPolynomial, distinct_sorted, symmetry_relation_table

    n = family.size
    # from a list of tuples: fromiter is several times faster than asarray
    seed_array = np.fromiter(itertools.chain.from_iterable(seeds), dtype=np.int64,
                             count=len(seeds) * n).reshape(-1, n)
    seed_sectors = (seed_array > 0).astype(np.int64) @ (1 << np.arange(n, dtype=np.int64))
    closure: set[int] = set()
    for s in distinct_sorted(seed_sectors).tolist():
        sub = s
        while True:   # every subsector of s
            closure.add(sub)
            if sub == 0:
                break
            sub = (sub - 1) & s
    maps = (found or _SectorsFound()).find(family, closure)
    live = ~np.isin(seed_sectors, np.asarray(sorted(maps.zero), dtype=np.int64))
    kept_array = seed_array[live]
    kept = list(itertools.compress(seeds, live.tolist()))
    def value(x, q):
        return KinematicPolynomial.symbol(q) if isinstance(x, Expression) else Fraction(x)
    program = CoefficientProgram(len(programs))
    by_object: dict[int, tuple[int, object]] = {}   # most coefficients are shared objects

    def program_of(c) -> int:
        seen = by_object.get(id(c))
        if seen is not None and seen[1] is c:
            return seen[0]
        index = program.coefficient(c)
        by_object[id(c)] = (index, c)
        return index
    # each symbolic constant part of a numerator's image is one value of the
    # program; the coefficients are polynomials in those values
    exps, ids, starts = symmetry_relation_table(family, maps, kept_array, program_of, value,
                                                atom=lambda w0: program.value(w0, quantities=True), program=program)
    # a target in a zero sector is zero even if no seed reaches it
    if targets and maps.zero:
        target_array = np.fromiter(itertools.chain.from_iterable(targets), dtype=np.int64,
                                   count=len(targets) * n).reshape(-1, n)
        in_zero = np.isin((target_array > 0).astype(np.int64) @ (1 << np.arange(n, dtype=np.int64)),
                          np.asarray(sorted(maps.zero), dtype=np.int64))
        zero_targets = list(itertools.compress(targets, in_zero.tolist()))
    else:
        zero_targets = []
    if zero_targets:
        exps = np.concatenate([exps, np.asarray(zero_targets, dtype=np.int32).reshape(-1, n)])
        ids = np.concatenate([ids, np.full(len(zero_targets), program_of(Fraction(1)), dtype=np.uint32)])
        starts = np.concatenate([starts, starts[-1] + np.arange(1, len(zero_targets) + 1, dtype=np.uint32)])
    relations = (exps, ids, starts)

    def bits(sector: int) -> Exponents:
        return tuple(sector >> a & 1 for a in range(n))
    return _Symmetries(kept, relations, program, sorted(maps.zero),
                       [bits(u) for u in maps.unique], {bits(a): bits(r) for a, (r, _, _) in maps.mapped.items()})


def check_preferred(preferred, masters, seeds, zero_sectors, where) -> None:
    """FamilyError naming the preferred masters that did not come out as
    masters, and why."""
    from tarnwick_family.sectors import sector_of

    chosen = set(map(tuple, masters))
    bad = [p for p in preferred if p not in chosen]
    if not bad:
        return
    inside = set(map(tuple, seeds))
    zero = set(zero_sectors)

    def why(p) -> str:
        if sector_of(p) in zero:
            return "in a zero sector"
        if p not in inside:
            return "outside the seeds"
        return "reducible to the other masters"
    shown = "; ".join(f"{_label(p)} ({why(p)})" for p in bad[:6]) + (" ..." if len(bad) > 6 else "")
    raise FamilyError(f"{where('preferred_masters')}: {len(bad)} of the {len(preferred)} preferred masters cannot "
                      f"be masters: {shown}")


def _learn_once(family, top: Sequence[int] | None = None, dots: int = 1, numerators: int = 1,
                targets: Iterable[Exponents] = (), seeds: Iterable[Exponents] | None = None,
                prime: int | None = None, attempts: int = 4, point: Sequence[int] | None = None,
                symmetries: bool = False, threads: int = 0,
                preferred_masters: Iterable[Exponents] = (), _where=None, _report=None,
                _found: _SectorsFound | None = None, _select: bool = True) -> LearnedReduction:
    """One learning at exactly these seeds, without widening them; the
    arguments are those of learn(), whose docstring says what each does.
    _select False leaves out the selection of equations by simpler seeds
    first: the same reduction from a longer program, learned faster (for
    learnings that check the masters)."""
    from tarnwick_family import Family, _dots, _numerator_powers, _widen, check_seeds
    from tarnwick_family.sectors import sector_of

    if not isinstance(family, Family):
        raise TypeError(f"learn: argument family: expected a Family, got {type(family).__name__}")
    where = _where or argument_where("learn")
    if not isinstance(targets, (list, tuple, str, bytes, dict)) and hasattr(targets, "__iter__"):
        targets = list(targets)
    top, dots, numerators, targets = check_seeds(family, top, dots, numerators, targets, where)
    check_int(threads, where("threads"), low=0)
    from tarnwick_family.validation import check_targets as _check_list

    preferred = list(dict.fromkeys(_check_list(
        list(preferred_masters) if not isinstance(preferred_masters, (list, tuple)) else preferred_masters,
        family.size, where("preferred_masters"))))
    if preferred:
        listed = set(targets)
        targets = list(targets) + [p for p in preferred if p not in listed]
    if not targets:
        raise FamilyError(f"{where('targets')}: learning needs at least one target")
    if seeds is None:
        seed_list = tarnwick.seed_integrals(top, dots, numerators)
    else:
        from tarnwick_family.validation import check_targets

        seed_list = check_targets(seeds, family.size, where("seeds"))
    programs = _programs(family)
    all_seeds = seed_list
    sym = None
    if symmetries:
        if _report is not None:
            _report("finding zero sectors and symmetries")
        began = time.perf_counter()
        sym = _symmetries(family, [e if isinstance(e, tuple) else tuple(e) for e in seed_list],
                          [tuple(t) for t in targets], programs, _found)
        symmetry_seconds = time.perf_counter() - began
        seed_list = sym.seeds
    if preferred:
        # the preferred masters that cannot be, before any elimination
        inside = set(map(tuple, all_seeds))
        check_preferred(preferred, [p for p in preferred if p in inside and not (
            sym and sector_of(p) in sym.zero)], all_seeds, sym.zero if sym else (), where)
    if point is not None:
        if prime is None:
            raise ValueError(f"{where('point')}: a learning point needs its prime")
        if len(point) != len(family.variables):
            raise ValueError(f"{where('point')}: {_count(len(point), 'residue')} for "
                             f"{_count(len(family.variables), 'variable')}")
        for i, x in enumerate(point):
            check_int(x, where(f"point[{i}]"), low=0, high=prime - 1)
    relations = _relation_arguments(sym.relations, sym.program) if sym else {}
    zero_checked = sym is not None   # with symmetries, zero-sector targets already have I = 0
    if _report is not None:
        _report("generating the IBP relations and eliminating")
    attempt = 0
    while attempt < attempts:
        attempt += 1
        p = prime if prime is not None else secrets.choice(tarnwick.WORD_PRIMES)
        if prime is not None:
            check_int(prime, where("prime"), low=3, high=2**63 - 1)
        at = list(point) if point is not None else [secrets.randbelow(p) for _ in family.variables]
        evaluator, unreduced, unlucky, stage_seconds = tarnwick._learn_reduction(
            family.loops, family.externals, family.propagators, programs, len(family.variables),
            seed_list, targets, p, at, zero_sectors=sym.zero if sym else [], threads=threads, preferred=preferred,
            select_equations=_select, **relations)
        if unlucky and point is not None:
            raise FamilyError(f"learn: the kinematics are singular at the given point {list(point)} "
                              f"modulo {prime}")
        if unlucky:
            continue
        if unreduced and not zero_checked:
            # targets of zero sectors are 0 whatever the seeds reach: learn again with I = 0 for them
            zero_checked = True
            found = _zero_target_relations(family, [t for t, _ in unreduced], len(programs))
            if found is not None:
                relations = found
                attempt -= 1
                continue
        if unreduced:
            messages = []
            for target, outside in unreduced:
                if not outside:
                    what = _widen(_dots(target) > dots, _numerator_powers(target) > numerators)
                    messages.append(f"{_label(target)} is outside the seeds: widen {what}")
                else:
                    what = _widen(any(_dots(m) > dots for m in outside),
                                  any(_numerator_powers(m) > numerators for m in outside))
                    shown = ", ".join(map(_label, outside[:4])) + (" ..." if len(outside) > 4 else "")
                    messages.append(f"{_label(target)} still holds {shown} outside the seeds: widen {what}")
            raise FamilyError(f"{where('targets')}: " + "; ".join(messages))
        if preferred:
            check_preferred(preferred, evaluator.masters, all_seeds, sym.zero if sym else (), where)
        out = LearnedReduction(evaluator=evaluator, variables=family.variables, learning_prime=p,
                               learning_point=tuple(at), stage_seconds=stage_seconds)
        if sym is not None:
            # the empty sector (scaleless, always zero) is not listed, as by reduce_family
            out.zero_sectors = [tuple(z >> a & 1 for a in range(family.size)) for z in sym.zero if z]
            out.unique_sectors = sym.unique
            out.mapped_sectors = sym.mapped
            out.symmetry_seconds = symmetry_seconds
        return out
    raise FamilyError(f"learn: {attempts} random learning points all hit a vanishing kinematic denominator; "
                      f"the kinematics may be singular everywhere")


# The most widenings learn() takes by default, each one more numerator power or dot.
WIDEN_STEPS = 3


class SeedsWarning(UserWarning):
    """The masters may not be final: wider seeds might reduce some of them."""


def _edge_of_seeds(masters: Sequence[Exponents], dots: int, numerators: int) -> tuple[list, bool, bool]:
    """The masters at the edge of the seeds (tarnwick_family.seed_edge) and
    whether any is at the dots edge and at the numerators edge."""
    from tarnwick_family import _dots, _numerator_powers, seed_edge

    edge = [tuple(m) for m in seed_edge([tuple(m) for m in masters], dots, numerators)[0]]
    return edge, any(_dots(m) >= dots for m in edge), any(_numerator_powers(m) >= numerators for m in edge)


def _unconfirmed_advice(edge: list, at_dots: bool, at_num: bool, why: str) -> str:
    """The warning for masters that wider seeds did not confirm."""
    from tarnwick_family import _widen

    if not edge:
        return f"{why}; no master is at the edge of the seeds"
    shown = ", ".join(map(_label, edge[:4])) + (" ..." if len(edge) > 4 else "")
    count = f"{len(edge)} master{'s' if len(edge) != 1 else ''}"
    return (f"{why}: {count} at the edge of the seeds ({shown}) may reduce with wider seeds; "
            f"widen {_widen(at_dots, at_num)} to check")


def learn(family, top: Sequence[int] | None = None, dots: int = 1, numerators: int = 1,
          targets: Iterable[Exponents] = (), seeds: Iterable[Exponents] | None = None,
          prime: int | None = None, attempts: int = 4, point: Sequence[int] | None = None,
          symmetries: bool = False, threads: int = 0,
          preferred_masters: Iterable[Exponents] = (), widen_seeds: bool | int = True,
          _where=None, _report=None) -> LearnedReduction:
    """Learns the reduction of `targets` of `family` (with or without
    variables). Seeds: every sector under `top` with up to `dots` extra powers
    and `numerators` numerator powers, or the given `seeds`. Learning runs at a
    random point modulo `prime` (default: a random one of tarnwick.WORD_PRIMES),
    or at `point` (residues, one per variable) when given with `prime`: the
    same prime and point learn the same reduction again.

    widen_seeds (default True): seeds too narrow leave integrals unreduced
    that wider seeds reduce, so that the targets reach extra masters. After
    learning, learn again with one more numerator power, then with one more
    dot, and compare the masters the targets reach: where they change, take
    those wider seeds and repeat, up to WIDEN_STEPS times (or the number given). The result's
    `dots` and `numerators` are the seeds kept (the narrowest with the final
    masters), `masters_confirmed` whether wider seeds gave the same masters.
    The learnings at wider seeds run in threads beside the one they check
    (one after the other with threads=1); `widening_seconds` is what they
    add to the learning's time.
    Where that was not confirmed (widen_seeds=False, a list of `seeds`, the
    bound reached) a warning says so and `edge_masters` and `master_advice`
    name the masters at the seeds' edge.

    symmetries: also use zero sectors (their integrals are 0 and make no
    seeds) and maps between sectors (integrals of a mapped sector through
    its class's unique sector; a unique sector's maps onto itself), with
    coefficients exact in the variables; the result lists the sectors.

    threads: for the generation and ordering of the equations (0: every
    core); the recorded elimination itself runs on one.

    preferred_masters: integrals ordered as the simplest of those with as
    many positive exponents (the simplest of their sectors), in the order
    given, so that they are the masters wherever they form a basis;
    they join the targets (each reduces to itself). FamilyError names those
    that cannot be masters (zero, outside the seeds, or reducible to the
    other masters).

    Raises FamilyError naming any target the seeds do not reduce to masters
    (and whether to widen dots or numerators), or for bad settings."""
    import warnings

    where = _where or argument_where("learn")
    if isinstance(widen_seeds, bool):
        steps = WIDEN_STEPS if widen_seeds else 0
    else:
        steps = check_int(widen_seeds, where("widen_seeds"), low=0)
    if not isinstance(targets, (list, tuple, str, bytes, dict)) and hasattr(targets, "__iter__"):
        targets = list(targets)
    if seeds is not None and not isinstance(seeds, (list, tuple)):
        seeds = list(seeds)
    common = dict(targets=targets, prime=prime, attempts=attempts, point=point, symmetries=symmetries,
                  threads=threads, preferred_masters=preferred_masters, _where=_where, _found=_SectorsFound())
    changing = False   # the masters changed at the last widening
    if seeds is not None:
        from tarnwick_family import _dots, _numerator_powers

        red = _learn_once(family, top, dots, numerators, seeds=seeds, _report=_report, **common)
        listed = [tuple(s) for s in seeds]
        edge, at_dots, at_num = _edge_of_seeds(red.masters, max(map(_dots, listed)), max(map(_numerator_powers, listed)))
        why = "the masters of a list of seeds are not checked against wider seeds"
    else:
        from concurrent.futures import ThreadPoolExecutor

        from tarnwick_family import check_seeds

        def wider_seeds(d0: int, n0: int) -> tuple[list, tuple | None]:
            """The seeds to check (d0, n0) against, one more numerator power,
            then one more dot (each costs less than both at once), up to the
            first that cannot fit in memory (refused before any is made)."""
            fits = []
            for d, n in ((d0, n0 + 1), (d0 + 1, n0)):
                try:
                    check_seeds(family, top, d, n, list(targets), where)
                except FamilyError:
                    return fits, (d, n)
                fits.append((d, n))
            return fits, None

        def learn_at(d: int, n: int) -> LearnedReduction:
            # a check of the masters: its program is kept only where the
            # masters change, so it is learned without the selection of equations
            candidate = _learn_once(family, top, d, n, _select=False, **common)
            candidate.dots, candidate.numerators = d, n
            return candidate
        # The learnings at wider seeds run beside the one they check (the
        # recorded elimination is one core's work): while the masters stay,
        # the check costs the widest learning's time, not the sum.
        pool = ThreadPoolExecutor(max_workers=3) if steps and threads != 1 else None

        def start(d: int, n: int):
            if pool is None:
                return None
            return pool.submit(learn_at, d, n)
        try:
            pending, too_large = wider_seeds(dots, numerators) if steps else ([], None)
            futures = [start(d, n) for d, n in pending]
            red = _learn_once(family, top, dots, numerators, _report=_report, **common)
            red.dots, red.numerators = dots, numerators
            began = time.perf_counter()   # the widening's share: what the checks add after this learning
            why = ""
            for step in range(steps + 1):
                if step == steps:
                    changing = steps > 0
                    why = (f"the masters still changed at the widest seeds tried (dots {red.dots}, numerators "
                           f"{red.numerators}, {steps} widening{'s' if steps != 1 else ''})" if steps else
                           "the masters are not checked against wider seeds (widen_seeds=False)")
                    break
                if _report is not None and pending:
                    shown = " and ".join(f"dots {d}, numerators {n}" for d, n in pending)
                    _report(f"checking the masters with wider seeds ({shown}): generating the IBP relations "
                            f"and eliminating")
                wider = None
                for (d, n), future in zip(pending, futures):
                    candidate = future.result() if future is not None else learn_at(d, n)
                    if set(candidate.masters) != set(red.masters):
                        wider = candidate   # taken, and checked in turn
                        break
                if wider is None and too_large is None:
                    red.masters_confirmed = True
                    break
                if wider is None:
                    why = (f"the masters are not checked against wider seeds: dots {too_large[0]}, numerators "
                           f"{too_large[1]} would not fit in memory")
                    break
                for future in futures:   # a learning left over from this step is not needed
                    if future is not None:
                        future.cancel()
                red = wider
                if step + 1 < steps:
                    pending, too_large = wider_seeds(red.dots, red.numerators)
                    futures = [start(d, n) for d, n in pending]
        finally:
            if pool is not None:
                pool.shutdown(wait=False, cancel_futures=True)
        red.widening_seconds = time.perf_counter() - began if steps else 0.0
        edge, at_dots, at_num = _edge_of_seeds(red.masters, red.dots, red.numerators)
    if not red.masters_confirmed:
        red.edge_masters = edge
        red.master_advice = _unconfirmed_advice(edge, at_dots, at_num, why)
        if edge or changing:
            warnings.warn(f"learn: {red.master_advice}", SeedsWarning, stacklevel=2)
    return red
