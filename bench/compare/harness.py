"""The comparison harness: one case is one operation on one input, run through
pixo and through each peer that does the same job, timed in the same process.

A case file `cases_<area>.py` beside this one defines `cases(quick)` returning a
list of `Case` objects. Inputs are made once per case; every callable takes no
arguments and returns its result, so that only the operation is timed.
"""
from __future__ import annotations

import dataclasses
import statistics
import time
from typing import Callable, Optional

import numpy as np


@dataclasses.dataclass
class Case:
    op: str                      # "3x3 filter", "median 5x5", ...
    input: str                   # "2048x2048 uint8 replicate"
    pixo: Callable[[], object]   # pixo's call on device-resident data
    peers: dict = dataclasses.field(default_factory=dict)  # peer name -> callable
    # agreement(pixo_result, peer_result) -> text; default: exact or largest difference
    agree: Optional[Callable[[object, object], str]] = None
    needs: tuple = ()            # modules the case calls (skipped when one is missing)
    note: str = ""               # what differs in the semantics, when something does
    # pixo end to end as a NumPy user calls it: C-order NumPy arrays in, NumPy arrays out
    numpy: Optional[Callable[[], object]] = None


def as_array(x):
    if isinstance(x, (tuple, list)):
        return [as_array(v) for v in x]
    return np.asarray(x)


def agreement(a, b) -> str:
    """'bit-exact' or the largest absolute difference (and the share of differing elements)."""
    a, b = as_array(a), as_array(b)
    if isinstance(a, list) or isinstance(b, list):
        a = a[0] if isinstance(a, list) else a
        b = b[0] if isinstance(b, list) else b
    a = np.squeeze(a)
    b = np.squeeze(b)
    if a.shape != b.shape:
        return f"shapes differ {a.shape} vs {b.shape}"
    if a.dtype == b.dtype and np.array_equal(a, b, equal_nan=a.dtype.kind in "fc"):
        return "bit-exact"
    af = a.astype(np.float64)
    bf = b.astype(np.float64)
    both_nan = np.isnan(af) & np.isnan(bf)
    diff = np.where(both_nan, 0.0, np.abs(af - bf))
    diff = np.nan_to_num(diff, nan=np.inf)
    share = np.count_nonzero(diff) / max(diff.size, 1)
    if share == 0:
        return "equal values"
    return f"max |diff| {diff.max():.3g} ({100 * share:.2g}% differ)"


def time_call(fn: Callable[[], object], min_total: float = 0.25, max_reps: int = 30, min_reps: int = 3):
    """Median wall time in seconds over repeated calls after one warm-up; returns (seconds, result)."""
    t0 = time.perf_counter()
    result = fn()
    first = time.perf_counter() - t0
    if first > 4 * max(min_total, 0.25):
        return first, result  # a slow call: one (cold) measurement is enough
    times = []
    start = time.perf_counter()
    while len(times) < max_reps and (len(times) < min_reps or time.perf_counter() - start < min_total):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), result
