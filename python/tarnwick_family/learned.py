"""The reduction of a family's targets as a fast learned black box.

    from tarnwick_family import Family, learn
    box = Family(loops=1, externals=3, propagators=..., masses=[0] * 4,
                 products=[[0, "s/2", "-(s+t)/2"], ...], dimension="d", variables=["s", "t", "d"])
    red = learn(box, dots=1, numerators=1, targets=[(1, 1, 1, 1), (2, 1, 1, 1)])
    values, status = red.evaluate(points, prime)   # points: residues, shape (count, 3)
    values[:, red.column(target, master)]

Learning evaluates the reduction once at a random point modulo a random
63-bit prime, finds the master integrals and keeps only the equations the
targets need; evaluate() then replays the recorded elimination at a batch of
points over any odd prime below 2^63, on every core, the GIL released.
"""

from __future__ import annotations

import secrets
from dataclasses import dataclass
from typing import Iterable, Sequence

import numpy as np

import tarnwick
from tarnwick_family.expressions import Expression, constant_program
from tarnwick_family.validation import FamilyError, argument_where, check_int

Exponents = tuple[int, ...]


def _label(e: Exponents) -> str:
    return "I(" + ",".join(map(str, e)) + ")"


@dataclass
class LearnedReduction:
    """A learned reduction: `masters`, `targets`, the `variables` in the order
    points give them, and `evaluator` (a picklable tarnwick.LearnedEvaluator).

    Column order of evaluate(): target-major, then master:
    column t * len(masters) + m holds the coefficient c with
    I(targets[t]) = sum_m c[m] I(masters[m])."""

    evaluator: "tarnwick.LearnedEvaluator"
    variables: tuple[str, ...]
    learning_prime: int
    learning_point: tuple[int, ...] = ()

    @property
    def masters(self) -> list[Exponents]:
        return self.evaluator.masters

    @property
    def targets(self) -> list[Exponents]:
        return self.evaluator.targets

    def column(self, target: Sequence[int], master: Sequence[int]) -> int:
        """The column of target's coefficient on master."""
        t = self.targets.index(tuple(target))
        m = self.masters.index(tuple(master))
        return t * len(self.masters) + m

    def evaluate(self, points, prime: int, threads: int = 0) -> tuple[np.ndarray, np.ndarray]:
        """(values, status) at a batch of points: `points` holds residues
        modulo `prime` (an odd prime below 2^63), shape (count, variables);
        values has shape (count, targets * masters), status 0 for a good point,
        1 where a kinematic denominator vanishes, 2 where the recorded
        elimination does not hold (such rows are 0)."""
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


def learn(family, top: Sequence[int] | None = None, dots: int = 1, numerators: int = 1,
          targets: Iterable[Exponents] = (), seeds: Iterable[Exponents] | None = None,
          prime: int | None = None, attempts: int = 4, point: Sequence[int] | None = None) -> LearnedReduction:
    """Learns the reduction of `targets` of `family` (with or without
    variables). Seeds: every sector under `top` with up to `dots` extra powers
    and `numerators` numerator powers, or the given `seeds`. Learning runs at a
    random point modulo `prime` (default: a random one of tarnwick.WORD_PRIMES),
    or at `point` (residues, one per variable) when given with `prime`: the
    same prime and point learn the same reduction again.

    Raises FamilyError naming any target the seeds do not reduce to masters
    (and whether to widen dots or numerators), or for bad settings."""
    from tarnwick_family import Family, _dots, _numerator_powers, _widen, check_seeds

    if not isinstance(family, Family):
        raise TypeError(f"learn: argument family: expected a Family, got {type(family).__name__}")
    where = argument_where("learn")
    if not isinstance(targets, (list, tuple, str, bytes, dict)) and hasattr(targets, "__iter__"):
        targets = list(targets)
    top, dots, numerators, targets = check_seeds(family, top, dots, numerators, targets, where)
    if not targets:
        raise FamilyError(f"{where('targets')}: learning needs at least one target")
    if seeds is None:
        seed_list = tarnwick.seed_integrals(top, dots, numerators)
    else:
        from tarnwick_family.validation import check_targets

        seed_list = check_targets(seeds, family.size, where("seeds"))
    programs = _programs(family)
    if point is not None:
        if prime is None:
            raise ValueError(f"{where('point')}: a learning point needs its prime")
        if len(point) != len(family.variables):
            raise ValueError(f"{where('point')}: {len(point)} residues for {len(family.variables)} variables")
        for i, x in enumerate(point):
            check_int(x, where(f"point[{i}]"), low=0, high=prime - 1)
    for attempt in range(attempts):
        p = prime if prime is not None else secrets.choice(tarnwick.WORD_PRIMES)
        if prime is not None:
            check_int(prime, where("prime"), low=3, high=2**63 - 1)
        at = list(point) if point is not None else [secrets.randbelow(p) for _ in family.variables]
        evaluator, unreduced, unlucky = tarnwick.learn_reduction(
            family.loops, family.externals, family.propagators, programs, len(family.variables),
            seed_list, targets, p, at)
        if unlucky and point is not None:
            raise FamilyError(f"learn: the kinematics are singular at the given point {list(point)} "
                              f"modulo {prime}")
        if unlucky:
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
        return LearnedReduction(evaluator=evaluator, variables=family.variables, learning_prime=p,
                                learning_point=tuple(at))
    raise FamilyError(f"learn: {attempts} random learning points all hit a vanishing kinematic denominator; "
                      f"the kinematics may be singular everywhere")
