
"""Round trips between NumPy and host arrays: classes, shapes, layouts, residency."""

import gc

import numpy as np
import pytest

import pixo

from conftest import DTYPES, random_array

rng = np.random.default_rng(7)


def sample(shape, dtype):
    return random_array(rng, shape, dtype, limit=1000)


# name -> (make the array from a base sample, host shape it must come back with)
LAYOUTS = {
    "C 2-D": (lambda a: np.ascontiguousarray(a[:3, :4, 0]), (3, 4)),
    "Fortran 2-D": (lambda a: np.asfortranarray(a[:3, :4, 0]), (3, 4)),
    "strided": (lambda a: a[::2, 1::3, 0], (3, 2)),
    "reversed": (lambda a: a[::-1, ::-2, 1], (6, 4)),
    "transposed": (lambda a: a[:4, :5, 2].T, (5, 4)),
    "C 3-D": (lambda a: np.ascontiguousarray(a[:2, :3, :4]), (2, 3, 4)),
    "Fortran 3-D": (lambda a: np.asfortranarray(a[:2, :3, :4]), (2, 3, 4)),
    "trailing singleton": (lambda a: a[:2, :3, :1], (2, 3)),
    "inner singleton": (lambda a: a[:2, :1, :3], (2, 1, 3)),
    "1-D": (lambda a: a[:5, 0, 0], (1, 5)),
    "0-d": (lambda a: a[0, 0, 0], (1, 1)),
    "empty rows": (lambda a: a[:0, :3, 0], (0, 3)),
    "empty columns": (lambda a: a[:3, :0, 0], (3, 0)),
    "empty 3-D": (lambda a: a[:2, :0, :4], (2, 0, 4)),
}


ROUTES = {
    "host": lambda a, probe: pixo.to_numpy(pixo.host_array(a)),
    "device": lambda a, probe: np.asarray(pixo.gpu(a)),
    "module host": lambda a, probe: probe("echo", a),
    "module device": lambda a, probe: np.asarray(probe("echo", pixo.gpu(a))),
}


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_round_trip(route, layout, dtype, request):
    probe = request.getfixturevalue("probe") if route.startswith("module") else None
    make, shape = LAYOUTS[layout]
    a = make(sample((6, 7, 5), dtype))
    r = ROUTES[route](a, probe)
    assert isinstance(r, np.ndarray)
    assert r.dtype == np.dtype(dtype)
    assert r.shape == shape
    assert r.flags.f_contiguous
    assert np.array_equal(r, np.reshape(a, shape))


def same(r, expected):
    if isinstance(expected, (list, tuple)):
        return isinstance(r, list) and len(r) == len(expected) and all(map(same, r, expected))
    if isinstance(expected, str):
        return r == expected
    expected = np.asarray(expected)
    if expected.dtype == object:
        return r.dtype == object and r.shape == expected.shape and all(map(same, r.flat, expected.flat))
    return r.dtype == expected.dtype and r.shape == expected.shape and np.array_equal(r, expected)


CELL_MATRIX = np.empty((2, 2), dtype=object)
CELL_MATRIX[:] = [[1.5, "ab"], [np.int8(3), [True]]]

VALUES = [
    (2.5, np.array([[2.5]])),
    (7, np.array([[7.0]])),
    (2**60, np.array([[2.0**60]])),
    (True, np.array([[True]])),
    (1 + 2j, np.array([[1 + 2j]])),
    (np.float32(1.5), np.array([[1.5]], np.float32)),
    (np.int16(-3), np.array([[-3]], np.int16)),
    (np.bool_(False), np.array([[False]])),
    ("abc", "abc"),
    ("", ""),
    (None, np.zeros((0, 0))),
    ([], np.zeros((0, 0))),
    ([1, 2, 3], np.array([[1.0, 2.0, 3.0]])),
    ((True, False), np.array([[True, False]])),
    ([True, 2], np.array([[1.0, 2.0]])),
    ([1, 2.5j], np.array([[1, 2.5j]])),
    ([np.uint8(4), 1.5], np.array([[4.0, 1.5]])),
    ([np.ones((2, 2), np.float32), "x", 3], [np.ones((2, 2), np.float32), "x", np.array([[3.0]])]),
    ([["a", ["b"]]], [["a", ["b"]]]),
    (CELL_MATRIX, np.array([[np.array([[1.5]]), "ab"], [np.array([[3]], np.int8), np.array([[True]])]], dtype=object)),
    (np.arange(6, dtype=">i4").reshape(2, 3), np.arange(6, dtype=np.int32).reshape(2, 3)),
]


@pytest.mark.parametrize("value,expected", VALUES, ids=[repr(v)[:30] for v, _ in VALUES])
def test_python_values_take_their_natural_class(value, expected):
    assert same(pixo.to_numpy(pixo.host_array(value)), expected)


NUMPY_SCALARS = [np.uint8(200), np.int8(-128), np.int16(-3), np.uint16(65535), np.int32(-2**31),
                 np.uint32(2**32 - 1), np.int64(-2**63), np.uint64(2**64 - 1), np.float32(-0.0),
                 np.float64(np.nan), np.float64(-np.inf), np.bool_(True), np.complex64(1 - 2j)]


class _Float32Number(np.float32):
    """A NumPy number of a type derived from a NumPy scalar type."""


# Numbers of scalar types other than the exact sized ones (C type aliases, a
# derived type) take the general path: the same outcome.
NUMPY_SCALARS += [np.longlong(-5), np.ulonglong(7), np.intc(-3), np.uintc(3), np.float32(np.nan),
                  _Float32Number(1.5), np.bool_(False)]


@pytest.mark.parametrize("scalar", NUMPY_SCALARS, ids=[f"{type(v).__name__}({v})" for v in NUMPY_SCALARS])
def test_numpy_numbers_give_what_their_arrays_give(scalar):
    # NumPy numbers take a path of their own to the host: the same class and
    # bits as the same number as a NumPy array.
    fast = pixo.to_numpy(pixo.host_array(scalar))
    plain = pixo.to_numpy(pixo.host_array(np.asarray(scalar)))
    assert fast.dtype == plain.dtype == scalar.dtype and fast.shape == plain.shape == (1, 1)
    assert fast.tobytes() == plain.tobytes() == np.asarray(scalar).tobytes()


@pytest.mark.parametrize("scalar", [np.float16(1.5), np.longdouble(2.5), np.datetime64(1, "s")], ids=repr)
def test_numpy_numbers_without_a_class_are_refused_like_their_arrays(scalar):
    with pytest.raises(TypeError) as plain:
        pixo.host_array(np.asarray(scalar))
    with pytest.raises(TypeError) as fast:
        pixo.host_array(scalar)
    assert str(fast.value) == str(plain.value)


@pytest.mark.parametrize(
    "value,class_name,shape",
    [(np.zeros((2, 3)), "double", (2, 3)), ("abcd", "char", (1, 4)), ([1, "a"], "cell", (1, 2)),
     (np.zeros(4, np.uint16), "uint16", (1, 4)), (np.zeros((2, 3), np.complex64), "single", (2, 3))],
)
def test_host_class_and_shape(value, class_name, shape):
    h = pixo.host_array(value)
    assert (h.class_name, h.shape, h.on_gpu) == (class_name, shape, False)
    assert h.is_complex == np.iscomplexobj(value)


@pytest.mark.parametrize(
    "value,error",
    [(np.zeros(3, np.float16), TypeError), (np.array(["ab", "c"]), TypeError), (object(), TypeError),
     ([1, object()], TypeError), (np.zeros(2, "datetime64[s]"), TypeError)],
)
def test_values_without_a_host_class_are_refused(value, error):
    with pytest.raises(error):
        pixo.host_array(value)


def test_device_residency():
    a = sample((5, 3), "float32")
    g = pixo.gpu(a)
    assert isinstance(g, pixo.DeviceArray) and isinstance(g, pixo.Array)
    assert (g.on_gpu, g.shape, g.dtype, g.class_name, g.ndim, g.size) == (True, (5, 3), np.float32, "single", 2, 15)
    assert pixo.gpu(g) is g
    assert "DeviceArray(5x3 single)" == repr(g)
    a[:] = 0  # the device copy is independent of the NumPy array
    assert np.asarray(g).any()
    assert np.asarray(g, dtype=np.float64).dtype == np.float64
    back = pixo.host_array(g)  # a host copy of device data
    assert not back.on_gpu and np.array_equal(pixo.to_numpy(back), np.asarray(g))


def test_results_outlive_their_handles():
    a = sample((40, 30), "float64")
    r = pixo.to_numpy(pixo.host_array(a))
    gc.collect()
    junk = [pixo.host_array(np.full((40, 30), 9.0)) for _ in range(4)]
    assert np.array_equal(r, a)
    del junk


def test_sparse_flag():
    h = pixo.host_array(np.eye(3), sparse=True)
    assert h.is_sparse and "sparse" in repr(h)
    assert np.array_equal(pixo.to_numpy(h), np.eye(3))


def test_to_numpy_of_any_result():
    g = pixo.gpu(np.arange(4.0))
    out = pixo.to_numpy([g, (g, "s"), None, np.ones(2)])
    assert same(out[0], np.arange(4.0).reshape(1, 4))
    assert isinstance(out[1], tuple) and out[1][1] == "s" and out[2] is None


def test_conversions_release_what_they_create(no_leaks):
    def work():
        pixo.to_numpy(pixo.host_array([np.ones((3, 3)), "abc", [1, 2]]))
        np.asarray(pixo.gpu(sample((8, 8), "complex64")))
        pixo.to_numpy(pixo.gpu(np.zeros((0, 4))))

    no_leaks(work)


@pytest.mark.parametrize(
    "nout,expected",
    [(0, "value"), (1, "value"), (2, ("value", "second")), (3, ("value", "second", None))],
)
def test_number_of_outputs(probe, nout, expected):
    out = probe("two-outputs", np.array([[1.0, 2.0]]), nout=nout)
    as_text = lambda x: "value" if isinstance(x, np.ndarray) and np.array_equal(x, [[1.0, 2.0]]) else x
    assert (tuple(map(as_text, out)) if isinstance(out, tuple) else as_text(out)) == expected


def test_negative_nout_is_refused():
    with pytest.raises(ValueError):
        pixo.call("probe", "echo", 1.0, nout=-1)


def test_module_results_keep_residency(probe):
    assert isinstance(probe("gpu-create", [2, 3]), pixo.DeviceArray)
    g, h = probe("gpu-from", np.arange(6.0).reshape(2, 3), nout=2)
    assert isinstance(g, pixo.DeviceArray) and isinstance(h, np.ndarray)
    assert np.array_equal(np.asarray(g), h)
    cell = probe("cell", pixo.gpu(np.ones((2, 2))))
    assert isinstance(cell, list) and cell[0] == "first" and isinstance(cell[1], pixo.DeviceArray)
    assert np.array_equal(np.asarray(cell[1]), np.ones((2, 2)))


def test_gathered_results_are_numpy_values(probe):
    # Cells of anything but real arrays of one class come back element by
    # element; every device array is copied to NumPy.
    cell = pixo._pixo.call_gathered("probe", ("cell", pixo.gpu(np.ones((2, 2)))))
    assert isinstance(cell, list) and cell[0] == "first" and isinstance(cell[1], np.ndarray)
    assert np.array_equal(cell[1], np.ones((2, 2)))
    g, h = pixo._pixo.call_gathered("probe", ("gpu-from", np.arange(6.0).reshape(2, 3)), 2)
    assert isinstance(g, np.ndarray) and np.array_equal(g, h)
