"""The analytic reduction of a family: every target integral through the
master integrals, with coefficients that are exact rational functions of the
family's variables.

    from tarnwick_family import Family, reconstruct_family
    table = reconstruct_family(box, dots=2, numerators=1, targets=[(2, 1, 1, 1)])
    table.masters                      # [(1, 1, 1, 1), (1, 0, 1, 0), (0, 1, 0, 1)]
    table.expression((2, 1, 1, 1))     # {master: RationalFunction}
    table.write("box.m")               # Mathematica rules box[...] -> ...; .frm FORM, .txt SymPy, .json

Learning, evaluation (the learned evaluator on every core) and the
reconstruction engine of tarnwick_reconstruct do the work; see `stats` and
`seconds` for what each took.
"""

from __future__ import annotations

import itertools
import random
import secrets
import time
import warnings
from fractions import Fraction
from dataclasses import dataclass, field
from typing import Callable, Iterable, Sequence

import numpy as np

import tarnwick
from tarnwick_family import table_formats
from tarnwick_family.table_formats import FORMATS, format_for  # noqa: F401  (their home before table_formats)
from tarnwick_reconstruct import RationalFunction, ReconstructionError, ReconstructionStats, reconstruct

Exponents = tuple[int, ...]

def _args(e: Exponents) -> str:
    return ",".join(map(str, e))


@dataclass
class AnalyticReduction:
    """`table[target][master]` is the coefficient (a RationalFunction of
    `variables`) of master in the reduction of target; masters with zero
    coefficient are left out. `seconds`: learning (with IBP generation),
    evaluation, reconstruction and total."""

    family_name: str
    variables: tuple[str, ...]
    masters: list[Exponents]
    targets: list[Exponents]
    table: dict[Exponents, dict[Exponents, RationalFunction]]
    stats: ReconstructionStats
    seconds: dict[str, float] = field(default_factory=dict)
    # with symmetries: zero, unique and mapped sectors (onto their unique one), as 0/1 tuples
    zero_sectors: list = field(default_factory=list)
    unique_sectors: list = field(default_factory=list)
    mapped_sectors: dict = field(default_factory=dict)
    # the seeds learned with (None with a list of seeds), whether wider seeds
    # gave the same masters, and if not the masters at the seeds' edge and
    # what to do (see learn)
    dots: int | None = None
    numerators: int | None = None
    masters_confirmed: bool = False
    edge_masters: list = field(default_factory=list)
    master_advice: str = ""

    def expression(self, target: Sequence[int]) -> dict[Exponents, RationalFunction]:
        t = tuple(target)
        if t not in self.table:
            raise KeyError(f"I({_args(t)}) is not a target of this reduction")
        return self.table[t]

    # -- exporters (tarnwick_family.table_formats) -----------------------------
    def to_mathematica(self, head: str | None = None, **options) -> str:
        """Mathematica rules `box[2,1,1,1] -> (...)*box[1,1,1,1] + ...`; the
        head is the family's name unless `head` names another."""
        return table_formats.to_mathematica(self, head=head, **options)

    def to_form(self, head: str | None = None, **options) -> str:
        """A FORM file to #include: declarations, then a #procedure of
        `id box(2,1,1,1) = rat(num, den)*box(1,1,1,1) + ...;` statements."""
        return table_formats.to_form(self, head=head, **options)

    def to_sympy_text(self, head: str | None = None, **options) -> str:
        """Lines `box(2,1,1,1) = (...)*box(1,1,1,1) + ...` for sympy.parse_expr."""
        return table_formats.to_sympy_text(self, head=head, **options)

    def to_sympy(self, head: str | None = None, **options) -> dict:
        """{head(*target): expression} as sympy objects, with the exact polynomial terms."""
        return table_formats.to_sympy(self, head=head, **options)

    def to_json(self, head: str | None = None, **options) -> str:
        """JSON with the exact polynomial terms of every coefficient."""
        return table_formats.to_json(self, head=head, **options)

    def export(self, fmt: str, head: str | None = None, **options) -> str:
        return table_formats.export(self, fmt, head=head, **options)

    def write(self, path: str, head: str | None = None, **options) -> None:
        """Writes the table in the format that `path`'s extension names
        (.m/.wl Mathematica, .frm/.h/.prc FORM, .txt SymPy text, .json JSON),
        atomically: the file is complete or untouched."""
        table_formats.write_table(self, path, head=head, **options)


def _kinematic_scaling(family) -> list[str] | None:
    """The kinematic variables if the family has a scale: every squared mass
    and external product homogeneous of degree 1 in them (checked exactly at
    random rational points) and the dimension free of them; else None.
    Then every coefficient is a power of one of them times a function of the
    ratios, so one variable can be set to 1 and restored afterwards."""
    from tarnwick_family.expressions import Expression
    from tarnwick_family.validation import FamilyError

    names = tuple(family.variables)
    if not names:
        return None
    rng = random.Random(0x5CA1E)
    *kin, dim = family.quantities()

    def rand() -> Fraction:
        return Fraction(rng.randint(1, 10**12), rng.randint(1, 10**12))

    def val(q, pt):
        return q.at(pt) if isinstance(q, Expression) else Fraction(q)

    try:
        base = {v: rand() for v in names}

        def uses(q, v):
            return val(q, base) != val(q, {**base, v: base[v] + rand()})
        kinematic = [v for v in names if any(uses(q, v) for q in kin)]
        if not kinematic or any(uses(dim, v) for v in kinematic):
            return None
        for _ in range(2):
            pt = {v: rand() for v in names}
            lam = rand()
            scaled = {**pt, **{v: lam * pt[v] for v in kinematic}}
            if any(val(q, scaled) != lam * val(q, pt) for q in kin):
                return None
    except FamilyError:   # a denominator vanished at a random point: no claim
        return None
    return kinematic


def _restorer(names: tuple[str, ...], scale: int, scaled: list[int], weights: list[int]):
    """The lift for reconstruct(): c(x) = s^w f(x / s) for the scale variable
    s = names[scale], f a function of the other variables, w = weights[component];
    `scaled` are the indices in `names` of the other kinematic variables.
    Homogenises numerator and denominator in (s, scaled) and puts s^w on top
    or below, for the terms of all components at once."""
    w = np.asarray(weights, dtype=np.int64)

    def homogenise(exps, comp):
        full = np.insert(exps, scale, 0, axis=1)
        k = full[:, scaled].sum(axis=1) if scaled else np.zeros(len(full), dtype=np.int64)
        top = np.zeros(len(w), dtype=np.int64)
        np.maximum.at(top, comp, k)
        full[:, scale] = top[comp] - k
        return full, top

    def lift(num, num_comp, den, den_comp):
        n_full, kn = homogenise(num, num_comp)
        d_full, kd = homogenise(den, den_comp)
        extra = w + kd - kn
        n_full[:, scale] += np.maximum(extra, 0)[num_comp]
        d_full[:, scale] += np.maximum(-extra, 0)[den_comp]
        return n_full, d_full
    return lift


def _spot_check(red, functions: list[RationalFunction], names: tuple[str, ...], points: int = 2) -> None:
    """The whole table against the learned evaluator at fresh points of a
    fresh prime: what the dimensional restoration claims is checked too."""
    prime = secrets.choice(tarnwick.WORD_PRIMES[-100:])
    pts = np.asarray([[secrets.randbelow(prime) for _ in names] for _ in range(points)],
                     dtype=np.uint64).reshape(points, len(names))
    values, status = red.evaluate(pts, prime)
    polys = [terms for f in functions for terms in (f.numerator, f.denominator)]
    offsets = np.concatenate([[0], np.cumsum([len(terms) for terms in polys])]).astype(np.int64)
    count = int(offsets[-1])
    exps = np.fromiter(itertools.chain.from_iterable(e for terms in polys for e, _ in terms), dtype=np.int32,
                       count=count * len(names)).reshape(count, len(names))
    coeffs = np.fromiter((c % prime for terms in polys for _, c in terms), dtype=np.uint64, count=count)
    pv = tarnwick._evaluate_sparse(prime, exps, coeffs, offsets, pts)
    for k in range(points):
        if status[k]:
            continue
        N, D, want = pv[k, 0::2].tolist(), pv[k, 1::2].tolist(), values[k].tolist()
        bad = [j for j in range(len(functions)) if D[j] and (N[j] - want[j] * D[j]) % prime]
        if bad:
            raise ReconstructionError(f"coefficients {bad[:8]} disagree with the evaluator at a check point; "
                                      f"retry with scaling=False")


class FamilyBlackBox:
    """The learned reduction as the engine's black box, picklable so that it
    can be sent to other processes: values at points of the variables in
    `names`, with the variable at `scale` (if any) fixed to 1, each batch on
    `threads` cores (1 on a worker that runs batches side by side)."""

    batch = 8   # the evaluator runs eight points in lockstep

    def __init__(self, red, nvars: int, scale: int | None = None, threads: int = 1):
        self.red, self.nvars, self.scale, self.threads = red, nvars, scale, threads

    def __call__(self, points, prime):
        points = np.asarray(points, dtype=np.uint64)
        if self.scale is not None:
            points = np.insert(points.reshape(len(points), self.nvars - 1), self.scale, np.uint64(1), axis=1)
        return self.red.evaluate(points, prime, self.threads)


def _identity(family, top, dots, numerators, seeds, targets, scaling, symmetries, preferred=(), widen=0) -> dict:
    """What the evaluations of a run depend on: a checkpoint of another is
    refused. The engine's limits (max_degree, ...) are not part of it: the
    values at a point are the same whatever they are."""
    return {
        "kind": "analytic reduction",
        "family": {"loops": family.loops, "externals": family.externals,
                   "propagators": [list(p) for p in family.propagators],
                   "masses": [str(m) for m in family.masses],
                   "products": [[str(x) for x in row] for row in family.products],
                   "dimension": str(family.dimension), "variables": list(family.variables)},
        "seeds": {"top": None if top is None else list(top), "dots": dots, "numerators": numerators,
                  "list": None if seeds is None else sorted(list(map(int, e)) for e in seeds)},
        "targets": [list(map(int, t)) for t in targets],
        "scaling": bool(scaling),   # with scaling, points have one variable fewer
        "symmetries": bool(symmetries),
        "outputs": "nonzero pairs",   # the values stored: one per (target, master) pair that can be nonzero
        # only when given: checkpoints of runs without them stay valid
        **({"preferred_masters": [list(map(int, p)) for p in preferred]} if preferred else {}),
        # the most widenings of the seeds (the seeds used are in the learning record)
        **({"widen_seeds": int(widen)} if widen and seeds is None else {}),
    }


def _workers(threads: int, workers, scheduler):
    """The workers for a run and whether this run closes them."""
    from tarnwick_workers import DaskWorkers, ThreadWorkers

    if scheduler is not None and workers is not None:
        raise ValueError("reconstruct_family: give scheduler= (a Dask cluster) or workers= (a local one), not both")
    if scheduler is not None:
        return DaskWorkers(scheduler), True
    if workers is None:
        return ThreadWorkers(threads), True
    if isinstance(workers, int) and not isinstance(workers, bool):
        if workers < 1:
            raise ValueError(f"reconstruct_family: workers must be >= 1 (worker processes), got {workers}")
        return DaskWorkers(local=workers), True
    return workers, False


def reconstruct_family(family, top: Sequence[int] | None = None, dots: int = 1, numerators: int = 1,
                       targets: Iterable[Exponents] = (), seeds: Iterable[Exponents] | None = None,
                       threads: int = 0, progress: Callable[[str], None] | None = None,
                       scaling: bool = True, workers=None, scheduler=None, checkpoint=None,
                       on_progress: Callable | None = None, symmetries: bool = True,
                       preferred_masters: Iterable[Exponents] = (), widen_seeds: bool | int = True,
                       _where=None, **options) -> AnalyticReduction:
    """The analytic reduction of `targets` of `family` (seeds as for learn).

    threads: cores for the evaluations in this process (0: all), the default.
    workers: a number of Dask worker processes to start on this machine, or
    a tarnwick_workers object (ThreadWorkers, DaskWorkers) to use.
    scheduler: a Dask scheduler's address or a distributed.Client: the
    learned evaluator is sent to each of its workers once, then batches of
    points. checkpoint: a file (SQLite) where every evaluation is stored as
    it comes back; a run started again with the same arguments reuses them,
    and a checkpoint of another family, seeds or targets is refused.
    progress: called with a line of text at each stage; on_progress with
    tarnwick_reconstruct.Progress snapshots while the evaluations run.
    Further keywords go to tarnwick_reconstruct.reconstruct (check,
    max_degree, max_primes, ...).

    preferred_masters: the masters wherever they form a basis (see learn);
    they join the targets.

    widen_seeds (default): the seeds are widened until the masters the
    targets reach are stable, numerically at one point before any
    reconstruction (see learn); where that is not done or not confirmed, a
    warning and the result's `edge_masters` and `master_advice` say so. A
    checkpoint records the seeds kept, so that a resumed run learns with them.

    symmetries (default): zero sectors and maps between sectors are used
    (see learn), so that masters lie in unique sectors and integrals of
    mapped sectors reduce onto them; `symmetries=False` reduces by the IBP
    relations alone.

    The family's variables are the variables of the result; quantities that
    are numbers stay numbers. scaling: when every squared mass and external
    product is homogeneous of degree 1 in the kinematic variables (and d is
    free of them), reconstruct with one of them set to 1 and restore it by
    dimensional analysis: one variable fewer, far fewer evaluations."""
    from tarnwick_family.learned import WIDEN_STEPS, SeedsWarning, _learn_once, learn
    from tarnwick_reconstruct import Progress
    from tarnwick_workers import Checkpoint

    start = time.perf_counter()
    if not isinstance(targets, (list, tuple)):
        targets = list(targets)
    if seeds is not None and not isinstance(seeds, (list, tuple)):
        seeds = list(seeds)
    preferred = list(preferred_masters)
    widen = (WIDEN_STEPS if widen_seeds else 0) if isinstance(widen_seeds, bool) else widen_seeds
    # The workers first: an unreachable scheduler is reported before any work.
    pool, own = _workers(threads, workers, scheduler)
    store = None
    try:
        if checkpoint is not None:
            store = checkpoint if isinstance(checkpoint, Checkpoint) else Checkpoint(
                checkpoint, _identity(family, top, dots, numerators, seeds, targets, scaling, symmetries, preferred,
                                        widen),
                report=progress or (lambda line: warnings.warn(line, stacklevel=3)))
            held = store.held()
            if held and progress:
                progress(f"resuming: {held} evaluation{'s' if held != 1 else ''} from {store.path}")
        if progress:
            progress("Generating the IBP relations and learning the reduction...")
        def learning(detail: str) -> None:
            if on_progress:
                on_progress(Progress(stage="learning", detail=detail))
        learned_at = store.get("learning") if store is not None else None
        if learned_at and "seeds" in learned_at:
            # the same seeds and point as before: the same reduction, the same columns
            kept = learned_at["seeds"]
            red = _learn_once(family, top, dots if seeds is not None else kept["dots"],
                              numerators if seeds is not None else kept["numerators"], targets, seeds=seeds,
                              prime=learned_at["prime"], point=learned_at["point"], symmetries=symmetries,
                              preferred_masters=preferred)
            red.dots, red.numerators = kept["dots"], kept["numerators"]
            red.masters_confirmed = kept["confirmed"]
            red.edge_masters = [tuple(m) for m in kept["edge_masters"]]
            red.master_advice = kept["advice"]
            if red.master_advice and (red.edge_masters or not red.masters_confirmed and widen):
                warnings.warn(f"reconstruct_family: {red.master_advice}", SeedsWarning, stacklevel=2)
        elif learned_at:   # a run that learned without widening
            red = learn(family, top, dots, numerators, targets, seeds=seeds, prime=learned_at["prime"],
                        point=learned_at["point"], symmetries=symmetries, preferred_masters=preferred,
                        widen_seeds=False, _where=_where, _report=learning)
        else:
            red = learn(family, top, dots, numerators, targets, seeds=seeds, symmetries=symmetries,
                        preferred_masters=preferred, widen_seeds=widen, _where=_where, _report=learning)
            if store is not None:
                store.set("learning", {"prime": red.learning_prime, "point": list(red.learning_point),
                                       "seeds": {"dots": red.dots, "numerators": red.numerators,
                                                 "confirmed": red.masters_confirmed,
                                                 "edge_masters": [list(m) for m in red.edge_masters],
                                                 "advice": red.master_advice}})
        learned = time.perf_counter()
        if progress:
            kept, masters, coefficients = red.evaluator.equations, len(red.masters), red.outputs
            pairs_all = len(red.targets) * len(red.masters)
            progress(f"Learned in {learned - start:.3f} s: {kept} equation{'s' if kept != 1 else ''} kept, "
                     f"{masters} master{'s' if masters != 1 else ''}, {coefficients} coefficient"
                     f"{'s' if coefficients != 1 else ''} to reconstruct (of {pairs_all} pairs, the rest zero)")

        stats = ReconstructionStats()
        names = tuple(family.variables)
        masters = list(red.masters)
        pairs = red.pairs.tolist()
        kinematic = _kinematic_scaling(family) if scaling else None
        if progress:
            progress(f"Evaluating on {pool.name}")
        try:
            functions = _reconstruct_table(red, names, masters, kinematic, pool, store, stats, progress, on_progress,
                                           options)
        except ReconstructionError as e:
            if not e.components:
                raise
            targets = red.targets
            shown = ", ".join(f"{_label(targets[pairs[c][0]])} on {_label(masters[pairs[c][1]])}"
                              for c in e.components[:4])
            more = f" and {len(e.components) - 4} more" if len(e.components) > 4 else ""
            raise ReconstructionError(f"the coefficients of {shown}{more}: {e.reason}", e.components,
                                      e.reason) from None
    finally:
        if own:
            pool.close()
        if store is not None and store is not checkpoint:
            # a run that stored no evaluation leaves no checkpoint of its own
            store.close_or_remove()
    done = time.perf_counter()
    targets = [tuple(t) for t in red.targets]
    table: dict = {t: {} for t in targets}
    for (i, m), f in zip(pairs, functions):
        if not f.is_zero():
            table[targets[i]][masters[m]] = f
    seconds = {"learning": learned - start, "symmetries": red.symmetry_seconds,
               "evaluation": stats.evaluation_seconds,
               "reconstruction": done - learned - stats.evaluation_seconds, "total": done - start}
    return AnalyticReduction(family.name, tuple(family.variables), masters, [tuple(t) for t in red.targets],
                             table, stats, seconds, zero_sectors=red.zero_sectors, unique_sectors=red.unique_sectors,
                             mapped_sectors=red.mapped_sectors, dots=red.dots, numerators=red.numerators,
                             masters_confirmed=red.masters_confirmed, edge_masters=list(red.edge_masters),
                             master_advice=red.master_advice)


def _label(e) -> str:
    return "I(" + ",".join(map(str, e)) + ")"


def _reconstruct_table(red, names, masters, kinematic, pool, store, stats, progress, on_progress, options):
    """Every coefficient of the learned reduction that can be nonzero (one
    per red.pairs) as a RationalFunction of `names`."""
    if not masters:   # no masters (every sector zero): every target is 0, nothing to evaluate
        stats.components = 0
        return []
    common = dict(stats=stats, progress=progress, workers=pool, checkpoint=store, on_progress=on_progress, **options)
    if kinematic:
        # Dimensional analysis: reconstruct with the first kinematic variable at 1.
        scale = names.index(kinematic[0])
        scaled = [names.index(v) for v in kinematic[1:]]
        if progress:
            progress(f"Every coefficient is a power of {names[scale]} times a function of the ratios: "
                     f"{names[scale]} = 1 while reconstructing")
        target_weight = np.asarray([sum(t) for t in red.targets], dtype=np.int64)
        master_weight = np.asarray([sum(m) for m in masters], dtype=np.int64)
        weights = (master_weight[red.pairs[:, 1]] - target_weight[red.pairs[:, 0]]).tolist()
        functions = reconstruct(FamilyBlackBox(red, len(names), scale), names[:scale] + names[scale + 1:],
                                output_variables=names, lift=_restorer(names, scale, scaled, weights), **common)
        _spot_check(red, functions, names)
    else:
        functions = reconstruct(FamilyBlackBox(red, len(names)), names, **common)
    return functions
