"""Shared fixtures of the Python tests.

Run with the package on the path, e.g.
    PYTHONPATH=build/python /usr/bin/python3 -m pytest -q tests/python
"""

import gc

import numpy as np
import pytest

import pixo


def present(name):
    return name in pixo.modules()


def need(name):
    """Skips the calling test when module `name` is not built."""
    if not present(name):
        pytest.skip(f"module {name} is not in {pixo.module_path()}")


@pytest.fixture
def probe():
    """The test plug-in `probe`: its first argument selects what it does."""
    need("probe")
    return lambda mode, *args, nout=1: pixo.call("probe", mode, *args, nout=nout)


@pytest.fixture
def no_leaks():
    """Checks that everything the test created through the host is released
    once the test's own references are gone. Call the returned function with
    a callable doing the work; it runs it once to warm up (first loads), then
    again against a baseline."""

    def check(work):
        work()
        gc.collect()
        before = pixo.accounting()
        work()
        gc.collect()
        assert pixo.accounting() == before

    return check


# Every element class NumPy arrays may have, for tests over all of them.
DTYPES = [
    "bool", "float64", "float32", "int8", "uint8", "int16", "uint16",
    "int32", "uint32", "int64", "uint64", "complex128", "complex64",
]


def random_array(rng, shape, dtype, limit=None):
    """Random values of `dtype`: integers over the class's range, or within
    +-limit when given; normal values for floating and complex classes."""
    dtype = np.dtype(dtype)
    if dtype == np.bool_:
        return rng.random(shape) > 0.5
    if dtype.kind == "c":
        return (rng.normal(size=shape) + 1j * rng.normal(size=shape)).astype(dtype)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        lo, hi = (info.min, info.max) if limit is None else (max(info.min, -limit), min(info.max, limit))
        return rng.integers(lo, hi, size=shape, endpoint=True, dtype=dtype)
    return rng.normal(size=shape).astype(dtype)
