"""Comparing as the tree compares, in engines that hold a value as float64.

A tree reads every value as float32 (the input cast to float32, NaN and
+-inf missing) and compares it, widened to float64, with thresholds held as
float64. An engine that reads the same input as float64 must round it to
float32 first. It need not: ``fl32(x) <= t`` holds exactly when ``x <= u``
for the bound ``u = at_most_bound(t)``, and ``fl32(x)`` is finite exactly
when ``|x| < FLOAT32_OVERFLOW``, the smallest float64 that rounds to
infinity. Where the float32 value itself is needed (a weighted sum), it is
computed with double arithmetic alone by Veltkamp's splitting, which rounds
to 24 bits, to nearest and ties to even, for every value of the float32
normal range, and by one addition and subtraction of ``SUBNORMAL_SHIFT``
below it.
"""

from __future__ import annotations

import math

import numpy as np

FLOAT32_MAX = float(np.finfo(np.float32).max)
# 2^128 - 2^103, halfway between the largest float32 and 2^128: it and everything above round to infinity.
FLOAT32_OVERFLOW = 2.0**128 - 2.0**103
FLOAT32_SMALLEST_NORMAL = float(np.finfo(np.float32).tiny)
# 2^29 + 1: c * x splits a double's 53 bits into the 24 of a float32 and the rest.
VELTKAMP_SPLITTER = 2.0**29 + 1.0
# 1.5 * 2^-97: x + this rounds x to a multiple of 2^-149, the spacing of float32's subnormal values.
SUBNORMAL_SHIFT = 1.5 * 2.0**-97
# The smallest float32 an indicator column marks membership with: a value of at least 0.5 is in the category.
INDICATOR_SET = 0.5


def float32_at_most(threshold: float) -> np.float32:
    """The largest float32 not above ``threshold``: ``fl32(x) <= threshold`` exactly when ``fl32(x) <=`` it."""
    rounded = np.float32(threshold)
    if float(rounded) > threshold:
        rounded = np.nextafter(rounded, np.float32(-np.inf))
    return rounded


def at_most_bound(threshold: float) -> float:
    """The largest float64 ``u`` with ``fl32(u) <= threshold`` (among values of finite float32): for those,
    ``fl32(x) <= threshold`` exactly when ``x <= u``. -inf when no finite float32 is that small."""
    bound = float32_at_most(threshold)
    if np.isneginf(bound):
        return -math.inf
    if bound == np.float32(FLOAT32_MAX):
        return math.nextafter(FLOAT32_OVERFLOW, 0.0)
    above = np.nextafter(bound, np.float32(np.inf))
    midway = (float(bound) + float(above)) / 2.0  # exact: 25 bits
    # A value halfway rounds to the float32 of even last bit.
    even = int(np.array(bound, dtype=np.float32).view(np.uint32)) & 1 == 0
    return midway if even else math.nextafter(midway, -math.inf)


def below_indicator_bound() -> float:
    """The largest float64 whose float32 is below ``INDICATOR_SET``: a value is in the category when above it."""
    return at_most_bound(float(np.nextafter(np.float32(INDICATOR_SET), np.float32(-np.inf))))
