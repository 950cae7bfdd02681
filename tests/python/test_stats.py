"""pixo.median and pixo.histogram against SciPy and NumPy references."""

import warnings

import numpy as np
import pytest

import pixo
from conftest import need

DTYPES = ["bool", "float64", "float32", "int8", "uint8", "int16", "uint16", "int32", "uint32"]
rng = np.random.default_rng(5)


def random_image(shape, dtype):
    dtype = np.dtype(dtype)
    if dtype == np.bool_:
        return rng.random(shape) < 0.5
    if dtype.kind == "f":
        return rng.random(shape).astype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, size=shape, endpoint=True, dtype=dtype)


def sorted_window_median(img, n):
    """Reference: the middle of each sorted zero-padded n-by-n window."""
    e = n // 2
    p = np.pad(img, e)
    m, k = img.shape
    windows = np.stack([p[dr:dr + m, dc:dc + k] for dr in range(n) for dc in range(n)])
    return np.sort(windows, axis=0)[n * n // 2]


@pytest.mark.parametrize("dtype", DTYPES)
def test_median_matches_sorted_windows(dtype, no_leaks):
    need("rankwingpuvek")
    img = random_image((37, 21), dtype)

    def work():
        for n in (3, 5, 7, 9, 11, 13, 15):
            assert np.array_equal(pixo.median(img, n), sorted_window_median(img, n)), n

    no_leaks(work)


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_median_matches_scipy_with_zero_padding(dtype):
    need("rankwingpuvek")
    ndimage = pytest.importorskip("scipy.ndimage")
    img = (rng.random((40, 33)) * 10 - 5).astype(dtype)
    for n in (3, 7, 15):
        want = ndimage.median_filter(img, size=n, mode="constant", cval=0)
        assert np.array_equal(pixo.median(img, n), want)


def test_median_keeps_device_arrays_and_empty_images():
    need("rankwingpuvek")
    img = random_image((20, 18), "uint16")
    out = pixo.median(pixo.gpu(img), (5, 5))
    assert isinstance(out, pixo.DeviceArray)
    assert np.array_equal(pixo.to_numpy(out), sorted_window_median(img, 5))
    empty = pixo.median(np.zeros((0, 4), np.int8))
    assert empty.shape == (0, 4) and empty.dtype == np.int8


def test_median_refuses_bad_windows_and_nonfinite_images():
    need("rankwingpuvek")
    img = np.ones((4, 4))
    for size in (4, 1, 17, (3, 5), 3.5, "3"):
        with pytest.raises((ValueError, TypeError)):
            pixo.median(img, size)
    bad = img.copy()
    bad[1, 2] = np.nan
    with pytest.raises(pixo.PixoError) as e:
        pixo.median(bad)
    assert e.value.identifier == "pixo:rankwingpu:badFirstArg"


def bin_reference(img, bins):
    """Reference of the bin rule: nearest centre, halves up, NaN in bin 0."""
    x = img.astype(np.float64).ravel()
    if img.dtype.kind == "f":
        nan = np.isnan(x)
        t = np.floor(np.where(nan, 0.0, x) * (bins - 1) + 0.5)  # products exact enough here: checked below
        idx = np.clip(np.nan_to_num(t, nan=0.0, posinf=2.0**32, neginf=0.0), 0, bins - 1)
    else:
        info = np.iinfo(img.dtype)
        rng_ = float(info.max) - float(info.min)
        t = (x - info.min) * ((bins - 1) * (1.0 / rng_)) + 0.5
        idx = np.minimum(np.trunc(t), bins - 1)
    return np.bincount(idx.astype(np.int64), minlength=bins).astype(np.float64)


def centre_reference(dtype, bins):
    k = np.arange(bins, dtype=np.float64)
    if np.dtype(dtype).kind == "f":
        return np.array([0.5]) if bins == 1 else k / (bins - 1)
    info = np.iinfo(dtype)
    r = float(info.max) - float(info.min)
    return np.array([info.min + r / 2]) if bins == 1 else (k * r) / (bins - 1) + info.min


@pytest.mark.parametrize("dtype", [d for d in DTYPES if d != "bool"])
def test_histogram_matches_the_bin_rule(dtype, no_leaks):
    need("binnixgpuvek")
    img = random_image((50, 41), dtype)
    if np.dtype(dtype).kind == "f":
        # Values on a grid of quarters: the products are exact in any order.
        img = (np.round(img * 12) / 8 - 0.25).astype(dtype)

    def work():
        for bins in (1, 2, 3, 5, 255, 256, 1024, 1025, 4096, 65536):
            counts, centres = pixo.histogram(img, bins, centers=True)
            assert counts.shape == (bins,) and centres.shape == (bins,)
            assert np.array_equal(counts, bin_reference(img, bins)), bins
            assert np.array_equal(centres, centre_reference(dtype, bins)), bins

    no_leaks(work)


def test_histogram_of_uint8_is_a_bincount_and_beats_nothing_but_counts():
    need("binnixgpuvek")
    img = random_image((300, 200), "uint8")
    assert np.array_equal(pixo.histogram(img), np.bincount(img.ravel(), minlength=256))
    out = pixo.histogram(pixo.gpu(img), 256)
    assert isinstance(out, pixo.DeviceArray) and out.shape == (256, 1)


def test_histogram_warns_about_nans():
    need("binnixgpuvek")
    img = np.array([[np.nan, 0.2, 0.9, np.inf]])
    with pytest.warns(pixo.PixoWarning):
        counts = pixo.histogram(img, 2)
    assert counts.tolist() == [2.0, 2.0]


def test_histogram_refuses_bad_arguments():
    need("binnixgpuvek")
    for bins in (0, 2.5, -1, np.nan, np.inf, 2**32, [2, 3], "4"):
        with pytest.raises((ValueError, TypeError)):
            pixo.histogram(np.zeros((2, 2)), bins)
    with pytest.raises(TypeError):
        pixo.histogram(np.zeros((2, 2), bool))
    # The module itself refuses what the function would never send.
    with pytest.raises(pixo.PixoError) as e:
        pixo.call("binnixgpuvek", pixo.gpu(np.zeros((2, 2))), 2**32 + 0.0)
    assert e.value.identifier == "pixo:binnixcgpu:badNumBins"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert pixo.histogram(np.zeros((0, 3)), 4).tolist() == [0.0] * 4
