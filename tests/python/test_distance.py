"""pixo.distance_transform against SciPy's exact transform (a second oracle
beside the C++ brute-force tests)."""

import numpy as np
import pytest

import pixo
from conftest import need

rng = np.random.default_rng(13)


def check_against_scipy(mask):
    from scipy import ndimage
    d, i = pixo.distance_transform(mask, return_indices=True)
    want, (rows, cols) = ndimage.distance_transform_edt(mask == 0, return_indices=True)
    assert d.dtype == np.float32 and i.dtype == np.uint32
    np.testing.assert_array_equal(d, want.astype(np.float32))
    # Our index: the chosen pixel lies at exactly the distance found, and a
    # different choice than SciPy's only happens at an exact tie, where ours is
    # the smaller column-major index.
    r, c = np.unravel_index(i.astype(np.int64) - 1, mask.shape, order="F")
    yy, xx = np.indices(mask.shape)
    d2 = (r - yy) ** 2 + (c - xx) ** 2
    assert mask[r, c].all()
    np.testing.assert_array_equal(np.sqrt(d2.astype(np.float64)).astype(np.float32), d)
    theirs = cols * mask.shape[0] + rows + 1
    differ = theirs != i
    assert np.all(((rows - yy) ** 2 + (cols - xx) ** 2)[differ] == d2[differ])
    assert np.all(theirs[differ] > i[differ])


@pytest.mark.parametrize("shape,density", [((64, 80), 0.01), ((301, 257), 0.2), ((1500, 1500), 0.001),
                                           ((1, 500), 0.01), ((700, 1), 0.02)])
def test_matches_scipy(shape, density):
    need("nearfggpuvek")
    mask = rng.random(shape) < density
    mask.flat[rng.integers(mask.size)] = True
    check_against_scipy(mask)


def test_classes_devices_and_empty(no_leaks):
    need("nearfggpuvek")
    mask = rng.random((40, 30)) < 0.05
    mask[3, 4] = True
    want = pixo.distance_transform(mask)

    def work():
        for dt in ("float64", "float32", "int8", "uint8", "int16", "uint16", "int32", "uint32"):
            np.testing.assert_array_equal(pixo.distance_transform(mask.astype(dt)), want)
        g = pixo.distance_transform(pixo.gpu(np.asfortranarray(mask)), return_indices=True)
        assert isinstance(g[0], pixo.DeviceArray) and isinstance(g[1], pixo.DeviceArray)
        np.testing.assert_array_equal(np.asarray(g[0]), want)
        e, ei = pixo.distance_transform(np.zeros((0, 4), bool), return_indices=True)
        assert e.shape == (0, 4) and e.dtype == np.float32 and ei.dtype == np.uint32
        assert np.all(pixo.distance_transform(np.zeros((3, 3))) == np.inf)

    no_leaks(work)


def test_refuses_what_it_cannot_take():
    need("nearfggpuvek")
    with pytest.raises(TypeError):
        pixo.distance_transform(np.zeros((3, 3), np.int64))
    with pytest.raises(TypeError):
        pixo.distance_transform(np.zeros((3, 3), np.complex128))
    with pytest.raises(ValueError):
        pixo.distance_transform(np.zeros((3, 3, 2)))


def _ties(shape):
    """A mask whose background pixels mostly lie at equal distances from
    several foreground pixels: every fourth row and column."""
    m = np.zeros(shape, bool)
    m[::4, ::4] = True
    return m


@pytest.mark.parametrize("mask", [
    rng.random((37, 53)) < 0.3, rng.random((64, 64)) < 0.5, rng.random((50, 41)) < 0.01, _ties((29, 31)),
    np.zeros((6, 9), bool), np.ones((7, 5), bool), rng.random((1, 40)) < 0.2, rng.random((40, 1)) < 0.2,
    rng.random(33) < 0.2], ids=["random", "dense", "sparse", "ties", "no foreground", "full", "1xN", "Nx1", "1-D"])
def test_c_order_matches_fortran_order(mask, no_leaks):
    # A C-order image is transformed as its transpose; every other layout
    # through a column-major image. Same bits, results in the image's order.
    need("nearfggpuvek")
    # The plain path: a device image, column-major (a 1-D image is one row).
    plain = mask.reshape(1, -1) if mask.ndim == 1 else mask
    want = [np.asarray(o).reshape(mask.shape)
            for o in pixo.distance_transform(pixo.gpu(np.asfortranarray(plain)), return_indices=True)]

    def work():
        for dt in ("bool", "float64", "float32", "int8", "uint8", "int16", "uint16", "int32", "uint32"):
            c = np.ascontiguousarray(mask.astype(dt))
            readonly = c.copy()
            readonly.flags.writeable = False
            wide = np.zeros((mask.shape[0], 2 * mask.shape[-1]), dt) if mask.ndim == 2 else np.zeros(2 * mask.size, dt)
            wide[..., ::2] = mask
            for image in (c, readonly, wide[..., ::2], np.asfortranarray(c)):
                d, i = pixo.distance_transform(image, return_indices=True)
                np.testing.assert_array_equal(d, want[0])
                np.testing.assert_array_equal(i, want[1])
                assert d.shape == mask.shape and i.shape == mask.shape
                assert d.flags.c_contiguous == (image.flags.c_contiguous or not image.flags.f_contiguous)
                only = pixo.distance_transform(image)
                np.testing.assert_array_equal(only, want[0])

    no_leaks(work)
