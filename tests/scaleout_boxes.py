"""Black boxes for the worker and checkpoint tests: module-level classes, so
that they can be sent to other processes."""

import time

import numpy as np

# Three functions of (x, y) with rational coefficients: numerator and
# denominator as {exponents: (numerator, denominator)}.
FUNCTIONS = [
    ({(2, 1): (3, 7), (0, 0): (-5, 2), (1, 3): (11, 1)}, {(0, 0): (1, 1), (1, 1): (2, 9), (3, 0): (-1, 4)}),
    ({(4, 0): (1, 3), (0, 4): (-2, 5)}, {(0, 0): (7, 1), (2, 2): (1, 1)}),
    ({(1, 0): (123456789012, 5)}, {(0, 0): (1, 1)}),
    # dense: total degree 7 over 5
    ({(i, j): (3 * i - 2 * j + 1, 1 + i + j) for i in range(8) for j in range(8 - i)},
     {(i, j): (1 + i * j, 2 + j) for i in range(6) for j in range(6 - i)}),
]


def expected(rng_point):
    """The functions at a rational point, exactly (for comparisons)."""
    from fractions import Fraction

    x, y = rng_point

    def value(terms):
        return sum(Fraction(a, b) * x ** e[0] * y ** e[1] for e, (a, b) in terms.items())
    return [value(num) / value(den) for num, den in FUNCTIONS]


class SlowRational:
    """FUNCTIONS modulo a prime, `delay` seconds per point; after `fail_after`
    points (if set) every call raises, as a crash would stop a run."""

    batch = 4

    def __init__(self, delay: float = 0.0, fail_after: int | None = None):
        self.delay, self.fail_after, self.calls, self.points = delay, fail_after, 0, 0

    def __call__(self, points, p):
        if self.fail_after is not None and self.points >= self.fail_after:
            raise RuntimeError("the black box was stopped")
        self.calls += 1
        self.points += len(points)
        if self.delay:
            time.sleep(self.delay * len(points))

        def value(terms, x, y):
            return sum(a * pow(b, -1, p) * pow(x, e[0], p) * pow(y, e[1], p) for e, (a, b) in terms.items()) % p
        out = np.zeros((len(points), len(FUNCTIONS)), dtype=np.uint64)
        status = np.zeros(len(points), dtype=np.uint8)
        for i, (x, y) in enumerate(points.tolist()):
            for j, (num, den) in enumerate(FUNCTIONS):
                d = value(den, x, y)
                if d == 0:
                    status[i] = 1
                    continue
                out[i, j] = value(num, x, y) * pow(d, -1, p) % p
        return out, status
