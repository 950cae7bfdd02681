"""Every module, called with arbitrary arguments, returns or raises PixoError:
it never crashes the process and never leaves anything behind."""

import gc
import warnings

import numpy as np
import pytest

import pixo


def candidates():
    return [
        None, 0.0, 1.0, -1.0, 3.0, 4.0, 8.0, float("nan"), float("inf"), 1e300, 2.0**40,
        "replicate", "constant", "", "both", "pre", "post", "euc", "mah", "seu", "min", "euclidean",
        np.zeros((0, 0)), np.zeros((3, 0)), np.ones((3, 3)), np.ones((1, 9)), np.arange(512.0),
        np.ones((4, 5), np.uint8), np.ones((4, 5), bool), np.ones((2, 3, 2)), np.ones((2, 2), np.complex128),
        np.ones((5, 5), np.float32), np.ones((3, 3), np.int64), np.array([[1.0, 2.0]]), [np.ones(2), "x"],
        pixo.gpu(np.ones((4, 5))), pixo.gpu(np.ones((4, 5), np.uint8)), pixo.gpu(np.ones((3, 3))),
        pixo.gpu(np.zeros((0, 3))), pixo.gpu(np.ones((1, 1), bool)), pixo.gpu(np.arange(512.0)),
        pixo.gpu(np.ones((2, 2, 3))), pixo.gpu(np.ones((4, 5), np.complex64)), pixo.gpu(np.ones((6,), np.int8)),
        pixo.gpu(np.ones((40, 40), np.float32)), pixo.gpu(np.ones((3, 3), np.uint32)),
    ]


@pytest.mark.parametrize("seed", range(8))
def test_arbitrary_arguments_never_crash_or_leak(seed):
    rng = np.random.default_rng(seed)
    modules = sorted(pixo.modules())
    gc.collect()
    before = pixo.accounting()
    values = candidates()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(1000):
            name = modules[rng.integers(len(modules))]
            args = [values[rng.integers(len(values))] for _ in range(rng.integers(0, 9))]
            try:
                result = pixo.call(name, *args, nout=int(rng.integers(0, 3)))
                del result
            except pixo.PixoError:
                pass
    del values, args
    gc.collect()
    assert pixo.accounting() == before
