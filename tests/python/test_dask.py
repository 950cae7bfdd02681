"""pixo.dask on a real dask.distributed cluster (two worker processes, started and
always shut down here): each operator on images cut into uneven chunks, some
smaller than the operator's overlap, equals one call on the whole image bit for bit."""
import numpy as np
import pytest

import pixo

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import pixo.dask as pd  # noqa: E402

CHUNKS = ((1, 9, 40, 23), (2, 31, 1, 17, 29))  # 73 x 80, rows and columns of 1 and 2 pixels among them


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    try:
        with distributed.Client(cluster) as c:
            yield c
    finally:
        cluster.close()


def needs(*modules, functions=()):
    missing = [m for m in modules if m not in pixo.modules()]
    missing += [f"pixo.{f}" for f in functions if not hasattr(pixo, f)]
    if missing:
        pytest.skip(f"{', '.join(missing)} not built")


def rand(dtype, seed, shape=(73, 80)):
    g = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    if dtype == np.bool_:
        return g.random(shape) < 0.5
    if dtype.kind == "f":
        return (g.random(shape) * 4 - 2).astype(dtype)
    return g.integers(0, 256, size=shape).astype(dtype)


def chunked(a):
    return da.from_array(a, chunks=CHUNKS + ((a.shape[2],) if a.ndim == 3 else ()))


def same(a, b):
    a, b = np.asarray(a), np.asarray(b)
    assert a.shape == b.shape and a.dtype == b.dtype
    assert np.array_equal(a, b, equal_nan=a.dtype.kind == "f")


@pytest.mark.parametrize("dtype,border", [(np.uint8, "replicate"), (np.float32, "constant"),
                                          (np.float64, "symmetric"), (np.int16, "constant")])
def test_filter3x3(client, dtype, border):
    needs("lintapgpuvek")
    a = rand(dtype, 1)
    h = np.arange(9.0).reshape(3, 3) / 7 - 0.4
    same(pd.filter3x3(chunked(a), h, border, fill=3).compute(), pixo.filter3x3(a, h, border, fill=3))


def test_lookup_zero_crossings_thinning(client):
    needs("nbrcodegpuvek", "signflipgpuvek", "ridgethingpuvek")
    b = rand(np.bool_, 2)
    lut = rand(np.uint8, 3, (512,))
    same(pd.lookup3x3(chunked(b), lut).compute(), pixo.lookup3x3(b, lut))
    f = rand(np.float64, 4)
    same(pd.zero_crossings(chunked(f), 0.5).compute(), pixo.zero_crossings(f, 0.5))
    gx, gy = rand(np.float32, 5), rand(np.float32, 6)
    mag = np.hypot(gx, gy).astype(np.float32)
    same(pd.thin_edges(chunked(mag), chunked(gx), chunked(gy), threshold=0.5).compute(),
         pixo.thin_edges(mag, gx, gy, threshold=0.5))


@pytest.mark.parametrize("size", [3, 7])
def test_median(client, size):
    needs("rankwingpuvek", functions=("median",))
    for dtype in (np.uint8, np.float32):
        a = rand(dtype, 7)
        same(pd.median(chunked(a), size).compute(), pixo.median(a, size))


@pytest.mark.parametrize("op", ["erode", "dilate"])
def test_morphology(client, op):
    needs("shapeopvekgpu", functions=("erode", "dilate"))
    a = rand(np.uint8, 8)
    fp = np.array([[0, 1, 0, 0], [1, 1, 1, 1], [0, 1, 0, 1]], dtype=bool)
    same(getattr(pd, op)(chunked(a), fp).compute(), getattr(pixo, op)(a, fp))


def test_colour(client):
    needs("lumafwdgpuvek", "lumainvgpuvek", functions=("rgb2ycbcr", "ycbcr2rgb"))
    a = rand(np.uint8, 9, (73, 80, 3))
    ycc = pixo.rgb2ycbcr(a)
    same(pd.rgb2ycbcr(chunked(a)).compute(), ycc)
    same(pd.ycbcr2rgb(chunked(np.asarray(ycc))).compute(), pixo.ycbcr2rgb(ycc))


@pytest.mark.parametrize("dtype,bins", [(np.uint8, 256), (np.float64, 100), (np.int16, 7)])
def test_histogram(client, dtype, bins):
    needs("binnixgpuvek", functions=("histogram",))
    a = rand(dtype, 10)
    whole = pixo.histogram(a, bins)
    whole = np.asarray(whole[0] if isinstance(whole, tuple) else whole, dtype=np.float64).reshape(-1)
    same(pd.histogram(chunked(a), bins).compute(), whole)


@pytest.mark.parametrize("connectivity", [4, 8])
@pytest.mark.parametrize("density", [0.3, 0.6])
def test_label(client, connectivity, density):
    needs("ccmarkgpuvek", functions=("label",))
    a = np.random.default_rng(11).random((73, 80)) < density
    labels, count = pd.label(chunked(a), connectivity)
    whole, whole_count = pixo.label(a, connectivity)
    assert count == int(whole_count)
    same(labels.compute(), np.asarray(whole, dtype=np.float64))


def test_label_spiral_crosses_every_chunk(client):
    needs("ccmarkgpuvek", functions=("label",))
    a = np.zeros((73, 80), bool)
    top, left, bottom, right = 0, 0, 72, 79
    while top <= bottom and left <= right:  # a one-pixel spiral wall through every chunk
        a[top, left:right + 1] = a[top:bottom + 1, right] = True
        a[bottom, left:right + 1] = a[top + 2:bottom + 1, left] = True
        top, left, bottom, right = top + 2, left + 2, bottom - 2, right - 2
    for conn in (4, 8):
        labels, count = pd.label(chunked(a), conn)
        whole, whole_count = pixo.label(a, conn)
        assert count == int(whole_count)
        same(labels.compute(), np.asarray(whole, dtype=np.float64))


@pytest.mark.parametrize("metric", ["euclidean", "cityblock", "chebychev", "minkowski", "seuclidean", "cosine",
                                    "mahalanobis"])
def test_pdist(client, metric):
    needs("pairgapvek")
    x = np.random.default_rng(12).random((57, 6))
    kw = {"p": 3.0} if metric == "minkowski" else {}
    got = pd.pdist(da.from_array(x, chunks=((1, 20, 3, 33), (6,))), metric, **kw).compute()
    same(got, pixo.pdist(x, metric, **kw))


def test_refuses_what_it_cannot_take():
    with pytest.raises(TypeError):
        pd.filter3x3(np.zeros((4, 4)), np.ones((3, 3)))
    with pytest.raises(ValueError):
        pd.label(da.zeros((2, 2, 2), chunks=1))
    with pytest.raises(ValueError):
        pd.label(da.zeros((4, 4), chunks=2), 6)
