"""One call of every module that is built, and the calling-layer functions
against NumPy references."""

import numpy as np
import pytest

import pixo
from conftest import need

gpu = pixo.gpu
FIXTURES = {"probe", "probelock"}


def peak(value=5.0, shape=(6, 5), at=(2, 2), dtype=np.float64):
    a = np.zeros(shape, dtype)
    a[at] = value
    return a


# Module -> (arguments, nout, expected outputs). Each expected output is
# (resident on the device?, shape, dtype, check of the values or None).
# Extend this table when a module is added.
MODULES = {
    "lintapgpuvek": (
        lambda: (gpu(np.full((6, 5), 2.0)), gpu(np.ones((3, 3)) / 9), "replicate", 0.0), 1,
        [(True, (6, 5), "float64", lambda v: np.allclose(v, 2.0))]),
    "nbrcodegpuvek": (
        lambda: (gpu(np.zeros((4, 5), bool)), gpu(np.arange(512.0) + 7)), 1,
        [(True, (4, 5), "float64", lambda v: np.all(v == 7))]),
    "georebuildgpuvek": (
        lambda: (gpu(peak()), gpu(np.full((6, 5), 5.0)), 8.0), 1,
        [(True, (6, 5), "float64", lambda v: np.all(v == 5))]),
    "ccmarkgpuvek": (
        lambda: (gpu(np.array([[1, 1, 0, 0], [0, 0, 0, 1]], bool)), 8.0), 2,
        [(True, (2, 4), "float64", lambda v: set(np.unique(v)) == {0, 1, 2}),
         (False, (1, 1), "float64", lambda v: v[0, 0] == 2)]),
    "blobstatgpuvek": (
        lambda: (gpu(np.array([[1.0, 0.0], [2.0, 2.0]])), 2.0), 2,
        [(True, [(1, 1), (2, 1)], "float64", lambda v: [e.ravel().tolist() for e in v] == [[1], [2, 4]]),
         (True, [(1, 2), (2, 2)], "float64", None)]),
    "rankwingpuvek": (
        lambda: (gpu(np.full((6, 5), 3.0)), np.array([3.0, 3.0])), 1,
        # Zero padding: the four corners see five zeros of nine.
        [(True, (6, 5), "float64", lambda v: v[[0, 0, -1, -1], [0, -1, 0, -1]].tolist() == [0, 0, 0, 0]
          and (v == 3).sum() == 30 - 4)]),
    "binnixgpuvek": (
        lambda: (gpu(np.arange(12.0).reshape(3, 4) / 11), 4.0), 2,
        [(True, (4, 1), "float64", lambda v: v.sum() == 12), (True, (4, 1), "float64", None)]),
    "zoomixgpuvek": (
        lambda: (gpu(np.ones((4, 4))), 2.0), 1,
        [(True, (8, 8), "float64", lambda v: np.allclose(v, 1.0))]),
    "zoomixvek": (
        lambda: (np.arange(12.0).reshape(3, 4), np.ones((1, 2)), np.array([[1.0, 3.0]]), 1.0), 1,
        [(False, (2, 4), "float64", lambda v: np.array_equal(v, np.arange(12.0).reshape(3, 4)[[0, 2]]))]),
    "raysumc": (
        lambda: (peak(1.0, (5, 5)), np.array([0.0, 90.0])), 2,
        [(False, (9, 2), "float64", lambda v: np.allclose(v.sum(axis=0), 1.0)),
         (False, (9, 1), "float64", lambda v: np.array_equal(v.ravel(), np.arange(-4.0, 5.0)))]),
    "raysumgpuvek": (
        lambda: (gpu(peak(1.0, (5, 5))), np.array([0.0, 90.0])), 2,
        [(True, (9, 2), "float64", lambda v: np.allclose(v.sum(axis=0), 1.0)),
         (True, (9, 1), "float64", lambda v: np.array_equal(v.ravel(), np.arange(-4.0, 5.0)))]),
    "backprojgpuvek": (
        lambda: (5.0, np.array([0.0, np.pi / 2]), gpu(np.ones((9, 2))), False), 1,
        [(True, (5, 5), "float64", None)]),
    "nearfggpuvek": (
        lambda: (gpu(peak(1, dtype=bool)),), 2,
        [(True, (6, 5), "float32", lambda v: v[2, 2] == 0 and v[0, 0] > 0),
         (True, (6, 5), "uint32", lambda v: np.all(v == 2 * 6 + 2 + 1))]),
    "crestfindgpuvek": (
        lambda: (gpu(peak() + 1), 8.0), 1,
        [(True, (6, 5), "bool", lambda v: v.sum() == 1 and v[2, 2])]),
    "ridgethingpuvek": (
        lambda: (gpu(np.zeros((6, 5))), gpu(np.zeros((6, 5))), gpu(np.zeros((6, 5))), 1.0, 1.0, False, 0.0, 0.5), 1,
        [(True, (6, 5), "bool", lambda v: not v.any())]),
    "signflipgpuvek": (
        lambda: (gpu(np.full((6, 5), 2.0)), 0.0), 1,
        [(True, (6, 5), "bool", lambda v: not v.any())]),
    "swivixgpuvek": (
        lambda: (gpu(np.ones((6, 5), np.float32)), 0.0, "nearest", np.array([6.0, 5.0])), 1,
        [(True, (6, 5), "float32", None)]),
    "shapeopvekgpu": (
        lambda: (gpu(np.zeros((8, 7), np.uint8)), gpu(np.ones((3, 3), np.uint8)), [1.0, 1.0], [0.0, 0.0],
                 [6.0, 5.0], "dilate"), 1,
        [(True, (6, 5), "uint8", None)]),
    "lumafwdgpuvek": (lambda: (np.zeros((4, 5, 3), np.uint8),), 1, [(True, (4, 5, 3), "uint8", None)]),
    "lumainvgpuvek": (lambda: (np.zeros((4, 5, 3), np.uint8),), 1, [(True, (4, 5, 3), "uint8", None)]),
    "bytefillvek": (
        lambda: (gpu(np.ones((2, 3), np.uint8)), [1.0, 2.0], np.uint8(9), "both"), 1,
        [(True, (4, 7), "uint8", lambda v: v[1:3, 2:5].all() and (v == 9).sum() == 28 - 6)]),
    "pairgapvek": (
        lambda: (np.array([[0.0, 3.0], [0.0, 4.0]]), "euc"), 1,
        [(False, (1, 1), "float64", lambda v: v[0, 0] == 5)]),
}


def test_every_built_module_has_a_call():
    missing = set(pixo.modules()) - FIXTURES - set(MODULES)
    assert not missing, f"add a call of {sorted(missing)} to MODULES"


@pytest.mark.parametrize("module", sorted(MODULES))
def test_one_call(module, no_leaks):
    need(module)
    args, nout, expected = MODULES[module]

    def work():
        out = pixo.call(module, *args(), nout=nout)
        outs = out if nout > 1 else (out,)
        assert len(outs) == len(expected)
        for o, (on_gpu, shape, dtype, check) in zip(outs, expected):
            items = o if isinstance(shape, list) else [o]
            shapes = shape if isinstance(shape, list) else [shape]
            assert len(items) == len(shapes)
            for item, s in zip(items, shapes):
                assert isinstance(item, pixo.DeviceArray if on_gpu else np.ndarray)
                assert (item.shape, item.dtype) == (s, np.dtype(dtype))
            values = pixo.to_numpy(o)
            assert check is None or check(values)

    no_leaks(work)


# ---- calling-layer functions against NumPy references ----

rng = np.random.default_rng(11)


def conv3x3(img, h, border, fill):
    """Reference: true 3x3 convolution in double, neighbours outside by border rule."""
    x = img.astype(np.float64)
    xp = np.pad(x, 1, mode="edge") if border != "constant" else np.pad(x, 1, constant_values=float(fill))
    out = np.zeros_like(x)
    m, n = x.shape
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            out += xp[1 + dr:1 + dr + m, 1 + dc:1 + dc + n] * h[1 - dr, 1 - dc]
    return out


def to_class(v, dtype):
    dtype = np.dtype(dtype)
    if dtype == np.bool_:
        return v >= 0.5
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        return np.clip(np.trunc(v), info.min, info.max).astype(dtype)
    return v.astype(dtype)


H = np.array([[1.0, 2.0, 0.0], [0.5, -1.0, 0.0], [0.0, 3.0, 1.5]])  # sums exact in double


@pytest.mark.parametrize("dtype", ["float64", "float32", "uint8", "int16", "int32", "bool"])
@pytest.mark.parametrize("border,fill", [("replicate", 0), ("symmetric", 0), ("constant", 7)])
@pytest.mark.parametrize("on_gpu", [False, True])
def test_filter3x3(dtype, border, fill, on_gpu):
    need("lintapgpuvek")
    img = to_class(rng.integers(-20, 60, size=(9, 13)).astype(np.float64), dtype)  # C order, not square
    out = pixo.filter3x3(gpu(img) if on_gpu else img, H, border=border, fill=fill)
    assert isinstance(out, pixo.DeviceArray if on_gpu else np.ndarray)
    expected = to_class(conv3x3(img, H, border, to_class(np.array(fill, float), dtype)), dtype)
    np.testing.assert_array_equal(np.asarray(out), expected)


FILL_FORMS = {
    "int": lambda v: int(v),
    "float": lambda v: float(v),
    "NumPy int64": lambda v: np.int64(v),
    "NumPy float32": lambda v: np.float32(v),
    "1x1 array": lambda v: np.array([[v]], np.float64),
    "0-d array": lambda v: np.array(v, np.int64),
}


@pytest.mark.parametrize("form", FILL_FORMS)
def test_filter3x3_fills_of_every_form_give_the_same_bits(form):
    """A fill value of any form is the same value of the image's class
    (truncated and saturated); plain ints, taken by a faster path, included,
    repeated over classes that saturate them differently."""
    need("lintapgpuvek")
    base = rng.integers(-20, 60, size=(9, 13)).astype(np.float64)
    for fill in (0, 7, -3, 300, 70000, -(2**40), 2**60):
        for dtype in ("uint8", "int8", "int16", "uint16", "int32", "uint32", "float32", "float64", "bool"):
            img = to_class(base, dtype)
            if form != "int" and abs(fill) >= 2**53:
                continue
            want = pixo.filter3x3(img, H, border="constant", fill=np.array(float(fill)))
            got = pixo.filter3x3(img, H, border="constant", fill=FILL_FORMS[form](fill))
            assert got.dtype == want.dtype
            np.testing.assert_array_equal(got, want, err_msg=f"{dtype} fill {fill}")
    with pytest.raises(ValueError):
        pixo.filter3x3(base, H, border="constant", fill=[1, 2])


def test_lookup3x3():
    need("nbrcodegpuvek")
    img = rng.random((11, 7)) > 0.6
    lut = rng.integers(0, 1000, 512).astype(np.int32)
    xp = np.pad(img, 1).astype(int)
    code = sum(xp[i:i + 11, j:j + 7] << (i + 3 * j) for i in range(3) for j in range(3))
    out = pixo.lookup3x3(img.astype(np.uint8), lut)
    np.testing.assert_array_equal(out, lut[code])


def test_reconstruct():
    need("georebuildgpuvek")
    mask = rng.integers(0, 5, size=(9, 12)).astype(np.float32)
    marker = np.zeros_like(mask)
    marker[4, 6] = mask[4, 6]
    expected = marker.copy()
    while True:  # dilate (8-connected) under the mask until nothing changes
        nxt = np.minimum(mask, np.max([np.pad(expected, 1, constant_values=-np.inf)[i:i + 9, j:j + 12]
                                       for i in range(3) for j in range(3)], axis=0))
        if np.array_equal(nxt, expected):
            break
        expected = nxt
    np.testing.assert_array_equal(pixo.reconstruct(marker, mask, 8), expected)


def test_regional_maxima():
    need("crestfindgpuvek")
    img = np.ones((7, 8), np.uint8)
    img[1, 1] = 5
    img[4:6, 5] = 3  # a plateau maximum of two pixels
    img[5, 2] = 2
    img[6, 3] = 4  # diagonal to (5, 2): hides it with 8-connectivity only
    m8, m4 = pixo.regional_maxima(img, 8), pixo.regional_maxima(img, 4)
    assert set(zip(*np.nonzero(m8))) == {(1, 1), (4, 5), (5, 5), (6, 3)}
    assert set(zip(*np.nonzero(m4))) == {(1, 1), (4, 5), (5, 5), (6, 3), (5, 2)}


def test_edge_maps_have_the_image_shape():
    need("signflipgpuvek")
    img = np.full((5, 9), 2.0, np.float32)
    z = pixo.zero_crossings(gpu(img), 0.1)
    assert isinstance(z, pixo.DeviceArray) and z.shape == (5, 9) and z.dtype == np.bool_
    assert not np.asarray(z).any()
    need("ridgethingpuvek")
    e = pixo.thin_edges(img * 0, img * 0, img * 0, threshold=0.5)
    assert e.shape == (5, 9) and e.dtype == np.bool_ and not e.any()


@pytest.mark.parametrize(
    "amounts,direction,np_pad",
    [([1, 2], "both", ((1, 1), (2, 2))), ([1, 2], "pre", ((1, 0), (2, 0))), ([0, 3], "post", ((0, 0), (0, 3))),
     ([[1, 0], [2, 1]], "both", ((1, 2), (0, 1))), ([2], "pre", ((2, 0), (0, 0)))],
)
@pytest.mark.parametrize("dtype", ["uint8", "bool"])
def test_pad(amounts, direction, np_pad, dtype):
    need("bytefillvek")
    img = (rng.integers(1, 200, size=(3, 4, 2)) if dtype == "uint8" else rng.random((3, 4, 2)) > 0.5).astype(dtype)
    fill = 9 if dtype == "uint8" else 1
    out = pixo.pad(img, amounts, fill, direction)
    expected = np.pad(img, np_pad + ((0, 0),), constant_values=np.array(fill).astype(dtype))
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize("dim", [1, 2])
@pytest.mark.parametrize("dtype", ["float64", "uint8", "complex128"])
def test_resize_dim(dim, dtype):
    need("zoomixvek")
    img = rng.integers(0, 100, size=(6, 5, 2)).astype(dtype)
    if dtype == "complex128":
        img = img + 1j * img[::-1]
    length = img.shape[dim - 1]
    idx = rng.integers(1, length + 1, size=(3, 8)).astype(float)
    w = rng.integers(-2, 3, size=(3, 8)) * 0.5
    out = pixo.resize_dim(img, w, idx, dim)
    taken = np.take(img.astype(np.complex128 if dtype == "complex128" else float), idx.astype(int) - 1, axis=dim - 1)
    # taken has the (3, 8) pair in place of axis dim-1: sum over the contributions
    expected = (np.moveaxis(taken, (dim - 1, dim), (0, 1)) * w[:, :, None, None]).sum(axis=0)
    expected = np.moveaxis(expected, 0, dim - 1)
    if dtype == "uint8":
        expected = np.clip(np.sign(expected) * np.floor(np.abs(expected) + 0.5), 0, 255)
    np.testing.assert_allclose(out, expected.astype(out.dtype))


def test_radon():
    need("raysumc")
    img = rng.random((7, 9))
    r, xp = pixo.radon(img, [0, 30, 90])
    assert r.shape == (xp.shape[0], 3)
    np.testing.assert_allclose(r.sum(axis=0), img.sum())
    np.testing.assert_array_equal(xp.ravel(), np.arange(xp.size) - xp.size // 2)


X2 = np.array([[0.0, 0.0], [3.0, 4.0]])


@pytest.mark.parametrize(
    "x,metric,kw,expected",
    [(X2, "euclidean", {}, [5]), (X2, "cityblock", {}, [7]), (X2, "chebychev", {}, [4]),
     (X2, "minkowski", {"p": 1}, [7]), (X2, "minkowski", {"p": 2}, [5]),
     (np.array([[1.0, 2, 3], [1, 5, 3]]), "hamming", {}, [1 / 3]),
     (np.array([[0.0, 1, 0], [0, 2, 0]]), "jaccard", {}, [1]),
     (X2, "seuclidean", {"w": [4, 1]}, [np.sqrt(36 + 16)])],
)
@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_pdist_known_values(x, metric, kw, expected, dtype):
    need("pairgapvek")
    d = pixo.pdist(x.astype(dtype), metric, **kw)
    assert d.dtype == np.dtype(dtype)
    np.testing.assert_allclose(d, expected, rtol=1e-6)


def reference_pdist(x, metric):
    n = x.shape[0]
    vi = np.linalg.inv(np.cov(x, rowvar=False))
    out = []
    for i in range(n):
        for j in range(i + 1, n):
            u, v = x[i], x[j]
            if metric == "cosine":
                out.append(1 - u @ v / np.linalg.norm(u) / np.linalg.norm(v))
            elif metric == "correlation":
                u, v = u - u.mean(), v - v.mean()
                out.append(1 - u @ v / np.linalg.norm(u) / np.linalg.norm(v))
            else:
                out.append(np.sqrt((u - v) @ vi @ (u - v)))
    return np.array(out)


@pytest.mark.parametrize("metric", ["cosine", "correlation", "mahalanobis"])
def test_pdist_prepared_metrics(metric):
    need("pairgapvek")
    x = rng.normal(size=(7, 3))
    np.testing.assert_allclose(pixo.pdist(x, metric), reference_pdist(x, metric), rtol=1e-9, atol=1e-12)


BAD_CALLS = [
    (pixo.filter3x3, (np.ones((4, 4)), np.ones((2, 2))), {}, ValueError),
    (pixo.filter3x3, (np.ones((4, 4)), np.ones((3, 3))), {"border": "Replicate"}, ValueError),
    (pixo.filter3x3, (np.ones((4, 4, 2)), np.ones((3, 3))), {}, ValueError),
    (pixo.filter3x3, (np.ones((4, 4), np.complex128), np.ones((3, 3))), {}, TypeError),
    (pixo.filter3x3, (np.ones((4, 4), np.int64), np.ones((3, 3))), {}, TypeError),
    (pixo.lookup3x3, (np.ones((4, 4), bool), np.ones(511)), {}, ValueError),
    (pixo.reconstruct, (np.ones((4, 4)), np.ones((4, 5))), {}, ValueError),
    (pixo.reconstruct, (np.ones((4, 4)), np.ones((4, 4), np.float32)), {}, ValueError),
    (pixo.regional_maxima, (np.ones((4, 4)),), {"conn": 6}, ValueError),
    (pixo.thin_edges, (np.ones((4, 4)), np.ones((4, 4)), np.ones((4, 4), np.float32)), {}, ValueError),
    (pixo.zero_crossings, (np.ones((4, 4), np.uint8),), {}, TypeError),
    (pixo.pad, (np.ones((4, 4), np.uint16), [1, 1]), {}, TypeError),
    (pixo.pad, (np.ones((4, 4), np.uint8), [1, -1]), {}, ValueError),
    (pixo.pad, (np.ones((4, 4), np.uint8), [1.5, 1]), {}, ValueError),
    (pixo.pad, (np.ones((4, 4), np.uint8), [1, 1]), {"fill": 256}, ValueError),
    (pixo.pad, (np.ones((4, 4), np.uint8), [1, 1]), {"direction": "around"}, ValueError),
    (pixo.resize_dim, (np.ones((4, 4)), np.ones((1, 2)), np.array([[1.0, 5.0]]), 1), {}, ValueError),
    (pixo.resize_dim, (np.ones((4, 4)), np.ones((1, 2)), np.array([[1.0, 1.5]]), 2), {}, ValueError),
    (pixo.resize_dim, (np.ones((4, 4)), np.ones((1, 2)), np.ones((2, 1)), 2), {}, ValueError),
    (pixo.resize_dim, (np.ones((4, 4)), np.ones((1, 2)), np.ones((1, 2)), 3), {}, ValueError),
    (pixo.pdist, (np.ones((4, 4)), "braycurtis"), {}, ValueError),
    (pixo.pdist, (np.ones((4, 4)), "seuclidean"), {"w": [1, 2]}, ValueError),
]


@pytest.mark.parametrize("fn,args,kwargs,error", BAD_CALLS)
def test_calling_layer_checks(fn, args, kwargs, error):
    with pytest.raises(error):
        fn(*args, **kwargs)
