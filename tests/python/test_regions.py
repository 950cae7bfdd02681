"""pixo.label and pixo.region_pixels against SciPy and a stable NumPy argsort,
their documented examples, and their argument checks."""

import doctest

import numpy as np
import pytest

import pixo
from conftest import need

rng = np.random.default_rng(41)


def column_major_numbering(lab):
    """SciPy's labels renumbered by the first pixel of each component in column-major order."""
    flat = lab.ravel(order="F")
    values, first = np.unique(flat, return_index=True)
    table = np.zeros(lab.max() + 1)
    fg = values > 0
    table[values[fg][np.argsort(first[fg])]] = np.arange(1, fg.sum() + 1)
    return table[lab]


# One strip of the labelling, four, several; one row, one column.
LABEL_SHAPES = [(70, 45), (300, 200), (600, 500), (1, 70000), (70000, 1)]


@pytest.mark.parametrize("conn", [4, 8])
@pytest.mark.parametrize("dtype", ["bool", "uint8", "int16", "float32", "float64"])
@pytest.mark.parametrize("on_gpu", [False, True])
@pytest.mark.parametrize("shape", LABEL_SHAPES)
def test_label_matches_scipy(conn, dtype, on_gpu, shape, no_leaks):
    need("ccmarkgpuvek")
    from scipy import ndimage
    img = (rng.random(shape) < 0.55).astype(dtype)
    structure = ndimage.generate_binary_structure(2, 1 if conn == 4 else 2)
    ref, n = ndimage.label(img != 0, structure)
    expected = column_major_numbering(ref)

    def work():
        labels, count = pixo.label(pixo.gpu(img) if on_gpu else img, conn)
        assert isinstance(labels, pixo.DeviceArray if on_gpu else np.ndarray)
        assert count == n
        np.testing.assert_array_equal(np.asarray(labels), expected)

    no_leaks(work)


IMAGE_CLASSES = [np.dtype(d).name for d in pixo._pixo.IMAGE_DTYPES]


def views(img):
    """The image in the layouts a NumPy user may pass."""
    wide = np.ascontiguousarray(np.repeat(img, 2, axis=1))
    frozen = img.copy()
    frozen.flags.writeable = False
    return {"C": np.ascontiguousarray(img), "F": np.asfortranarray(img), "strided": wide[:, ::2],
            "reversed": np.ascontiguousarray(img[::-1, ::-1])[::-1, ::-1],
            "read-only": frozen, "read-only F": np.asfortranarray(frozen)}


# A C-order image is labelled through its transpose: the same numbers as the
# copying path, for every class, both connectivities, shapes of one strip and
# several (and across the 64-row words of the transpose), rows and columns.
@pytest.mark.parametrize("conn", [4, 8])
@pytest.mark.parametrize("dtype", IMAGE_CLASSES)
@pytest.mark.parametrize("shape", [(45, 70), (64, 129), (181, 182), (500, 600), (1, 3000), (3000, 1)])
def test_label_of_every_layout_is_the_same(conn, dtype, shape, no_leaks):
    need("ccmarkgpuvek")
    from scipy import ndimage
    img = np.where(rng.random(shape) < 0.5, rng.integers(1, 100, shape), 0).astype(dtype)
    plain, n = pixo.label(pixo.gpu(img), conn)
    plain = np.asarray(plain)
    structure = ndimage.generate_binary_structure(2, 1 if conn == 4 else 2)
    ref, m = ndimage.label(img != 0, structure)
    assert n == m
    np.testing.assert_array_equal(plain, column_major_numbering(ref))

    def work():
        for name, v in views(img).items():
            labels, count = pixo.label(v, conn)
            assert count == n, name
            assert labels.flags.f_contiguous if name.endswith("F") else labels.flags.c_contiguous, name
            np.testing.assert_array_equal(labels, plain, err_msg=name)

    no_leaks(work)


def test_label_of_one_dimensional_images_keeps_their_shape():
    need("ccmarkgpuvek")
    a = (rng.random(300) < 0.5).astype(np.float32)
    labels, count = pixo.label(a, 4)
    plain, n = pixo.label(pixo.gpu(a.reshape(1, -1)), 4)
    assert labels.shape == (300,) and count == n
    np.testing.assert_array_equal(labels, np.asarray(plain).reshape(300))
    labels, count = pixo.label(np.float64(2.5))
    assert labels.shape == () and labels == 1 and count == 1


def test_label_nan_is_foreground_and_empty_is_empty():
    need("ccmarkgpuvek")
    labels, count = pixo.label(np.array([[np.nan, 0.0, 1.0]]))
    assert count == 2 and labels.tolist() == [[1.0, 0.0, 2.0]]
    labels, count = pixo.label(np.zeros((0, 4)))
    assert count == 0 and labels.shape == (0, 4)
    labels, count = pixo.label(np.zeros((3, 0), order="F"))
    assert count == 0 and labels.shape == (3, 0)


def reference_lists(lab, count):
    flat = np.trunc(np.nan_to_num(lab.ravel(order="F").astype(np.float64), nan=0.0))
    order = np.argsort(flat, kind="stable")
    rows = lab.shape[0]
    idx, sub = [], []
    for k in range(1, count + 1):
        v = order[flat[order] == k]
        idx.append((v + 1.0).reshape(-1, 1))
        sub.append(np.column_stack([v // rows + 1.0, v % rows + 1.0]).reshape(-1, 2))
    return idx, sub


@pytest.mark.parametrize("dtype", ["uint8", "int32", "float64", "float32"])
@pytest.mark.parametrize("shape", [(37, 21), (5, 4, 3)])
def test_region_pixels_match_a_stable_argsort(dtype, shape, no_leaks):
    need("blobstatgpuvek")
    lab = rng.integers(-2, 12, size=shape).astype(dtype)
    lab[lab == 3] = 0  # label 3 has no pixels: empty lists of their own shapes
    if dtype.startswith("float"):
        lab = lab + 0.5  # truncated: -1.5 -> background, 2.5 -> 2
    count = 9  # labels 10 and 11 are above the count: in no list

    def work():
        idx, sub = pixo.region_pixels(lab, count)
        ridx, rsub = reference_lists(lab, count)
        assert len(idx) == len(sub) == count
        for a, b in zip(idx + sub, ridx + rsub):
            assert a.shape == b.shape and a.dtype == b.dtype
            np.testing.assert_array_equal(a, b)

    no_leaks(work)


def test_region_pixels_of_a_device_array_and_of_labels():
    need("blobstatgpuvek")
    need("ccmarkgpuvek")
    img = rng.random((30, 40)) < 0.4
    labels, count = pixo.label(pixo.gpu(img), 8)
    idx, sub = pixo.region_pixels(labels, count)
    assert sum(len(a) for a in idx) == img.sum()
    assert pixo.region_pixels(labels, 0) == ([], [])


def per_array_lists(lab, count):
    """The module's lists one device array at a time, each copied on its own."""
    idx, sub = pixo.call("blobstatgpuvek", lab, float(count), nout=2)
    return [a.to_numpy() for a in idx], [a.to_numpy() for a in sub]


def assert_disjoint_numpy_views(arrays):
    """Every array is a view of a NumPy-owned buffer, and no two overlap."""
    spans = []
    for a in arrays:
        assert isinstance(a.base, np.ndarray) and a.base.flags.owndata and a.flags.writeable
        start = a.__array_interface__["data"][0]
        spans.append((start, start + a.nbytes))
    spans.sort()
    assert all(end <= start for (_, end), (start, _) in zip(spans, spans[1:]))


@pytest.mark.parametrize("dtype", [d.name for d in pixo._regions.LABEL_DTYPES])
@pytest.mark.parametrize("on_gpu", [False, True])
@pytest.mark.parametrize("shape", [(40, 33), (6, 5, 4), (1, 50), (29, 1)])
def test_region_pixels_equal_the_per_array_lists(dtype, on_gpu, shape, no_leaks):
    need("blobstatgpuvek")
    high = 2 if dtype == "bool" else 7
    lab = rng.integers(0, high, size=shape).astype(dtype)
    lab = pixo.gpu(lab) if on_gpu else lab
    count = 3 * high  # most labels without pixels

    def work():
        idx, sub = pixo.region_pixels(lab, count)
        ridx, rsub = per_array_lists(lab, count)
        assert len(idx) == len(sub) == count
        for a, b in zip(idx + sub, ridx + rsub):
            assert a.shape == b.shape and a.dtype == b.dtype and a.flags.f_contiguous
            np.testing.assert_array_equal(a, b)
        assert_disjoint_numpy_views(idx)
        assert_disjoint_numpy_views(sub)

    no_leaks(work)


def test_region_pixels_lists_are_independent_of_each_other_and_of_later_calls():
    need("blobstatgpuvek")
    lab = rng.integers(0, 50, size=(64, 48)).astype(np.int32)
    idx, sub = pixo.region_pixels(lab, 60)
    before = [a.copy() for a in idx + sub]
    for a in idx:
        a[...] = -1.0  # writing one list changes no other
    assert all(np.array_equal(a, b) for a, b in zip(sub, before[len(idx):]))
    pixo.region_pixels(lab + 1, 60)
    assert all((a == -1.0).all() for a in idx)
    assert all(np.array_equal(a, b) for a, b in zip(sub, before[len(idx):]))


@pytest.mark.parametrize(
    "fn,args,error",
    [(pixo.label, (np.ones((3, 3, 2)),), ValueError), (pixo.label, (np.ones((3, 3), np.int64),), TypeError),
     (pixo.label, (np.ones((3, 3), np.complex128),), TypeError), (pixo.label, (np.ones((3, 3)), 6), ValueError),
     (pixo.region_pixels, (np.ones((3, 3), bool), 1), TypeError),
     (pixo.region_pixels, (np.ones((3, 3)), -1), ValueError),
     (pixo.region_pixels, (np.ones((3, 3)), float("nan")), ValueError),
     (pixo.region_pixels, (np.ones((3, 3)), [1, 2]), ValueError)],
)
def test_argument_checks(fn, args, error):
    with pytest.raises(error):
        fn(*args)


def test_docstring_examples():
    need("ccmarkgpuvek")
    need("blobstatgpuvek")
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner()
    for fn in (pixo.label, pixo.region_pixels):
        for test in finder.find(fn, globs={"np": np, "pixo": pixo}):
            runner.run(test)
    assert runner.failures == 0
