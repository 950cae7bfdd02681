"""The short roads of a small call: convenience functions taking a plain
C-order NumPy image without building the argument's record, calls handing
their outputs over as NumPy arrays (take=True), arguments lent by position
(lend=bits) and option words passed as the host's shared texts. Each gives
the bits, the layout and the errors of the general road."""

import numpy as np
import pytest

import pixo
from pixo import _pixo

from conftest import need, random_array

rng = np.random.default_rng(23)
IMAGE_DTYPES = [str(d) for d in _pixo.IMAGE_DTYPES]
H = np.array([[1.0, 2.0, -1.0], [0.5, 0.25, 0.0], [-2.0, 1.0, 3.0]]) / 7


def layouts(a):
    """The same image in the layouts a user passes: name -> array."""
    big = np.zeros((a.shape[0] * 2, a.shape[1] * 3) + a.shape[2:], a.dtype)
    strided = big[::2, ::3]
    strided[...] = a
    readonly = np.array(a, order="C")
    readonly.flags.writeable = False
    return {
        "C": np.array(a, order="C"),
        "F": np.array(a, order="F"),
        "strided": strided,
        "read-only": readonly,
    }


# name -> (function of the image, the element types it takes, image shapes)
FUNCTIONS = {
    "filter3x3 replicate": (lambda x: pixo.filter3x3(x, H), IMAGE_DTYPES, [(19, 23), (1, 9), (9, 1)]),
    "filter3x3 constant int fill": (lambda x: pixo.filter3x3(x, H, "constant", 3), IMAGE_DTYPES, [(19, 23)]),
    "filter3x3 constant float fill": (lambda x: pixo.filter3x3(x, H.tolist(), "constant", 2.5), IMAGE_DTYPES,
                                      [(19, 23)]),
    "filter3x3 constant 1x1 fill": (lambda x: pixo.filter3x3(x, H, "constant", np.array([[7]])), IMAGE_DTYPES,
                                    [(19, 23)]),
    "filter3x3 symmetric Fortran h": (lambda x: pixo.filter3x3(x, np.asfortranarray(H), "symmetric"),
                                      ["float32", "uint8"], [(19, 23)]),
    "erode 3x3": (lambda x: pixo.erode(x, np.ones((3, 3), np.uint8)), ["uint8", "bool"], [(19, 23), (1, 9)]),
    "dilate cross": (lambda x: pixo.dilate(x, [[0, 1, 0], [1, 1, 1], [0, 1, 0]]), ["uint8", "bool"], [(19, 23)]),
    "erode 2x5": (lambda x: pixo.erode(x, np.ones((2, 5), bool)), ["uint8"], [(19, 23)]),
    "histogram 256": (lambda x: pixo.histogram(x, 256), ["uint8", "int16", "float32", "float64"], [(19, 23)]),
    "histogram 7 with centres": (lambda x: np.concatenate(pixo.histogram(x, 7, centers=True)),
                                 ["uint8", "float64"], [(19, 23)]),
    "rgb2ycbcr": (pixo.rgb2ycbcr, ["uint8"], [(11, 13, 3), (1, 13, 3)]),
    "ycbcr2rgb": (pixo.ycbcr2rgb, ["uint8"], [(11, 13, 3)]),
}
NEEDS = {"filter3x3": "lintapgpuvek", "erode": "shapeopvekgpu", "dilate": "shapeopvekgpu",
         "histogram": "binnixgpuvek", "rgb2ycbcr": "lumafwdgpuvek", "ycbcr2rgb": "lumainvgpuvek"}


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_every_layout_gives_the_device_resident_bits(name, no_leaks):
    need(NEEDS[name.split()[0]])
    fn, dtypes, shapes = FUNCTIONS[name]
    for dtype in dtypes:
        for shape in shapes:
            a = random_array(rng, shape, dtype, limit=200)
            if name.startswith("histogram") and a.dtype.kind == "f":
                a = np.abs(a) / 4
            want = np.asarray(fn(pixo.gpu(a))).reshape(np.asarray(fn(a)).shape)
            for layout, v in layouts(a).items():
                before = np.array(v, copy=True)
                got = fn(v)
                assert isinstance(got, np.ndarray), (name, dtype, layout)
                assert got.dtype == want.dtype and got.shape == want.shape, (name, dtype, shape, layout)
                assert np.array_equal(got, want), (name, dtype, shape, layout)
                assert np.array_equal(np.asarray(v), before), (name, dtype, layout)
                # A result is the caller's own: writable, sharing no memory
                # with the image.
                assert got.flags.writeable and not np.shares_memory(got, np.asarray(v))
                if got.ndim >= 2 and not name.startswith("histogram"):
                    expected_order = "F" if layout == "F" else "C"
                    assert got.flags[expected_order + "_CONTIGUOUS"], (name, layout)
    a = random_array(rng, shapes[0], dtypes[0], limit=200)
    no_leaks(lambda: fn(a))


# name -> a call with a bad argument; the same exception is expected whether
# the image is C-order (the short road's candidate) or Fortran-order.
REFUSED = {
    "filter3x3 h of 2x2": (lambda x: pixo.filter3x3(x, np.ones((2, 2))), "float32"),
    "filter3x3 h of text": (lambda x: pixo.filter3x3(x, "abc"), "float32"),
    "filter3x3 border": (lambda x: pixo.filter3x3(x, H, "wrap"), "uint8"),
    "filter3x3 border not text": (lambda x: pixo.filter3x3(x, H, 3), "uint8"),
    "filter3x3 fill of two": (lambda x: pixo.filter3x3(x, H, "constant", [1, 2]), "uint8"),
    "filter3x3 complex": (lambda x: pixo.filter3x3(x.astype(np.complex64), H), "float32"),
    "filter3x3 3-D": (lambda x: pixo.filter3x3(np.stack([x, x], axis=2), H), "float32"),
    "erode int16": (lambda x: pixo.erode(x.astype(np.int16), np.ones((3, 3), bool)), "uint8"),
    "erode empty footprint": (lambda x: pixo.erode(x, np.ones((0, 3), bool)), "uint8"),
    "erode 3-D footprint": (lambda x: pixo.erode(x, np.ones((3, 3, 1), bool)), "uint8"),
    "histogram bins 0": (lambda x: pixo.histogram(x, 0), "uint8"),
    "histogram bins 2.5": (lambda x: pixo.histogram(x, 2.5), "uint8"),
    "histogram bool": (lambda x: pixo.histogram(x != 0, 4), "uint8"),
    "rgb2ycbcr four channels": (lambda x: pixo.rgb2ycbcr(np.stack([x] * 4, axis=2)), "uint8"),
    "rgb2ycbcr float": (lambda x: pixo.rgb2ycbcr(np.stack([x] * 3, axis=2).astype(np.float32)), "uint8"),
}


def outcome(fn, x):
    try:
        fn(x)
    except Exception as e:  # noqa: BLE001 - the exception itself is compared
        return type(e), str(e)
    return None


@pytest.mark.parametrize("name", list(REFUSED))
def test_bad_arguments_are_refused_alike_in_every_order(name):
    need(NEEDS[name.split()[0]])
    fn, dtype = REFUSED[name]
    a = random_array(rng, (9, 8), dtype, limit=100)
    got = {order: outcome(fn, np.array(a, order=order)) for order in ("C", "F")}
    assert got["C"] is not None, name
    assert got["C"] == got["F"], name


def test_a_call_hands_its_outputs_over_as_numpy(no_leaks):
    need("binnixgpuvek")
    a = random_array(rng, (31, 17), "uint8")
    want = [o.to_numpy("F") for o in _pixo.call("binnixgpuvek", (pixo.gpu(a), 9.0), 2)]
    got = _pixo.call("binnixgpuvek", (pixo.gpu(a), 9.0), 2, True)
    for g, w in zip(got, want):
        assert type(g) is np.ndarray and g.flags.f_contiguous and g.flags.writeable
        assert g.dtype == w.dtype and np.array_equal(g, w)
    # Writing into one result changes nothing a later call sees.
    got[0][...] = -1
    again = _pixo.call("binnixgpuvek", (pixo.gpu(a), 9.0), 1, True)
    assert np.array_equal(again, want[0])
    no_leaks(lambda: _pixo.call("binnixgpuvek", (pixo.gpu(a), 9.0), 2, True))


def test_taken_outputs_sharing_a_block_come_as_copies(no_leaks):
    """The pixel lists of all labels share one device block (a cell of GPU
    arrays): taken, each comes as a NumPy copy of its own."""
    need("blobstatgpuvek")
    lab = np.array([[1, 0, 2, 2], [1, 3, 3, 2]], np.float64)
    want = [e.to_numpy("F") for e in pixo.call("blobstatgpuvek", pixo.gpu(lab), 3.0, nout=2)[0]]
    got = _pixo.call("blobstatgpuvek", (pixo.gpu(lab), 3.0), 2, True)[0]
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert type(g) is np.ndarray and np.array_equal(g, w)
        g[...] = 7
    assert [bool((g == 7).all()) for g in got] == [True] * 3
    no_leaks(lambda: _pixo.call("blobstatgpuvek", (pixo.gpu(lab), 3.0), 2, True))


# name -> the argument as given; lending it by position must equal _pixo.lend of it
LENT = {
    "Fortran image": lambda a: np.asfortranarray(a),
    "C image (copied)": lambda a: np.ascontiguousarray(a),
    "strided view (copied)": lambda a: np.asfortranarray(np.repeat(a, 2, axis=1))[:, ::2],
    "read-only Fortran image": lambda a: _readonly(a),
    "device array": lambda a: pixo.gpu(a),
    "nested list (copied)": lambda a: a.tolist(),
}


def _readonly(a):
    v = np.asfortranarray(a)
    v.flags.writeable = False
    return v


@pytest.mark.parametrize("name", list(LENT))
@pytest.mark.parametrize("dtype", ["uint8", "float32", "float64", "int16"])
def test_an_argument_lent_by_position_gives_the_lent_input_bits(name, dtype, no_leaks):
    need("lintapgpuvek")
    a = random_array(rng, (21, 14), dtype, limit=100)
    arg = LENT[name](a)
    fill = np.dtype(dtype).type(1)

    def result(run):
        try:
            return run().to_numpy("F")
        except pixo.PixoError as e:  # a nested list is a cell: refused alike
            return e.identifier, str(e)

    want = result(lambda: _pixo.call("lintapgpuvek", (_pixo.lend(arg), _pixo.lend(np.asfortranarray(H)), "constant",
                                                      fill), 1))
    got = result(lambda: _pixo.call("lintapgpuvek", (arg, np.asfortranarray(H), "constant", fill), 1, False, 3))
    if isinstance(want, tuple):
        assert got == want
        return
    assert np.array_equal(got, want)
    no_leaks(lambda: _pixo.call("lintapgpuvek", (arg, H, "constant", fill), 1, True, 3))


def test_option_words_are_shared_and_leave_nothing(no_leaks):
    need("lintapgpuvek")
    a = random_array(rng, (12, 10), "float32")
    g, h = pixo.gpu(a), pixo.gpu(H)
    want = pixo.call("lintapgpuvek", g, h, "replicate", np.float32(0)).to_numpy("F")
    # A word seen for the first time, a long text and a non-ASCII one: the
    # module reads each as a text built for the call would be.
    for mode in ("symmetric", "constant", "replicate" + " " * 80, "réplique"):
        outcome_ = outcome(lambda m: pixo.call("lintapgpuvek", g, h, m, np.float32(0)), mode)
        assert outcome_ is None or outcome_[0] is pixo.PixoError, mode
    no_leaks(lambda: outcome(lambda m: pixo.call("lintapgpuvek", g, h, m, np.float32(0)), "a word no call used before"))
    assert np.array_equal(pixo.call("lintapgpuvek", g, h, "replicate", np.float32(0)).to_numpy("F"), want)
