
"""NumPy layouts at the front door: every layout reaches the host's column-major
order unchanged, results come back in the caller's order as arrays of their
own, and the paths that run an operation on the transposed image give the same
bits as the plain ones."""

import numpy as np
import pytest

import pixo

from conftest import DTYPES, need, random_array

rng = np.random.default_rng(23)


def sample(shape, dtype):
    return random_array(rng, shape, dtype)


def owns_its_data(r):
    """True when the array's memory belongs to NumPy (it or the array it
    views owns it, or holds it through the capsule by which pixo hands a
    result's memory over), not to a host array that later calls could reuse.
    test_results_are_never_overwritten_by_later_calls checks the handing over."""
    while isinstance(r.base, np.ndarray):
        r = r.base
    if type(r.base).__name__ == "PyCapsule":
        return True
    return r.base is None and r.flags.owndata


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


# name -> the array made from a base sample. Sizes cross the 16-byte squares
# and 64-element tiles of the transposing copy, and the largest ones its
# parallel threshold.
LAYOUTS = {
    "C 2-D": lambda a: np.ascontiguousarray(a[:37, :53, 0]),
    "C 2-D tiles": lambda a: np.ascontiguousarray(a[:130, :67, 1]),
    # Whole tiles of columns short enough to be written without the tile
    # buffer, for every element size (64 rows), and with rows reversed.
    "C 2-D short columns": lambda a: np.ascontiguousarray(a[:64, :70, 1]),
    "C 2-D rows reversed": lambda a: np.ascontiguousarray(a[:130, :67, 0])[::-1],
    "Fortran 2-D": lambda a: np.asfortranarray(a[:37, :53, 0]),
    "row": lambda a: np.ascontiguousarray(a[:1, :53, 0]),
    "column": lambda a: np.ascontiguousarray(a[:37, :1, 0]),
    "strided": lambda a: a[::2, 1::3, 0],
    "reversed": lambda a: a[::-1, ::-2, 1],
    "transposed": lambda a: a[:40, :50, 2].T,
    "C 3-D": lambda a: np.ascontiguousarray(a[:35, :33, :3]),
    "C 3-D strided pages": lambda a: a[:35, ::2, :3],
    "Fortran 3-D": lambda a: np.asfortranarray(a[:35, :33, :3]),
    "C 4-D": lambda a: np.ascontiguousarray(a[:20, :17, :3]).reshape(20, 17, 3, 1)[:, :, :, [0, 0]],
    "read-only C": lambda a: read_only(np.ascontiguousarray(a[:37, :53, 0])),
    # Pixels of 2 to 4 channels side by side, rows and columns exchanged (the
    # channels are separated, not transposed).
    "packed pixels": lambda a: np.ascontiguousarray(a[:35, :33, :3]).transpose(1, 0, 2),
    "packed pixel pairs": lambda a: np.ascontiguousarray(a[:35, :33, :2]).transpose(1, 0, 2),
    "packed pixels of 4": lambda a: np.ascontiguousarray(a[:35, :33, [0, 1, 2, 0]]).transpose(1, 0, 2),
    "packed pixels cropped": lambda a: a[3:40, 1:60:2, :3].transpose(1, 0, 2),
    # Small arrays (a few coefficients) take an element-by-element copy, up to
    # 256 elements in up to four dimensions.
    "small C 2-D": lambda a: np.ascontiguousarray(a[:3, :3, 0]),
    "small strided": lambda a: a[:9:3, 1:12:4, 0],
    "small reversed": lambda a: a[7::-3, ::-9, 2],
    "small C 3-D": lambda a: np.ascontiguousarray(a[:2, :3, :3]),
    "small read-only transposed": lambda a: read_only(a[:16, :16, 1]).T,
    "small 4-D": lambda a: a[:4, :5, :3].reshape(4, 5, 3, 1)[:, ::2, :, [0, 0]],
    "small 5-D": lambda a: np.ascontiguousarray(a[:4, :2, :3]).reshape(2, 2, 2, 3, 1)[..., [0, 0]],
    "largest small": lambda a: a[:16, :16, 1],
    "smallest large": lambda a: a[:17, :16, 1],
    "0-D": lambda a: a[5, 6, 0].reshape(()).copy(),
}


def base(dtype):
    return sample((130, 70, 3), dtype)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_device_copy_of_every_layout(layout, dtype):
    a = LAYOUTS[layout](base(dtype))
    g = pixo.gpu(a)
    f = g.to_numpy()
    c = g.to_numpy("C")
    assert f.flags.f_contiguous and c.flags.c_contiguous
    for r in (f, c):
        assert r.dtype == a.dtype and r.flags.writeable and owns_its_data(r)
        assert np.array_equal(r.reshape(a.shape), a)


@pytest.mark.parametrize("layout", ["C 2-D tiles", "strided", "C 3-D", "C 3-D strided pages", "C 4-D",
                                    "packed pixels", "small strided", "small reversed", "small 4-D", "small 5-D",
                                    "0-D"])
@pytest.mark.parametrize("dtype", DTYPES)
def test_host_copy_of_every_layout(layout, dtype):
    a = LAYOUTS[layout](base(dtype))
    h = pixo.host_array(a)
    assert np.array_equal(h.to_numpy().reshape(a.shape), a)
    assert np.array_equal(h.to_numpy("C").reshape(a.shape), a)


@pytest.mark.parametrize("dtype", ["uint8", "uint16", "float32", "float64", "complex128"])
@pytest.mark.parametrize("shape", [(1030, 777), (2200, 300), (517, 301, 3), (1100, 130, 3), (60, 4500, 3)])
def test_large_copies_run_on_the_workers_alike(dtype, shape):
    a = sample(shape, dtype)
    for workers in (1, 2, 3):
        pixo.set_worker_threads(workers)
        try:
            g = pixo.gpu(a)
            assert np.array_equal(np.asarray(g), a)
            assert np.array_equal(g.to_numpy("C"), a)
            assert np.array_equal(pixo.gpu(a[::-1, 1::2]).to_numpy("C"), a[::-1, 1::2])
            if a.ndim == 3:  # packed pixels, rows and columns exchanged, both ways
                t = pixo.gpu(a.transpose(1, 0, 2))
                assert np.array_equal(np.asarray(t), a.transpose(1, 0, 2))
                back = t.to_numpy("C", swapped=True)
                assert back.flags.c_contiguous and np.array_equal(back, a)
        finally:
            pixo.set_worker_threads(0)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", ["bool", "uint8", "int16", "float32", "float64", "complex64"])
def test_copies_with_the_first_two_dimensions_exchanged(layout, dtype):
    a = LAYOUTS[layout](base(dtype))
    g = pixo.gpu(a)
    want = np.swapaxes(np.asarray(g), 0, 1)
    for order in ("C", "F"):
        r = g.to_numpy(order, swapped=True)
        assert r.flags.c_contiguous if order == "C" else r.flags.f_contiguous
        assert r.flags.writeable and owns_its_data(r)
        assert np.array_equal(r, want)


def test_to_numpy_refuses_other_orders():
    with pytest.raises(ValueError):
        pixo.gpu(np.ones((2, 2))).to_numpy("K")


# ---- results in the caller's order ------------------------------------------------

H = np.array([[1, 2, 1], [0, 0, 0], [-1, -2, -1]], np.float64) / 4


def image(dtype, shape=(45, 61)):
    return sample(shape, dtype)


# name -> (module, function of one image, element type of the image)
OPERATIONS = {
    "filter3x3": ("lintapgpuvek", lambda a: pixo.filter3x3(a, H), "float32"),
    "median": ("rankwingpuvek", lambda a: pixo.median(a, 5), "uint8"),
    "erode": ("shapeopvekgpu", lambda a: pixo.erode(a, np.ones((2, 3), bool)), "uint8"),
    "dilate": ("shapeopvekgpu", lambda a: pixo.dilate(a, [[0, 1, 1], [1, 1, 0]]), "bool"),
    "label": ("ccmarkgpuvek", lambda a: pixo.label(a, 8)[0], "bool"),
    "distance_transform": ("nearfggpuvek", lambda a: pixo.distance_transform(a), "bool"),
    "lookup3x3": ("nbrcodegpuvek", lambda a: pixo.lookup3x3(a, np.arange(512) % 3 == 0), "bool"),
    "regional_maxima": ("crestfindgpuvek", lambda a: pixo.regional_maxima(a), "uint8"),
    "rotate": ("swivixgpuvek", lambda a: pixo.rotate(a, 30), "uint8"),
    "resize": ("zoomixgpuvek", lambda a: pixo.resize(a, 2.0), "float32"),
    "zero_crossings": ("signflipgpuvek", lambda a: pixo.zero_crossings(a), "float64"),
}


@pytest.mark.parametrize("op", OPERATIONS)
def test_results_follow_the_image_order(op):
    module, fn, dtype = OPERATIONS[op]
    need(module)
    a = image(dtype)
    plain = np.asarray(fn(pixo.gpu(a)))
    results = {
        "C": fn(np.ascontiguousarray(a)),
        "F": fn(np.asfortranarray(a)),
        "strided": fn(np.ascontiguousarray(np.repeat(a, 2, axis=1))[:, ::2]),
        "read-only": fn(read_only(a)),
    }
    assert results["C"].flags.c_contiguous
    assert results["F"].flags.f_contiguous
    assert results["strided"].flags.c_contiguous
    for name, r in results.items():
        assert r.dtype == plain.dtype, name
        assert np.array_equal(r, plain), name
        assert r.flags.writeable and owns_its_data(r), name


@pytest.mark.parametrize("op", ["filter3x3", "median", "label", "erode"])
def test_results_are_never_overwritten_by_later_calls(op):
    module, fn, dtype = OPERATIONS[op]
    need(module)
    a, b = image(dtype), image(dtype)
    first = fn(a)
    kept = first.copy()
    fn(b)
    fn(np.asfortranarray(b))
    assert np.array_equal(first, kept)


@pytest.mark.parametrize("op", ["rgb2ycbcr", "ycbcr2rgb"])
@pytest.mark.parametrize("shape", [(33, 47, 3), (1, 20, 3), (20, 1, 3), (300, 190, 3), (1, 1, 3), (2, 17, 3),
                                   (5, 16, 3), (64, 65, 3)])
def test_colour_results_follow_the_image_order(op, shape):
    # C-order images are converted where they lie, each pixel's channels side
    # by side, and other non-Fortran layouts after a copy to C order: the same
    # bits as the plain path, in C order.
    need("lumafwdgpuvek")
    need("lumainvgpuvek")
    fn = getattr(pixo, op)
    rgb = sample(shape, "uint8")
    pixels_column_major = np.asfortranarray(rgb.transpose(2, 0, 1)).transpose(1, 2, 0)
    views = {"C": rgb, "Fortran": np.asfortranarray(rgb), "read-only": read_only(rgb),
             "read-only Fortran": read_only(np.asfortranarray(rgb)),
             "crop": rgb[1:, ::2], "strided": rgb[::2, ::3], "reversed rows": rgb[::-1],
             "reversed channels": rgb[:, :, ::-1], "pixels column-major": pixels_column_major}
    for name, v in views.items():
        plain = np.asarray(fn(pixo.gpu(v)))
        r = fn(v)
        fortran = v.flags.f_contiguous and not v.flags.c_contiguous
        assert r.flags.f_contiguous if fortran else r.flags.c_contiguous, name
        assert r.shape == v.shape and owns_its_data(r), name
        assert np.array_equal(r, plain), name


def test_one_dimensional_images_keep_their_shape():
    need("lintapgpuvek")
    a = sample((40,), "float64")
    r = pixo.filter3x3(a, H)
    assert r.shape == (40,)
    assert np.array_equal(r, np.asarray(pixo.filter3x3(pixo.gpu(a), H)).reshape(40))


def test_watershed_floods_from_labelled_markers():
    # scikit-image's watershed writes its result through
    # np.pad(markers).ravel(), a view only for a C-order array: with markers
    # in Fortran order every write went to a copy and the flooding came back
    # as the markers alone.
    need("ccmarkgpuvek")
    segmentation = pytest.importorskip("skimage.segmentation")
    yy, xx = np.mgrid[0:60, 0:80]
    relief = np.minimum(np.hypot(yy - 20, xx - 20), np.hypot(yy - 40, xx - 60))
    seeds = relief < 3
    markers, count = pixo.label(seeds)
    assert count == 2
    flooded = segmentation.watershed(relief, markers)
    assert np.all(flooded > 0)
    assert np.array_equal(flooded, segmentation.watershed(relief, np.ascontiguousarray(markers)))
    assert flooded[0, 0] == markers[20, 20] and flooded[59, 79] == markers[40, 60]


# ---- operations run on the transposed image ----------------------------------------

IMAGE_CLASSES = [np.dtype(d).name for d in pixo._pixo.IMAGE_DTYPES]


@pytest.mark.parametrize("dtype", IMAGE_CLASSES)
@pytest.mark.parametrize("size", [3, 5, 7, 15])
def test_median_of_the_transpose_is_the_same(dtype, size):
    need("rankwingpuvek")
    a = sample((29, 41), dtype)
    plain = np.asarray(pixo.median(pixo.gpu(a), size))
    fast = pixo.median(np.ascontiguousarray(a), size)
    assert fast.flags.c_contiguous
    assert np.array_equal(fast, plain)
    if dtype.startswith("float"):
        assert np.array_equal(np.signbit(fast), np.signbit(plain))


COUNTED = [d for d in IMAGE_CLASSES if d != "bool"]


@pytest.mark.parametrize("dtype", COUNTED)
def test_histogram_of_the_transpose_is_the_same(dtype):
    need("binnixgpuvek")
    a = sample((53, 38), dtype)
    if dtype.startswith("float"):
        a = np.abs(a) / 3
    for bins in (1, 7, 256, 3000):
        plain = [np.asarray(x).ravel() for x in pixo.histogram(pixo.gpu(a), bins, centers=True)]
        fast = pixo.histogram(np.ascontiguousarray(a), bins, centers=True)
        assert all(np.array_equal(p, f) for p, f in zip(plain, fast))
        # The counts alone, in every order and form (C order takes the
        # shortest road through the calling layer).
        for view in (np.ascontiguousarray(a), read_only(a), np.asfortranarray(a), a[::-2, 1:], a[:1], a[:, :1],
                     np.ascontiguousarray(a[:0])):
            want = np.asarray(pixo.histogram(pixo.gpu(np.asfortranarray(view)), bins)).ravel()
            got = pixo.histogram(view, bins)
            assert got.shape == (bins,) and np.array_equal(got, want)


def same_bits(a, b):
    """Equal element by element, bit for bit (NaN payloads and signed zeros too)."""
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype.kind == "c":  # real and imaginary parts side by side
        a, b = a.view(a.real.dtype), b.view(b.real.dtype)
    return a.dtype == np.bool_ and np.array_equal(a, b) or np.array_equal(a.view(f"u{a.itemsize}"),
                                                                          b.view(f"u{b.itemsize}"))


@pytest.mark.parametrize("dtype", IMAGE_CLASSES)
@pytest.mark.parametrize("border", ["constant", "replicate"])
def test_filter3x3_of_the_transpose_is_the_same(dtype, border):
    # A C-order image is filtered as its transpose: every element the same
    # bits as on the Fortran-order image, also where the nine products cancel
    # (coefficients of magnitudes 1e-3 to 1e16, both signs) and the rounding
    # depends on their order.
    need("lintapgpuvek")
    h = rng.choice([-1.0, 1.0], (3, 3)) * 10.0 ** rng.uniform(-3, 16, (3, 3))
    fill = sample((1,), dtype)[0]
    for shape in ((31, 17), (1, 9), (9, 1), (97, 33), (40, 600)):
        a = sample(shape, dtype)
        if a.dtype.kind == "f":
            a.flat[::7] = np.nan
            a.flat[3::11] = np.inf
            a.flat[5::13] = -np.inf
        want = pixo.filter3x3(np.asfortranarray(a), h, border, fill)
        assert same_bits(want, np.asarray(pixo.filter3x3(pixo.gpu(a), h, border, fill)))
        views = {"C": np.ascontiguousarray(a), "read-only C": read_only(a),
                 "strided": np.ascontiguousarray(np.repeat(a, 2, axis=1))[:, ::2],
                 "reversed": np.ascontiguousarray(a[::-1, ::-1])[::-1, ::-1]}
        for name, v in views.items():
            r = pixo.filter3x3(v, h, border, fill)
            assert r.flags.c_contiguous and r.flags.writeable and owns_its_data(r), name
            assert same_bits(r, want), (name, shape)


@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("scale", [2.0, 1.37, 0.5, 0.3])
def test_resize_of_the_transpose_is_the_same(dtype, scale):
    # A C-order image is resized as its transpose with each sum in the image's
    # own order: the same bits as on the Fortran-order image.
    need("zoomixgpuvek")
    for shape in ((31, 17), (1, 9), (9, 1), (70, 130)):
        a = sample(shape, dtype)
        a.flat[::17] = 1e30
        want = pixo.resize(np.asfortranarray(a), scale)
        views = {"C": np.ascontiguousarray(a), "read-only C": read_only(a),
                 "strided": np.ascontiguousarray(np.repeat(a, 2, axis=1))[:, ::2]}
        for name, v in views.items():
            r = pixo.resize(v, scale)
            assert r.flags.c_contiguous and r.flags.writeable and owns_its_data(r), name
            assert same_bits(r, want), (name, shape)


RESIZE_DIM_CLASSES = ["bool", "uint8", "int8", "uint16", "int16", "uint32", "int32", "float32", "float64",
                      "complex64", "complex128"]


@pytest.mark.parametrize("dtype", RESIZE_DIM_CLASSES)
@pytest.mark.parametrize("weights", ["random", "quarters", "special"])
def test_resize_dim_of_the_transpose_is_the_same(dtype, weights):
    # A C-order image is resampled as its transpose along the other dimension
    # (3-D: as its pages' transposes, or as one matrix of its rows), each sum
    # the same: the same bits and shape as the Fortran-order image's result,
    # in C order. "quarters" (multiples of 1/4) takes the byte classes'
    # integer sums, "special" weights that overflow and are not finite.
    need("zoomixvek")
    for shape in ((31, 17), (1, 9), (9, 1), (40, 70), (35, 33, 3), (20, 18, 1), (1, 18, 4), (18, 1, 2)):
        a = sample(shape, dtype)
        for dim in (1, 2):
            length, n = shape[dim - 1], 2 * shape[dim - 1] + 3
            idx = np.vstack([np.minimum(np.arange(n) // 2 + k, length - 1) + 1 for k in range(3)]).astype(float)
            if weights == "quarters":
                w = rng.integers(-4, 9, (3, n)) / 4.0
            else:
                w = rng.uniform(-0.7, 1.3, (3, n))
                if weights == "special":
                    w.flat[::5] = rng.choice([np.nan, np.inf, -np.inf, 1e300, -0.0], w.size)[::5]
            want = pixo.resize_dim(np.asfortranarray(a), w, idx, dim)
            views = {"C": np.ascontiguousarray(a), "read-only C": read_only(a)}
            for name, v in views.items():
                r = pixo.resize_dim(v, w, idx, dim)
                assert r.flags.c_contiguous and owns_its_data(r), (name, shape, dim)
                assert same_bits(r, want), (name, shape, dim)


ROTATE_CLASSES = ["bool", "uint8", "uint16", "float32"]


@pytest.mark.parametrize("dtype", ROTATE_CLASSES)
@pytest.mark.parametrize("method", ["nearest", "bilinear", "bicubic"])
def test_rotate_of_the_transpose_is_the_same(dtype, method):
    # A C-order image is rotated as its transpose, each pixel with the same
    # arithmetic: the same bits as on the Fortran-order image, for output
    # shapes smaller and larger than the image.
    need("swivixgpuvek")
    for shape, out_shape in (((31, 17), None), ((1, 9), None), ((9, 1), (4, 6)), ((70, 130), (50, 151)),
                             ((40, 33), (61, 20))):
        a = sample(shape, dtype)
        for angle in (0.0, 90.0, -30.0, 30.0, 1e-9, 1000.5):
            want = pixo.rotate(np.asfortranarray(a), angle, out_shape, method)
            assert same_bits(want, np.asarray(pixo.rotate(pixo.gpu(a), angle, out_shape, method)))
            views = {"C": np.ascontiguousarray(a), "read-only C": read_only(a),
                     "strided": np.ascontiguousarray(np.repeat(a, 2, axis=1))[:, ::2]}
            for name, v in views.items():
                r = pixo.rotate(v, angle, out_shape, method)
                assert r.flags.c_contiguous and r.flags.writeable and owns_its_data(r), name
                assert same_bits(r, want), (name, shape, angle)


FOOTPRINTS = {
    "3x3": np.ones((3, 3), bool),
    "2x3": np.ones((2, 3), bool),
    "1x4": np.ones((1, 4), bool),
    "random 4x5": rng.random((4, 5)) < 0.5,
    "centre off": np.array([[0, 0, 0], [0, 0, 1], [0, 0, 0]], bool),
}


@pytest.mark.parametrize("operation", ["erode", "dilate"])
@pytest.mark.parametrize("dtype", ["bool", "uint8"])
@pytest.mark.parametrize("footprint", FOOTPRINTS)
def test_morphology_of_the_transpose_is_the_same(operation, dtype, footprint):
    need("shapeopvekgpu")
    fn = getattr(pixo, operation)
    fp = FOOTPRINTS[footprint]
    if not fp.any():
        fp = fp.copy()
        fp[0, 0] = True
    for shape in ((31, 17), (1, 9), (9, 1), (140, 70)):
        a = sample(shape, dtype)
        plain = np.asarray(fn(pixo.gpu(a), fp))
        for fast in (fn(np.ascontiguousarray(a), fp), fn(np.asfortranarray(a), fp), fn(read_only(a), fp)):
            assert np.array_equal(fast, plain)
    # Pages, Fortran order (lent to the call) and strided views (copied).
    a = sample((23, 19, 3), dtype)
    plain = np.asarray(fn(pixo.gpu(a), fp))
    for view in (np.asfortranarray(a), a, a[::-1]):
        assert np.array_equal(fn(view, fp), np.asarray(fn(pixo.gpu(view), fp)))
    assert np.array_equal(fn(np.asfortranarray(a), fp), plain)


MARGINS = [(0, 0, 0, 0), (1, 1, 1, 1), (2, 0, 0, 3), (0, 5, 4, 0), (3, 2, 1, 4)]


@pytest.mark.parametrize("margins", MARGINS)
@pytest.mark.parametrize("dtype", ["bool", "uint8"])
@pytest.mark.parametrize("shape", [(37, 21), (1, 9), (9, 1), (15, 11, 3), (700, 800)])
def test_padded_copies_match_the_padding_module(margins, dtype, shape):
    need("bytefillvek")
    a = np.asfortranarray(sample(shape, dtype))
    br, bc, ar, ac = margins
    for fill in (0, 1) if dtype == "bool" else (0, 7, 255):
        fast = np.asarray(pixo._pixo.to_gpu_padded(a, br, bc, ar, ac, fill))
        amounts = np.array([[br, bc], [ar, ac]], np.float64)
        plain = np.asarray(pixo._pixo.call("bytefillvek", (pixo.gpu(a), amounts, np.uint8(fill), "both"), 1))
        assert fast.dtype == plain.dtype and np.array_equal(fast, plain)


def test_padded_copies_take_fortran_order_bytes_only():
    for bad in (np.zeros((4, 5), np.uint8), np.zeros((4, 5), np.float32, order="F"), np.zeros(5, np.uint8)):
        with pytest.raises(TypeError):
            pixo._pixo.to_gpu_padded(bad, 1, 1, 1, 1, 0)


@pytest.mark.parametrize("values", [
    [3, 3], [1.5, -0.0, 2**53 + 1, -(2**63)], [True, 2.0], [np.float32(0.1), 1], [2**62 + 1, 0.5]])
def test_lists_of_numbers_give_numpy_doubles(probe, values):
    # Lists of plain ints and floats are converted without NumPy: the same
    # double row (a bool or a NumPy scalar takes NumPy's route).
    r = probe("echo", values)
    expected = np.asarray(values, dtype=np.float64).reshape(1, -1)
    assert r.dtype == expected.dtype and np.array_equal(r, expected)
    assert np.array_equal(np.signbit(r), np.signbit(expected))


def test_lists_with_ints_beyond_doubles_are_refused_as_numpy_refuses(probe):
    with pytest.raises(OverflowError):
        np.asarray([2**1100, 1.0], dtype=np.float64)
    with pytest.raises(OverflowError):
        probe("echo", [2**1100, 1.0])
