"""The texts of a reduction table's distinct numerators and denominators,
each written once: factored over the integers (content and the texts of
the factors) or expanded, and with `json_terms` also as the JSON list of
its exact terms. Factoring is most of the cost of writing a large table, so
the polynomials of a large table are shared out among worker
processes forked from this one (python-flint holds the GIL while it
factors, so threads would not help); the texts are the same either way.
Work estimated at less than PARALLEL_SECONDS stays in this process.

    texts = polynomial_texts(["s", "d"], numerators, denominators, power="^")
    texts.numerators[i]      # PolynomialText of numerators[i]
"""

from __future__ import annotations

import json
import os
import signal
import sys
from dataclasses import dataclass
from typing import List, NamedTuple, Optional, Sequence, Tuple

from tarnwick_family.polynomial_factors import FactoredText, PolynomialFactors, Terms

__all__ = ["PolynomialText", "TableTexts", "polynomial_texts", "available_workers"]

# Seconds a term costs this process about (measured on the suite's tables):
# to factor, with its conversions to python-flint and back and its text;
# to write expanded (or as JSON) only. Factoring a polynomial costs
# FACTOR_FIXED_SECONDS besides, whatever its size: the many short numerators
# of a three-loop table cost more than their terms say.
FACTOR_SECONDS = 12e-6
FACTOR_FIXED_SECONDS = 200e-6
WRITE_SECONDS = 0.7e-6

# Work (estimated seconds in one process) below which the texts are written
# in this process, and per extra worker above it: a forked worker costs
# tens of milliseconds (more as this process grows) to start and end, and
# writing expanded texts alone gains little from workers (diamond2l's
# table: 0.5-1.0 s in one process, 0.7-0.8 s with workers).
PARALLEL_SECONDS = 0.6
WORKER_SECONDS = 0.15


class PolynomialText(NamedTuple):
    """One polynomial's texts: factored, `content` times the product of
    `factors` (each as FactoredText.factor writes it); expanded, `content`
    None and `factors` the one expanded text. `json`: the exact terms as a
    JSON list of [exponents, "integer"] pairs, or None when not asked for."""

    content: Optional[int]
    factors: Tuple[str, ...]
    json: Optional[str] = None


@dataclass(frozen=True)
class TableTexts:
    numerators: List[PolynomialText]
    denominators: List[PolynomialText]


@dataclass(frozen=True)
class _Job:
    variables: Tuple[str, ...]
    power: str
    factored: bool
    numerator_terms: Optional[int]   # numerators longer than this stay expanded
    json_terms: bool
    polys: Sequence[Terms]           # the numerators, then the denominators
    numerators: int                  # how many of polys are numerators


def available_workers() -> int:
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:   # not on Linux
        return os.cpu_count() or 1


def polynomial_texts(variables: Sequence[str], numerators: Sequence[Terms], denominators: Sequence[Terms],
                     power: str = "^", factored: bool = True, numerator_terms: Optional[int] = None,
                     json_terms: bool = False, workers: Optional[int] = None) -> TableTexts:
    """The texts of each of `numerators` and `denominators` (distinct
    nonzero polynomials as (exponents, integer) terms), in their order.
    Numerators of more than `numerator_terms` terms are written expanded
    (content taken out) even when `factored`. `workers`: processes to share
    the work among (None: the processors available; 1: this process only),
    fewer where the work is small (WORKER_SECONDS each): tables whose
    work is estimated below PARALLEL_SECONDS, and systems without fork
    (other than Linux), are written in this process."""
    job = _Job(tuple(variables), power, factored, numerator_terms, json_terms,
               [*numerators, *denominators], len(numerators))
    if workers is None:
        workers = available_workers()
    if workers < 1:
        raise ValueError(f"workers must be 1 or more, got {workers}")
    cost = _costs(job)
    seconds = sum(cost)
    workers = min(workers, 1 + int(seconds / WORKER_SECONDS), len(job.polys))
    if workers > 1 and seconds >= PARALLEL_SECONDS and _can_fork():
        texts = _in_workers(job, _chunks(cost, workers), workers)
    else:
        texts = _texts(job, range(len(job.polys)))
    return TableTexts(texts[:job.numerators], texts[job.numerators:])


class _Writers(NamedTuple):
    """What one process keeps from one chunk of polynomials to the next: the
    texts of the monomials and factors written, the factors found."""

    text: FactoredText
    numerators: Optional[PolynomialFactors]
    denominators: Optional[PolynomialFactors]


def _writers(job: _Job) -> _Writers:
    nvars = len(job.variables)
    if not job.factored:
        return _Writers(FactoredText(job.variables, job.power), None, None)
    # a table's denominators are products of a few distinct factors
    return _Writers(FactoredText(job.variables, job.power), PolynomialFactors(nvars, job.numerator_terms),
                    PolynomialFactors(nvars, trial_division=True))


def _texts(job: _Job, which, writers: Optional[_Writers] = None) -> List[PolynomialText]:
    """The texts of job.polys[i] for i in `which` (with `writers` kept from
    earlier chunks, or new ones)."""
    writer, numerators, denominators = writers or _writers(job)
    out = []
    exponents = _JsonExponents()
    for i in which:
        p = job.polys[i]
        terms = _json_terms(p, exponents) if job.json_terms else None
        if job.factored:
            f = (numerators if i < job.numerators else denominators)(p)
            out.append(PolynomialText(f.content, tuple([writer.factor(t, k) for t, k in f.factors]), terms))
        else:
            out.append(PolynomialText(None, (writer.polynomial(p),), terms))
    return out


class _JsonExponents(dict):
    """{exponents: their JSON list}, filled as asked."""

    def __missing__(self, e):
        self[e] = got = json.dumps(list(e))
        return got


def _json_terms(p: Terms, exponents: _JsonExponents) -> str:
    """json.dumps([[list(e), str(c)] for e, c in p]), each distinct
    monomial's list written once."""
    get = exponents.__getitem__
    return "[" + ", ".join([f'[{get(e)}, "{c}"]' for e, c in p]) + "]"


def _can_fork() -> bool:
    # fork shares the table with the workers without copying it; elsewhere
    # (macOS, Windows) the workers would have to be sent every polynomial
    return sys.platform.startswith("linux") and hasattr(os, "fork")


def _costs(job: _Job) -> List[float]:
    """The estimated seconds each of job.polys costs."""
    factored = [job.factored and (i >= job.numerators or job.numerator_terms is None
                                  or len(p) <= job.numerator_terms) for i, p in enumerate(job.polys)]
    write = WRITE_SECONDS * (1 + job.json_terms)
    return [FACTOR_FIXED_SECONDS + len(p) * FACTOR_SECONDS if f else len(p) * write
            for p, f in zip(job.polys, factored)]


def _chunks(cost: List[float], workers: int) -> List[List[int]]:
    """Indices into `cost` in chunks, the costliest polynomials first, each
    chunk about a third of a worker's share of what is left after it (a
    costly polynomial alone), none smaller than a fiftieth of a share: the
    workers start on large chunks and end on small ones, so that they finish
    together. At most 4096 chunks (their numbers fit a pipe)."""
    order = sorted(range(len(cost)), key=cost.__getitem__, reverse=True)
    left = sum(cost)
    least = max(left / (50 * workers), left / 4000)
    chunks: List[List[int]] = []
    chunk: List[int] = []
    held = 0.0
    target = max(left / (3 * workers), least)
    for i in order:
        chunk.append(i)
        held += cost[i]
        if held >= target:
            chunks.append(chunk)
            left -= held
            chunk, held = [], 0.0
            target = max(left / (3 * workers), least)
    if chunk:
        chunks.append(chunk)
    return chunks


_RECORD = 4   # bytes of a chunk's number in the queue


def _in_workers(job: _Job, chunks: List[List[int]], workers: int) -> List[PolynomialText]:
    """_texts of every polynomial, by `chunks` of indices, in this process
    and `workers` - 1 processes forked from it (sharing the table's memory,
    not copying it). Each takes the next chunk from a queue (a pipe of chunk
    numbers: a read of one number is atomic) until none are left; a worker
    returns its texts through a pipe of its own. Whatever a worker that
    failed or died took is done here again (raising here what it raised
    there)."""
    import gc
    import marshal
    import warnings

    children = []   # (pid, read end of its pipe)
    out: List[Optional[PolynomialText]] = [None] * len(job.polys)
    queue, feed = os.pipe()
    with os.fdopen(feed, "wb") as pipe:   # a few hundred bytes: far below a pipe's capacity
        pipe.write(b"".join(k.to_bytes(_RECORD, "little") for k in range(len(chunks))))

    def work() -> list:
        done = []
        writers = _writers(job)
        while True:
            record = os.read(queue, _RECORD)
            if not record:
                return done
            k = int.from_bytes(record, "little")
            done.append((k, [tuple(t) for t in _texts(job, chunks[k], writers)]))

    gc.freeze()   # the objects that exist now stay out of the workers' garbage collection: their pages stay shared
    try:
        with warnings.catch_warnings():
            # Python 3.12 warns about fork in a process with threads (the
            # evaluation's, idle now): a worker runs only this module's code
            warnings.filterwarnings("ignore", category=DeprecationWarning, message=".*fork.*")
            for _ in range(workers - 1):
                read, write = os.pipe()
                pid = os.fork()
                if pid == 0:   # the worker: never returns
                    code = 1
                    try:
                        os.close(read)
                        gc.disable()
                        data = marshal.dumps(work())
                        with os.fdopen(write, "wb") as pipe:
                            pipe.write(data)
                        code = 0
                    finally:
                        os._exit(code)
                os.close(write)
                children.append((pid, read))
        results = [(k, texts) for k, texts in work()]
        while children:
            pid, read = children[0]
            with os.fdopen(os.dup(read), "rb") as pipe:
                data = pipe.read()
            _, status = os.waitpid(pid, 0)
            os.close(read)
            children.pop(0)
            if status == 0:
                results += marshal.loads(data)
        for k, texts in results:
            for i, text in zip(chunks[k], texts):
                out[i] = PolynomialText(*text)
    finally:
        gc.unfreeze()
        os.close(queue)
        for pid, read in children:   # after an interrupt: no worker outlives the export
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(read)
    missing = [i for i, text in enumerate(out) if text is None]
    if missing:
        for i, text in zip(missing, _texts(job, missing)):
            out[i] = text
    return out  # type: ignore[return-value]
