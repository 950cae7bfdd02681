"""pixo.pad of NumPy images reads them where they lie (a C-order image as its
transpose, a Fortran-order one as it is) and hands the module's output over
as the result: the same bits and shape as the padding of a device copy and
as np.pad, C-order results for C-order (and strided) images, Fortran-order
ones for Fortran-order images, memory of their own, the input untouched."""

import numpy as np
import pytest

import pixo

from conftest import need, random_array

rng = np.random.default_rng(29)

LAYOUTS = {
    "C": np.ascontiguousarray,
    "Fortran": np.asfortranarray,
    "strided": lambda a: np.repeat(a, 2, axis=-1)[..., ::2],
    "reversed": lambda a: a[::-1],
    "read-only": lambda a: _read_only(a),
}

SHAPES = [(9, 13), (1, 6), (6, 1), (4, 5, 3), (3, 4, 2, 2), (1, 1), (0, 4), (3, 0, 2), (5, 7, 1)]

# (amounts, direction): vectors shorter than, as long as and longer than the
# image's dimensions (zero and non-zero amounts for dimensions it lacks), two
# rows of before/after counts, all zero.
AMOUNTS = [
    ([2, 1], "both"),
    ([1, 0], "pre"),
    ([0, 3], "post"),
    ([2], "pre"),
    ([1, 2, 1], "both"),
    ([0, 1, 2, 1], "post"),
    ([1, 1, 0, 0, 0], "both"),
    ([0, 0, 0, 3], "pre"),
    ([[1, 0, 2], [0, 3, 1]], "both"),
    ([[2], [1]], "both"),
    ([0, 0], "both"),
    ([], "both"),
]


def _read_only(a):
    a = np.ascontiguousarray(a).copy()
    a.flags.writeable = False
    return a


def reference(a, amounts, direction, fill):
    """np.pad of the image (1-D as one row, 0-d as 1-by-1) extended by the
    trailing singleton dimensions that non-zero amounts reach."""
    amt = np.asarray(amounts, dtype=np.float64)
    amt = amt.reshape(1, -1) if amt.ndim < 2 else amt
    host = a.reshape(1, -1) if a.ndim < 2 else a
    nonzero = np.flatnonzero(np.any(amt != 0, axis=0))
    dims = max(host.ndim, int(nonzero[-1]) + 1 if nonzero.size else 0)
    host = host.reshape(host.shape + (1,) * (dims - host.ndim))
    widths = []
    for j in range(dims):
        first = int(amt[0, j]) if j < amt.shape[1] else 0
        last = int(amt[-1, j]) if j < amt.shape[1] else 0
        widths.append({"both": (first, last), "pre": (first, 0), "post": (0, first)}[direction])
    out = np.pad(host, widths, constant_values=np.array(fill).astype(a.dtype))
    return out.reshape(a.shape) if out.shape == host.shape and a.ndim < 2 else out


def sample(shape, dtype):
    return random_array(rng, shape, dtype)


@pytest.mark.parametrize("amounts,direction", AMOUNTS, ids=[f"{a}-{d}" for a, d in AMOUNTS])
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", ["bool", "uint8"])
def test_every_layout_gives_the_padding_of_a_device_copy(amounts, direction, layout, dtype, no_leaks):
    need("bytefillvek")
    fill = 1 if dtype == "bool" else 201
    for shape in SHAPES:
        a = LAYOUTS[layout](sample(shape, dtype))
        before = a.copy()
        want = reference(a, amounts, direction, fill)
        got = pixo.pad(a, amounts, fill, direction)
        assert isinstance(got, np.ndarray) and got.dtype == a.dtype, shape
        assert got.shape == want.shape and np.array_equal(got, want), shape
        # The copying path: the image's device copy, padded there.
        plain = np.asarray(pixo.pad(pixo.gpu(a), amounts, fill, direction))
        assert np.array_equal(got.reshape(plain.shape), plain), shape
        fortran = layout == "Fortran" and not a.flags.c_contiguous
        assert got.flags.f_contiguous if fortran else got.flags.c_contiguous, shape
        assert got.flags.writeable and not np.shares_memory(got, a), shape
        assert np.array_equal(a, before)
    a = LAYOUTS[layout](sample((6, 5, 2), dtype))
    no_leaks(lambda: pixo.pad(a, amounts, fill, direction))


@pytest.mark.parametrize("dtype", ["bool", "uint8"])
def test_one_and_zero_dimensional_images(dtype):
    need("bytefillvek")
    fill = 1 if dtype == "bool" else 7
    for a in (sample((8,), dtype), sample((), dtype), sample((0,), dtype)):
        for amounts in ([0, 0], [0, 2], [1, 0], [1, 1, 1]):
            got = pixo.pad(a, amounts, fill)
            want = reference(a, amounts, "both", fill)
            assert got.shape == want.shape and np.array_equal(got, want), (a.shape, amounts)


def test_results_are_not_overwritten_by_later_calls():
    need("bytefillvek")
    a = sample((40, 30), "uint8")
    first = pixo.pad(a, [3, 2], 9)
    kept = first.copy()
    for _ in range(3):
        pixo.pad(a[::-1].copy(), [3, 2], 0)
        pixo.pad(np.asfortranarray(a), [3, 2], 5)
    assert np.array_equal(first, kept)
    first[:] = 0  # writing the result leaves the image alone
    assert a.any()


def test_device_images_give_device_results():
    need("bytefillvek")
    a = sample((5, 4, 3), "uint8")
    g = pixo.gpu(a)
    out = pixo.pad(g, [1, 2, 1], 3)
    assert isinstance(out, pixo.DeviceArray)
    assert np.array_equal(np.asarray(out), reference(a, [1, 2, 1], "both", 3))
    assert np.array_equal(np.asarray(g), a)
