"""Reliability: exhausted memory, leaks, threads and extreme inputs."""

import os
import random
import threading

import pytest

import tarnwick as t
from conftest import P, run_python


UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(
    UNDER_ASAN, reason="AddressSanitizer reserves its shadow memory up front: address-space limits do not apply under it"
)
def test_exhausted_memory_gives_memory_error_and_the_interpreter_goes_on():
    # Sweep the address-space limit across argument conversion, the core and
    # result building: every call either succeeds with the right rows or
    # raises MemoryError, and afterwards the interpreter works normally.
    proc = run_python(
        """
        import resource, tarnwick as t
        P = 1000003
        n = 3000
        # a dense-ish system: each equation ties neighbours and wraps around,
        # so elimination fills in and the core needs memory of its own
        eqs = [{i: 1, (i + 1) % n: 2, (i * 7 + 3) % n: 3, n + i % 50: 5} for i in range(n)]
        expected = {}
        for name, call in [("reduce", lambda: t.reduce_ibps(eqs, False)),
                           ("blocks", lambda: t.ibps_to_blocks(eqs)),
                           ("rounds", lambda: t.gauss_bwd_elim(t.gauss_fwd_elim(t.ibps_to_blocks(eqs), False), False))]:
            expected[name] = call()
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        outcomes = {"ok": 0, "MemoryError": 0}
        for extra_mb in [1, 2, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128, 256]:
            for name, call in [("reduce", lambda: t.reduce_ibps(eqs, False)),
                               ("blocks", lambda: t.ibps_to_blocks(eqs)),
                               ("rounds", lambda: t.gauss_bwd_elim(t.gauss_fwd_elim(t.ibps_to_blocks(eqs), False), False))]:
                resource.setrlimit(resource.RLIMIT_AS, (used + extra_mb * 2**20, hard))
                try:
                    result = call()
                    outcome = "ok"
                except MemoryError:
                    result = None
                    outcome = "MemoryError"
                finally:
                    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
                assert result is None or result == expected[name], name
                outcomes[outcome] += 1
        assert t.solve_ibps([{1: 1, 2: 1}, {2: 1}], False) == [(2, {2: 1}), (1, {1: 1})]
        print(outcomes["ok"], outcomes["MemoryError"])
        """
    )
    assert proc.returncode == 0, proc.stderr.decode()[-2000:]
    ok, failed = map(int, proc.stdout.split())
    assert failed > 0 and ok > 0


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer's quarantine keeps freed memory: RSS does not show leaks there")
def test_repeated_calls_do_not_leak():
    rng = random.Random(3)
    eqs = [{rng.randint(0, 300): rng.randint(-9, 9) for _ in range(6)} for _ in range(2000)]
    bad = eqs[:100] + [{1: 2.5}]
    calls = [
        lambda: t.solve_ibps(eqs, False),
        lambda: t.reduce_ibps(eqs, False),
        lambda: t.gauss_bwd_elim(t.gauss_fwd_elim(t.ibps_to_blocks(eqs), False), False),
        lambda: t.replace_sint(min(eqs[0]), eqs[:1] + [e for e in eqs if min(eqs[0]) not in e]),
    ]
    failing = [
        lambda: t.solve_ibps(bad, False),
        lambda: t.replace_sint(10**6, [{1: 1}, {10**6: 1}]),
        lambda: t.gauss_bwd_elim([(5, {7: 1}), (3, {3: 1, 5: 2})], False),
    ]

    def round_of_calls():
        for c in calls:
            c()
        for c in failing:
            try:
                c()
            except (TypeError, IndexError):
                pass

    for _ in range(5):
        round_of_calls()
    before = rss_kb()
    for _ in range(60):
        round_of_calls()
    grown_mb = (rss_kb() - before) / 1024
    # each round moves about 10 MB of containers; a leak of any of them would show
    assert grown_mb < 20, grown_mb


def test_calls_from_several_threads_give_correct_results():
    rng = random.Random(11)
    systems = [[{rng.randint(0, 60): rng.randint(1, P - 1) for _ in range(4)} for _ in range(300)] for _ in range(6)]
    expected = [t.reduce_ibps(s, False) for s in systems]
    errors = []

    def work(k):
        for _ in range(15):
            for i, s in enumerate(systems):
                fn = t.solve_ibps if (i + k) % 2 else t.reduce_ibps
                if fn(s, False) != expected[i]:
                    errors.append((k, i))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors


def test_one_equation_with_a_million_terms():
    eq = {i: (i % 7) + 1 for i in range(-500_000, 500_000)}
    [(pivot, row)] = t.solve_ibps([eq], False)
    assert pivot == -500_000 and row == eq
    assert t.reduce_ibps([eq, eq], False) == [(pivot, row)]


def test_a_million_equations_in_one_block():
    n = 1_000_000
    eqs = [{0: k % (P - 1) + 1, 1: 1} for k in range(n)]
    blocks = t.ibps_to_blocks(eqs)
    assert len(blocks) == 1 and len(blocks[0][1]) == n
    rows = t.gauss_fwd_elim(blocks, False)
    assert rows == [(1, {1: 1}), (0, {0: 1, 1: 1})]
    assert t.reduce_ibps(eqs, False) == t.gauss_bwd_elim(rows, False) == [(1, {1: 1}), (0, {0: 1})]


@pytest.mark.parametrize("copies", [50, 400])
def test_far_more_equations_than_integrals(copies):
    rng = random.Random(copies)
    base = [{i: rng.randint(1, P - 1), i + 1: rng.randint(1, P - 1)} for i in range(20)]
    eqs = []
    for _ in range(copies):
        for e in base:
            m = rng.randint(1, P - 1)
            eqs.append({k: v * m % P for k, v in e.items()})
    rows = t.solve_ibps(eqs, False)
    assert len(rows) == 20
    assert rows == t.gauss_bwd_elim(t.gauss_fwd_elim(t.ibps_to_blocks(eqs), False), False)


def test_worst_case_fill_in_ends_with_progress_text():
    # Every equation couples the smallest index to all others: forward
    # elimination fills in completely.
    proc = run_python(
        """
        import tarnwick as t
        n = 120
        eqs = [{0: i + 1, **{j: (i * j + 1) % 1000003 for j in range(1, n) if (i + j) % 3}} for i in range(n)]
        rows = t.solve_ibps(eqs, True)
        assert rows == t.reduce_ibps(eqs, False)
        import sys; sys.stderr.write(str(len(rows)))
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith(b"Performing forward elimination on 1 blocks...\n")
    assert b"\rBlocks left: 0 / 1    \n" in proc.stdout
    rows = int(proc.stderr)
    assert proc.stdout.endswith(f"\rRows solved: {rows} / {rows}    ".encode())


@pytest.mark.parametrize(
    "eq",
    [
        {-(2**31): 2**31 - 1, 2**31 - 1: -(2**31)},
        {-(2**31): -(2**31), -(2**31) + 1: 2**31 - 1},
        {2**31 - 2: 1, 2**31 - 1: P - 1},
    ],
)
def test_extreme_indices_and_coefficients(eq):
    other = {k: (v * 3) % P for k, v in eq.items()}
    eqs = [eq, other, {max(eq): 5}]
    assert t.reduce_ibps(eqs, False) == t.gauss_bwd_elim(t.gauss_fwd_elim(t.ibps_to_blocks(eqs), False), False)
    rows = t.solve_ibps(eqs, False)
    assert [p for p, _ in rows] == [max(eq), min(eq)]
