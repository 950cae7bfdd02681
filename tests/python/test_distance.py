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
