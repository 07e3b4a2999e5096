"""The learned evaluator against independent references: reduce_family at
1000003, python-flint's nmod_mat row reduction over 63-bit primes, and the
full system against the marked-and-swept one; unlucky points flagged; the
expression parser; pickling."""

import pickle
import random
from fractions import Fraction

import numpy as np
import pytest

import tarnwick
from tarnwick_family import Family, FamilyError, learn, reduce_family
from tarnwick_family.expressions import Expression

P = 1000003

BOX = Family(
    loops=1, externals=3,
    propagators=[[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]], masses=[0, 0, 0, "m2"],
    products=[[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]], dimension="d",
    variables=["s", "t", "d", "m2"], name="box")
BOX_TARGETS = [(1, 1, 1, 1), (2, 1, 1, 1), (1, 1, 1, 0), (1, 2, 1, 2), (1, 1, 1, -1), (0, 1, 0, 1)]

SUNRISE = Family(
    loops=2, externals=1, propagators=[[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]],
    masses=["m1", "m2", "m3", 0, 0], products=[["pp"]], dimension="4 - 2*eps",
    variables=["pp", "m1", "m2", "m3", "eps"], name="sunrise")
SUNRISE_TARGETS = [(2, 1, 1, 0, 0), (1, 1, 1, -1, -1), (2, 2, 1, 0, 0), (1, 1, 1, 0, 0)]


def residue(x, p):
    x = Fraction(x)
    return x.numerator * pow(x.denominator, -1, p) % p


def expression_at(red, values, t):
    """Target t's expression from one row of evaluate() (one value per output pair)."""
    values = red.expand(np.asarray(values).reshape(1, -1))[0]
    m = len(red.masters)
    return {red.masters[j]: int(values[t * m + j]) for j in range(m) if values[t * m + j]}


@pytest.mark.parametrize("family, targets, top, dots, numerators", [
    (BOX, BOX_TARGETS, None, 2, 1),
    (SUNRISE, SUNRISE_TARGETS, [1, 1, 1, 0, 0], 2, 2),
])
def test_at_1000003_the_evaluator_equals_reduce_family(family, targets, top, dots, numerators):
    red = learn(family, top=top, dots=dots, numerators=numerators, targets=targets)
    rng = random.Random(7)
    points = [{v: Fraction(rng.randrange(1, 10**6), rng.randrange(1, 50)) for v in family.variables} for _ in range(5)]
    values, status = red.evaluate([[residue(pt[v], P) for v in red.variables] for pt in points], P)
    assert (status == 0).all()
    for k, pt in enumerate(points):
        ref = reduce_family(family.at(pt), top=top, dots=dots, numerators=numerators, targets=targets)
        for t, target in enumerate(targets):
            assert ref.complete[target]
            assert expression_at(red, values[k], t) == ref.expression(target), (pt, target)


@pytest.mark.parametrize("family, targets, top, dots, numerators", [
    (BOX, BOX_TARGETS + [(1, 1, 2, 1), (2, 2, 1, 1)], None, 2, 1),
    (SUNRISE, SUNRISE_TARGETS + [(1, 1, 1, 0, -2)], [1, 1, 1, 0, 0], 2, 2),
])
def test_outputs_are_exactly_the_pairs_that_can_be_nonzero(family, targets, top, dots, numerators):
    """The pair map against the zero pattern of an independent reduction (reduce_family at
    random rational points, every target on every master), and the map's lookups."""
    red = learn(family, top=top, dots=dots, numerators=numerators, targets=targets)
    T, M = len(red.targets), len(red.masters)
    pairs = red.pairs
    assert pairs.shape == (red.outputs, 2) and red.outputs < T * M   # some coefficients are zero
    keys = pairs[:, 0] * M + pairs[:, 1]
    assert (np.diff(keys) > 0).all()   # target-major, masters ascending, no repeats
    rng = random.Random(5)
    points = [{v: Fraction(rng.randrange(1, 10**6), rng.randrange(1, 50)) for v in family.variables} for _ in range(3)]
    reached = set()
    values, status = red.evaluate([[residue(pt[v], P) for v in red.variables] for pt in points], P)
    assert (status == 0).all() and values.shape == (3, red.outputs)
    for pt in points:
        ref = reduce_family(family.at(pt), top=top, dots=dots, numerators=numerators, targets=targets)
        for t, target in enumerate(targets):
            reached |= {(t, red.masters.index(m)) for m in ref.expression(target)}
    assert reached == set(map(tuple, pairs.tolist()))
    assert (values != 0).any(axis=0).all()   # every output is nonzero somewhere
    # lookups: the column of every pair, KeyError for a zero one, ValueError for a stranger
    for p, (t, m) in enumerate(pairs.tolist()):
        assert red.column(red.targets[t], red.masters[m]) == p and not red.is_zero(red.targets[t], red.masters[m])
    zero = next((t, m) for t in range(T) for m in range(M) if (t, m) not in reached)
    with pytest.raises(KeyError, match="is zero in this reduction"):
        red.column(red.targets[zero[0]], red.masters[zero[1]])
    assert red.is_zero(red.targets[zero[0]], red.masters[zero[1]])
    with pytest.raises(ValueError, match="is not a target"):
        red.column((9,) * family.size, red.masters[0])
    with pytest.raises(ValueError, match="is not a master"):
        red.column(red.targets[0], (9,) * family.size)
    full = red.expand(values)
    assert full.shape == (3, T * M) and (full[:, keys] == values).all() and np.count_nonzero(full) == np.count_nonzero(values)
    # a pickled evaluator has the same outputs
    again = pickle.loads(pickle.dumps(red.evaluator))
    assert (again.pairs == pairs).all()
    assert (again.evaluate(np.asarray([[residue(pt[v], P) for v in red.variables] for pt in points], dtype=np.uint64),
                           P)[0] == values).all()


def flint_reduction(family, values, prime, seeds, targets):
    """Each target through the masters by python-flint's dense rref of the
    whole IBP system over GF(prime), the system generated here in Python from
    the relation d/dl_i (v / prod D^nu) = 0 of a one-loop family."""
    flint = pytest.importorskip("flint")
    # One loop: propagators D_a = (l + q_a)^2 - m_a^2 with q_a over the externals.
    E = family.externals
    pt = {v: values[i] for i, v in enumerate(family.variables)}

    def f(x):
        return residue(x.at(pt) if isinstance(x, Expression) else x, prime)

    masses = [f(m) for m in family.masses]
    G = [[f(x) for x in row] for row in family.products]
    d = f(family.dimension)
    q = [row[1:] for row in family.propagators]
    n = len(q)

    def dot(u, w):
        return sum(u[i] * w[j] * G[i][j] for i in range(E) for j in range(E)) % prime

    # l^2 = D_0 - (2 l.q_0 + q_0^2 - m_0^2); for the box q_0 = 0, so l^2 = D_0 + m_0^2 and
    # 2 l.q_a = D_a - D_0 - q_a^2 + m_a^2 - m_0^2.
    assert all(x == 0 for x in q[0]) and all(row[0] == 1 for row in family.propagators)
    eqs = []
    for seed in seeds:
        for j in range(E + 1):  # v = l, p_1..p_E
            rel: dict = {}

            def add(e, c):
                e = tuple(e)
                rel[e] = (rel.get(e, 0) + c) % prime

            def shift(e, a, k):
                e = list(e)
                e[a] += k
                return e
            # d/dl . v = d for v = l, 0 otherwise; v . d/dl (1/D_a^nu) = -nu 2 v.(l + q_a) / D_a^(nu+1)
            if j == 0:
                add(seed, d)
            for a in range(n):
                nu = seed[a]
                if nu == 0:
                    continue
                up = shift(seed, a, 1)
                # 2 v.(l + q_a) with v = l: 2 l^2 + 2 l.q_a = (D_a + D_0 ... ) expressed through D_b
                # v.(l+q_a) terms: write 2 l.w for w in externals through the D_b
                if j == 0:
                    # 2 l^2 + 2 l.q_a = D_0 + m_0^2 + D_a - q_a^2 + m_a^2 ... use (l+q_a)^2 = D_a + m_a^2
                    # 2 l.(l + q_a) = (l+q_a)^2 + l^2 - q_a^2 = D_a + m_a^2 + D_0 + m_0^2 - q_a^2
                    const = (masses[a] + masses[0] - dot(q[a], q[a])) % prime
                    add(up, -nu * const)
                    add(shift(up, a, -1), -nu)          # D_a cancels one power
                    add(shift(up, 0, -1), -nu)          # D_0
                else:
                    # 2 p_j.(l + q_a) = 2 p_j.l + 2 p_j.q_a; 2 p_j.l through D_b: find b with q_b = q_0 + e_j? use solve
                    w = [1 if i == j - 1 else 0 for i in range(E)]
                    add(up, -nu * 2 * dot(w, q[a]))
                    # 2 l.w = sum_b c_b (D_b - D_0 - q_b^2 + m_b^2 - m_0^2) with sum_b c_b q_b = w
                    coeffs = _express(w, q, prime)
                    for b, c in coeffs.items():
                        add(shift(up, b, -1), -nu * c)
                        add(shift(up, 0, -1), nu * c)
                        add(up, -nu * c * (-dot(q[b], q[b]) + masses[b] - masses[0]))
            eqs.append({k: v for k, v in rel.items() if v and sum(x > 0 for x in k) > 0})
    integrals = sorted({k for e in eqs for k in e}, key=lambda e: (-sum(x > 0 for x in e), -sum(x for x in e if x > 0),
                                                                     sum(x for x in e if x < 0), tuple(-x for x in e)))
    col = {e: i for i, e in enumerate(integrals)}
    rows = [e for e in eqs if e]
    m = flint.nmod_mat(len(rows), len(integrals), [0] * (len(rows) * len(integrals)), prime)
    for r, e in enumerate(rows):
        for k, v in e.items():
            m[r, col[k]] = v
    rr, rank = m.rref()
    out = {}
    for r in range(rank):
        entries = {integrals[c]: int(rr[r, c]) for c in range(len(integrals)) if int(rr[r, c])}
        lead = min(entries, key=lambda e: col[e])
        out[lead] = {k: (-v) % prime for k, v in entries.items() if k != lead}
    return {t: out.get(t, {t: 1}) for t in targets}


def _express(w, q, prime):
    """c with sum_b c_b q_b = w over the propagators' external shifts."""
    import itertools
    E = len(w)
    for b in itertools.permutations(range(1, len(q)), E):
        mat = [[q[bb][i] for bb in b] for i in range(E)]
        det = round(np.linalg.det(np.array(mat, dtype=float)))
        if det % prime:
            inv = np.linalg.inv(np.array(mat, dtype=float))
            c = inv @ np.array(w, dtype=float)
            if np.allclose(c, np.round(c)):
                return {bb: int(round(cc)) % prime for bb, cc in zip(b, c)}
    raise AssertionError("no basis")


def test_over_63_bit_primes_the_evaluator_equals_flint_row_reduction():
    targets = [(2, 1, 1, 1), (1, 1, 1, 0), (1, 2, 1, 1)]
    red = learn(BOX, dots=1, numerators=0, targets=targets)
    seeds = tarnwick.seed_integrals([1, 1, 1, 1], 1, 0)
    rng = random.Random(3)
    for prime in (tarnwick.WORD_PRIMES[0], tarnwick.WORD_PRIMES[123], 2**61 - 1):
        values = [rng.randrange(1, prime) for _ in red.variables]
        got, status = red.evaluate([values], prime)
        assert status[0] == 0
        ref = flint_reduction(BOX, values, prime, seeds, targets)
        for t, target in enumerate(targets):
            expected = {k: v for k, v in ref[target].items()}
            assert expression_at(red, got[0], t) == expected, (prime, target)


def test_learned_subsystem_equals_the_full_one_at_many_points_and_primes():
    # Learning for one target keeps fewer equations than learning for all,
    # and gives exactly the same coefficients.
    narrow = learn(SUNRISE, top=[1, 1, 1, 0, 0], dots=2, numerators=2, targets=[(2, 1, 1, 0, 0)])
    wide = learn(SUNRISE, top=[1, 1, 1, 0, 0], dots=2, numerators=2, targets=SUNRISE_TARGETS)
    assert narrow.evaluator.equations < wide.evaluator.equations
    assert narrow.evaluator.equations < narrow.evaluator.independent_equations < narrow.evaluator.generated_equations
    rng = np.random.default_rng(11)
    for prime in tarnwick.WORD_PRIMES[5:9]:
        pts = rng.integers(1, 2**62, size=(20, 5), dtype=np.uint64) % np.uint64(prime)
        a, sa = narrow.evaluate(pts, prime)
        b, sb = wide.evaluate(pts, prime)
        assert (sa == 0).all() and (sb == 0).all()
        a, b = narrow.expand(a), wide.expand(b)   # every target on every master
        t = wide.targets.index((2, 1, 1, 0, 0))
        for j, m in enumerate(narrow.masters):
            assert (a[:, j] == b[:, t * len(wide.masters) + wide.masters.index(m)]).all()
        others = [m for m in wide.masters if m not in narrow.masters]
        assert all((b[:, t * len(wide.masters) + wide.masters.index(m)] == 0).all() for m in others)


def test_unlucky_points_are_flagged_not_returned():
    targets = [(2, 1, 1, 1), (1, 1, 1, 1)]
    red = learn(BOX, dots=1, numerators=1, targets=targets)
    rng = random.Random(5)
    good = [rng.randrange(1, P) for _ in range(4)]
    # The coefficients have poles at s = 0 and t = 0: some pivot must vanish there.
    poles = [[0] + good[1:], [good[0], 0] + good[2:]]
    # Other special points: flagged, or exactly today's reduction at that point.
    specials = [[good[0], P - good[0]] + good[2:], [good[0], good[1], 4, good[3]], [good[0], good[1], 3, good[3]],
                good[:3] + [0], [good[0], good[0], good[2], good[3]]]
    values, status = red.evaluate([good] + poles + specials, P)
    assert status[0] == 0
    assert list(status[1:3]) == [2, 2], status
    assert not values[1:3].any()
    for k, pt in enumerate(specials, start=3):
        if status[k] != 0:
            assert status[k] == 2 and not values[k].any()
            continue
        numeric = BOX.at(dict(zip(red.variables, pt)))
        ref = reduce_family(numeric, dots=1, numerators=1, targets=targets)
        for t, target in enumerate(targets):
            assert ref.complete[target] and expression_at(red, values[k], t) == ref.expression(target), pt
    prime = tarnwick.WORD_PRIMES[1]
    # a kinematic denominator: m2 = 1/x at x = 0
    pole = Family(loops=1, externals=0, propagators=[[1]], masses=["1/x"], dimension="d", variables=["x", "d"])
    red = learn(pole, dots=2, numerators=0, targets=[(3,)])
    values, status = red.evaluate([[0, 5], [3, 5]], prime)
    assert list(status) == [1, 0] and not values[0].any()
    # the evaluator is right next to the flagged points
    assert values[1].any()
    # a constant denominator that the prime divides: a pole at every point of that prime
    scaled = Family(loops=1, externals=0, propagators=[[1]], masses=["x/1000003"], dimension="d",
                    variables=["x", "d"])
    red = learn(scaled, dots=2, numerators=0, targets=[(3,)])
    values, status = red.evaluate([[3, 5], [7, 9]], 1000003)
    assert list(status) == [1, 1] and not values.any()
    assert list(red.evaluate([[3, 5]], prime)[1]) == [0]


def test_any_batch_size_gives_each_point_its_own_values():
    """Batches run eight points in lockstep, a remainder on narrower kernels
    or on eight lanes with some unused: whatever the size and the position of
    a flagged point, each point gets the values it gets alone."""
    red = learn(BOX, dots=1, numerators=1, targets=[(2, 1, 1, 1), (1, 1, 1, 1)])
    prime = tarnwick.WORD_PRIMES[3]
    rng = np.random.default_rng(7)
    pts = rng.integers(1, 2**62, size=(19, 4), dtype=np.uint64) % np.uint64(prime)
    pts[[2, 13]] = [0, 5, 6, 7]   # s = 0: a vanishing pivot
    alone = [red.evaluate(pts[i:i + 1], prime, threads=1) for i in range(len(pts))]
    for count in range(1, 20):
        for threads in (1, 2):
            values, status = red.evaluate(pts[:count], prime, threads=threads)
            for i in range(count):
                assert status[i] == alone[i][1][0] and (values[i] == alone[i][0][0]).all(), (count, threads, i)
    assert alone[2][1][0] == 2 and alone[0][1][0] == 0


def test_targets_the_seeds_cannot_reduce_are_errors_naming_them():
    with pytest.raises(FamilyError, match=r"I\(3,3,3,0,0\) is outside the seeds: widen dots"):
        learn(SUNRISE, top=[1, 1, 1, 0, 0], dots=1, numerators=0, targets=[(3, 3, 3, 0, 0)])
    with pytest.raises(FamilyError, match=r"I\(2,2,1,0,0\) still holds .* outside the seeds: widen dots"):
        learn(SUNRISE, top=[1, 1, 1, 0, 0], dots=1, numerators=0, targets=[(2, 2, 1, 0, 0)])
    with pytest.raises(FamilyError, match="at least one target"):
        learn(SUNRISE, top=[1, 1, 1, 0, 0], dots=1, numerators=0, targets=[])


def test_pickled_evaluator_gives_the_same_values_and_damaged_bytes_are_refused():
    red = learn(BOX, dots=1, numerators=1, targets=BOX_TARGETS)
    prime = tarnwick.WORD_PRIMES[2]
    pts = np.random.default_rng(2).integers(1, 2**62, size=(17, 4), dtype=np.uint64) % np.uint64(prime)
    again = pickle.loads(pickle.dumps(red))
    assert (again.evaluate(pts, prime)[0] == red.evaluate(pts, prime)[0]).all()
    one = red.evaluate(pts, prime, threads=1)[0]
    assert (one == red.evaluate(pts, prime, threads=2)[0]).all()
    state = red.evaluator.__getstate__()
    for damaged in (state[:-3], state[:8] + b"\xff" * (len(state) - 8)):
        with pytest.raises(ValueError):
            tarnwick.LearnedEvaluator.__new__(tarnwick.LearnedEvaluator).__setstate__(damaged)
    with pytest.raises(ValueError, match="not a prime"):
        red.evaluate(pts, 2**62 + 1)
    with pytest.raises(ValueError, match="shape"):
        red.evaluate(pts[:, :2], prime)


def test_a_pickled_evaluator_with_any_byte_changed_is_refused():
    red = learn(BOX, dots=1, numerators=1, targets=BOX_TARGETS)
    state = red.evaluator.__getstate__()
    fresh = lambda: tarnwick.LearnedEvaluator.__new__(tarnwick.LearnedEvaluator)
    rng = random.Random(5)
    # single flipped bytes everywhere (the header, the digest, the body), and pairs near the middle
    flips = [[i] for i in range(0, len(state), max(1, len(state) // 300))]
    flips += [[len(state) // 2 + rng.randrange(-200, 200), len(state) // 2 + rng.randrange(-200, 200)] for _ in range(40)]
    for where in flips:
        damaged = bytearray(state)
        for i in where:
            damaged[i] ^= 1 << rng.randrange(8)
        if bytes(damaged) == state:
            continue
        with pytest.raises(ValueError, match="checksum does not match|bad header"):
            fresh().__setstate__(bytes(damaged))
    # the same through pickle itself: two bytes near the middle of the whole pickle
    blob = pickle.dumps(red.evaluator)
    damaged = bytearray(blob)
    damaged[len(blob) // 2] ^= 0x10
    damaged[len(blob) // 2 + 7] ^= 0x01
    with pytest.raises(ValueError, match="checksum does not match"):
        pickle.loads(bytes(damaged))
    # the old form (the core's bytes without a checksum), and states that are too short
    body = state[40:]
    assert body.startswith(b"TWLEARN2")
    for bad, message in [(body, "earlier version of tarnwick, without a checksum"), (b"", "bad header"),
                         (state[:39], "bad header"), (b"TWLEARN7" + body[8:], "earlier version of tarnwick, without"),
                         (state[:40], "checksum does not match")]:
        with pytest.raises(ValueError, match=message):
            fresh().__setstate__(bad)
    # a sealed state whose digest is right but whose body is of another format version
    import hashlib
    other = b"TWLEARN9" + body[8:]
    seal = lambda b: hashlib.blake2b(state[:8] + b, digest_size=32, person=b"tarnwick-learned").digest()
    assert seal(body) == state[8:40]
    with pytest.raises(ValueError, match="format version '9', written by another version of tarnwick"):
        fresh().__setstate__(state[:8] + seal(other) + other)
    again = fresh()
    again.__setstate__(state)
    assert again.masters == red.evaluator.masters and pickle.dumps(again) == pickle.dumps(red.evaluator)


def test_word_primes_are_the_largest_primes_below_2_63():
    flint = pytest.importorskip("flint")
    primes = tarnwick.WORD_PRIMES
    assert len(primes) >= 500 and list(primes) == sorted(primes, reverse=True)
    assert all(flint.fmpz(p).is_prime() for p in primes[:50])
    # no prime is skipped between consecutive entries
    for a, b in zip(primes[:20], primes[1:21]):
        assert not any(flint.fmpz(x).is_prime() for x in range(b + 2, a, 2))
    assert not any(flint.fmpz(x).is_prime() for x in range(primes[0] + 2, 2**63, 2))


@pytest.mark.parametrize("text, value", [
    ("s", Fraction(3)), ("s + t*2", Fraction(13)), ("-(s+t)/2", Fraction(-4)), ("-s^2", Fraction(-9)), ("s^2 - t^-1", Fraction(44, 5)),
    ("(s - 1)**3", Fraction(8)), ("37/7", Fraction(37, 7)), ("2*s/3/t", Fraction(2, 5)), ("--s", Fraction(3)),
    ("s^(2)", Fraction(9)), ("  s  ", Fraction(3)),
])
def test_expressions_evaluate_exactly(text, value):
    e = Expression(text, ["s", "t"], "here")
    assert e.at({"s": Fraction(3), "t": Fraction(5)}) == value
    # the postfix program agrees with the exact value over a prime
    fam = Family(loops=1, externals=0, propagators=[[1]], masses=[text], dimension=4, variables=["s", "t"])
    red = learn(fam, dots=1, numerators=0, targets=[(2,)])
    prime = tarnwick.WORD_PRIMES[0]
    got = red.evaluate([[3, 5]], prime)[0][0, 0]
    ref = reduce_family(fam.at({"s": 3, "t": 5}), dots=1, numerators=0, targets=[(2,)]).expression((2,))
    assert residue(Fraction(ref[(1,)]), P) == ref[(1,)]
    # (d - 2) T(1) = 2 m^2 T(2): T(2) = (d - 2) / (2 m^2) T(1)
    assert got == residue(Fraction(2) / (2 * value), prime)


@pytest.mark.parametrize("text, fault", [
    ("", "empty expression"), ("s +", "ends too early"), ("2 s", "missing operator"), ("s^t", "exponent must be an integer"),
    ("(s", "expected ')'"), ("s)", "unexpected ')'"), ("u", "unknown variable 'u'"), ("1.5", "unexpected '.'"),
    ("1/0", "zero denominator"), ("s^2^2", "parentheses"), ("9" * 30, "too large"), ("s ** 10000000", "too large"),
    ("__import__('os')", "unexpected"), ("open", "unknown variable 'open'"),
])
def test_bad_expressions_name_where_and_the_fault(text, fault):
    with pytest.raises(FamilyError, match="masses\\[0\\]") as err:
        Family(loops=1, externals=0, propagators=[[1]], masses=[text], dimension=4, variables=["s", "t"])
    assert fault in str(err.value)


def test_family_at_a_point_and_its_errors():
    num = BOX.at({"s": 13, "t": "17/3", "d": "37/7", "m2": 0})
    assert num.variables == () and num.products[0][1] == Fraction(13, 2) and num.dimension == Fraction(37, 7)
    for point, fault in [({"s": 1}, "no value for"), ({"s": 1, "t": 1, "d": 1, "m2": 1, "u": 2}, "unknown variable 'u'"),
                         ({"s": 1.5, "t": 1, "d": 1, "m2": 1}, "(float)")]:
        with pytest.raises(FamilyError, match=fault.replace("(", r"\(").replace(")", r"\)")):
            BOX.at(point)
    with pytest.raises(FamilyError, match="zero denominator at"):
        Family(loops=1, externals=0, propagators=[[1]], masses=["1/x"], dimension=4, variables=["x"]).at({"x": 0})
    with pytest.raises(FamilyError, match="has variables"):
        reduce_family(BOX)
    with pytest.raises(FamilyError, match="not symmetric"):
        Family(loops=1, externals=2, propagators=[[1, 0, 0], [1, 1, 0], [1, 1, 1]], masses=[0, 0, 0],
               products=[[0, "s/2"], ["s/3", 0]], dimension=4, variables=["s"])
    # equal expressions written differently are symmetric
    Family(loops=1, externals=2, propagators=[[1, 0, 0], [1, 1, 0], [1, 1, 1]], masses=[0, 0, 0],
           products=[[0, "s/2"], ["(s*3)/6", 0]], dimension=4, variables=["s"])
