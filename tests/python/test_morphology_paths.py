"""Erosion and dilation from Python read the image itself (the module's
"unpadded" layout, outside the image the operation's identity): the same
bits as the padded contract of the module (the image padded by the padding
module, then eroded or dilated) and as a plain NumPy reference, for every
footprint shape, layout, class and size."""

import numpy as np
import pytest

import pixo

from conftest import need, random_array

rng = np.random.default_rng(41)


def _full(shape):
    return np.ones(shape, bool)


def _holed(shape, seed):
    fp = np.random.default_rng(seed).random(shape) < 0.6
    fp.flat[0] = True
    return fp


def _framed():
    fp = np.zeros((5, 6), bool)
    fp[1:4, 0:4] = True  # a full box with empty rows and columns around it
    return fp


# Footprints whose set entries fill their box read the image through the
# bordered primitive; the others through a padded copy of the result's reach.
FOOTPRINTS = {
    "1x1": _full((1, 1)),
    "3x3": _full((3, 3)),
    "2x2": _full((2, 2)),
    "4x6": _full((4, 6)),
    "1x5": _full((1, 5)),
    "5x1": _full((5, 1)),
    "9x9": _full((9, 9)),
    "framed box": _framed(),
    "cross": np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], bool),
    "centre off": np.array([[0, 0, 0], [0, 0, 1], [0, 0, 0]], bool),
    "empty rows": np.array([[0, 0, 0, 0], [1, 0, 1, 1], [0, 0, 0, 0], [0, 1, 1, 0]], bool),
    "random 6x5": _holed((6, 5), 1),
    "random 7x8": _holed((7, 8), 2),
    "none set": np.zeros((3, 3), bool),
    "uint8 0/7": _holed((4, 4), 3).astype(np.uint8) * 7,
}

SHAPES = [(31, 17), (1, 9), (9, 1), (3, 2), (64, 64), (12, 10, 3)]

LAYOUTS = {
    "C": np.ascontiguousarray,
    "Fortran": np.asfortranarray,
    "strided": lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    "reversed": lambda a: np.ascontiguousarray(a[::-1, ::-1])[::-1, ::-1],
    "read-only": lambda a: _read_only(a),
    "device": lambda a: pixo.gpu(a),
}


def _read_only(a):
    a = np.ascontiguousarray(a).copy()
    a.flags.writeable = False
    return a


def identity_of(operation, dtype):
    if operation == "dilate":
        return 0
    return 1 if dtype == np.bool_ else 255


def reference(a, fp, operation):
    """The minimum or maximum over the footprint's nonzero entries, centred on
    entry (rows // 2, columns // 2), outside the image the identity."""
    ms, ns = fp.shape
    ar, ac = ms // 2, ns // 2
    ident = identity_of(operation, a.dtype)
    pad = [(ar, ms - 1 - ar), (ac, ns - 1 - ac)] + [(0, 0)] * (a.ndim - 2)
    p = np.pad(a, pad, constant_values=ident)
    out = np.full(a.shape, ident, a.dtype)
    pick = np.minimum if operation == "erode" else np.maximum
    m, n = a.shape[:2]
    for i, j in np.argwhere(fp != 0):
        out = pick(out, p[i:i + m, j:j + n])
    return out


def padded_contract(a, fp, operation):
    """The module's padded contract: the image padded with the identity by
    the padding module, then eroded or dilated."""
    ms, ns = fp.shape
    ar, ac = ms // 2, ns // 2
    amounts = np.array([[ar, ac], [ms - 1 - ar, ns - 1 - ac]], np.float64)
    fill = np.uint8(identity_of(operation, a.dtype))
    padded = pixo.call("bytefillvek", pixo.gpu(np.asfortranarray(a)), amounts, fill, "both")
    mask = pixo.gpu(np.asfortranarray(fp))
    out = pixo.call("shapeopvekgpu", padded, mask, [float(ar), float(ac)], [0.0, 0.0],
                    [float(a.shape[0]), float(a.shape[1])], operation)
    return np.asarray(out)


@pytest.mark.parametrize("operation", ["erode", "dilate"])
@pytest.mark.parametrize("footprint", FOOTPRINTS)
def test_every_footprint_size_and_class_equals_the_padded_contract(operation, footprint):
    need("shapeopvekgpu")
    need("bytefillvek")
    fp = FOOTPRINTS[footprint]
    fn = getattr(pixo, operation)
    for shape in SHAPES:
        for dtype in ("uint8", "bool"):
            a = random_array(rng, shape, dtype)
            want = reference(a, fp, operation)
            assert np.array_equal(padded_contract(a, fp, operation), want)
            got = fn(a, fp)
            assert got.dtype == a.dtype and got.shape == a.shape
            assert np.array_equal(got, want), (shape, dtype)


@pytest.mark.parametrize("operation", ["erode", "dilate"])
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("footprint", ["3x3", "2x2", "framed box", "cross", "random 7x8"])
def test_every_layout_gives_the_same_bits(operation, layout, footprint, no_leaks):
    need("shapeopvekgpu")
    fp = FOOTPRINTS[footprint]
    fn = getattr(pixo, operation)

    def work():
        for shape in ((37, 53), (1, 20), (20, 1), (15, 11, 3)):
            for dtype in ("uint8", "bool"):
                a = random_array(rng, shape, dtype)
                got = np.asarray(fn(LAYOUTS[layout](a), fp))
                assert np.array_equal(got, reference(a, fp, operation)), (shape, dtype)

    no_leaks(work)


def test_one_dimensional_images_and_footprints():
    need("shapeopvekgpu")
    a = random_array(rng, (40,), "uint8")
    for fp in ([1, 1, 1], [1, 0, 1, 1], np.ones(4, bool)):
        f2 = np.asarray(fp).reshape(1, -1)
        assert np.array_equal(pixo.erode(a, fp), reference(a.reshape(1, -1), f2, "erode").reshape(-1))
        assert np.array_equal(pixo.dilate(a, fp), reference(a.reshape(1, -1), f2, "dilate").reshape(-1))
