"""Every module, called with arbitrary arguments, returns or raises PixoError:
it never crashes the process and never leaves anything behind."""

import gc
import warnings

import numpy as np
import pytest

import pixo


def candidates():
    return [
        None, 0.0, 1.0, -1.0, 3.0, 4.0, 8.0, float("nan"), float("inf"), 1e300, 2.0**40,
        "replicate", "constant", "", "both", "pre", "post", "euc", "mah", "seu", "min", "euclidean",
        np.zeros((0, 0)), np.zeros((3, 0)), np.ones((3, 3)), np.ones((1, 9)), np.arange(512.0),
        np.ones((4, 5), np.uint8), np.ones((4, 5), bool), np.ones((2, 3, 2)), np.ones((2, 2), np.complex128),
        np.ones((5, 5), np.float32), np.ones((3, 3), np.int64), np.array([[1.0, 2.0]]), [np.ones(2), "x"],
        pixo.gpu(np.ones((4, 5))), pixo.gpu(np.ones((4, 5), np.uint8)), pixo.gpu(np.ones((3, 3))),
        pixo.gpu(np.zeros((0, 3))), pixo.gpu(np.ones((1, 1), bool)), pixo.gpu(np.arange(512.0)),
        pixo.gpu(np.ones((2, 2, 3))), pixo.gpu(np.ones((4, 5), np.complex64)), pixo.gpu(np.ones((6,), np.int8)),
        pixo.gpu(np.ones((40, 40), np.float32)), pixo.gpu(np.ones((3, 3), np.uint32)),
        pixo.gpu(np.ones((6, 4), complex)),
    ] + [v for shape in AWKWARD_SHAPES for v in (np.zeros(shape), pixo.gpu(np.zeros(shape, np.uint8)))]


# Shapes that generators easily miss: zero-size trailing dimensions, 0-d, one
# element, rows, columns, thin and four-dimensional arrays.
AWKWARD_SHAPES = [(4, 5, 0), (2, 2, 1, 0), (0, 3), (3, 0), (), (1,), (1, 1), (7,), (7, 1), (1, 300), (300, 1),
                  (2, 3, 2, 2), (3, 4, 2)]
IMAGE = object()  # marks the image's positions in a template

# Each module called the way its calling layer calls it; modules not present in
# the module directory are skipped.
TEMPLATES = {
    "lintapgpuvek": lambda: (IMAGE, pixo.gpu(np.ones((3, 3)) / 9), "replicate", np.uint8(0)),
    "nbrcodegpuvek": lambda: (IMAGE, pixo.gpu(np.ones(512))),
    "crestfindgpuvek": lambda: (IMAGE, 8.0),
    "georebuildgpuvek": lambda: (IMAGE, IMAGE, 8.0),
    "ridgethingpuvek": lambda: (IMAGE, IMAGE, IMAGE, 1.0, 1.0, False, 0.0, 0.0),
    "signflipgpuvek": lambda: (IMAGE, 0.0),
    "nearfggpuvek": lambda: (IMAGE, "euclidean"),
    "bytefillvek": lambda: (IMAGE, [1.0, 1.0], np.uint8(0), "both"),
    "zoomixvek": lambda: (IMAGE, np.full((1, 2), 0.5), np.ones((1, 2)), 2.0),
    "raysumc": lambda: (IMAGE, np.array([0.0, 45.0])),
    "pairgapvek": lambda: (IMAGE, "euc"),
}


def awkward_images():
    for shape in AWKWARD_SHAPES:
        for dtype in (np.float64, np.float32, np.uint8, np.bool_, np.int32, np.complex128):
            a = (np.arange(int(np.prod(shape))) % 3 == 1).astype(dtype).reshape(shape)
            yield a
            yield pixo.gpu(a)


@pytest.mark.parametrize("name", sorted(TEMPLATES))
def test_awkward_shapes_classes_and_residencies(name):
    if name not in pixo.modules():
        pytest.skip(f"{name} is not built")
    gc.collect()
    before = pixo.accounting()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for image in awkward_images():
            args = [image if a is IMAGE else a for a in TEMPLATES[name]()]
            try:
                pixo.call(name, *args)
            except pixo.PixoError:
                pass
    del image, args
    gc.collect()
    assert pixo.accounting() == before


# The reported faults, as they were found: a result or the named error. An
# image with a zero-size trailing dimension is empty like one without rows: the
# filter refuses it as it refuses every empty image (the launch has no blocks).
REPRODUCERS = [
    ("lintapgpuvek", lambda: (pixo.gpu(np.zeros((4, 5, 0), np.uint8)), pixo.gpu(np.ones((3, 3)) / 9), "replicate",
                              np.uint8(0)), "pixo:gpugeneric:cudaError"),
    ("lintapgpuvek", lambda: (pixo.gpu(np.zeros((2, 2, 1, 0), np.uint8)), pixo.gpu(np.ones((3, 3)) / 9),
                              "replicate", np.uint8(0)), "pixo:gpugeneric:cudaError"),
    ("raysumc", lambda: (pixo.gpu(np.ones((6, 4), complex)), np.array([0.0, 45.0])),
     "pixo:raysumc:inputsIAndThetaMustBeDouble"),
    ("zoomixvek", lambda: (pixo.gpu(np.ones((6, 4), complex)), np.full((1, 2), 0.5), np.ones((1, 2)), 2.0),
     "pixo:resizeDim:invalidImage"),
    ("pairgapvek", lambda: (pixo.gpu(np.array([[0.0, 1.0], [0.0, 1.0]])), "euc"), "quanto:pairgapvek:BadInputType"),
    ("lintapgpuvek", lambda: (pixo.gpu(np.ones((4, 5), complex)), pixo.gpu(np.ones((3, 3)) / 9), "replicate", 0.0),
     "pixo:validate:gpuExpectedReal"),
    ("crestfindgpuvek", lambda: (pixo.gpu(np.ones((4, 5), complex)), 8.0), "pixo:validate:gpuExpectedReal"),
    ("signflipgpuvek", lambda: (pixo.gpu(np.ones((4, 5), complex)), 0.0), "pixo:validate:gpuExpectedReal"),
    ("georebuildgpuvek", lambda: (pixo.gpu(np.ones((4, 5), complex)), pixo.gpu(np.ones((4, 5))), 8.0),
     "pixo:validate:gpuExpectedReal"),
    ("ridgethingpuvek", lambda: (pixo.gpu(np.ones((4, 5))), pixo.gpu(np.ones((4, 5), complex)),
                                 pixo.gpu(np.ones((4, 5))), 1.0, 1.0, False, 0.0, 0.0),
     "pixo:validate:gpuExpectedReal"),
    # Every read of a centre-only element lies inside the page.
    ("shapeopvekgpu", lambda: (pixo.gpu(np.ones((5, 5), np.uint8)), pixo.gpu(np.pad(np.ones((1, 1), bool), 1)),
                               [1.0, 1.0], [0.0, 0.0], [4.0, 4.0], "erode"), None),
    ("georebuildgpuvek", lambda: (pixo.gpu(np.ones((5, 5))), pixo.gpu(np.ones((4, 4))), 8.0),
     "pixo:georebuildgpu:markerSizeMismatch"),
    ("georebuildgpuvek", lambda: (pixo.gpu(np.ones((3, 4))), pixo.gpu(np.ones((4, 4))), 8.0),
     "pixo:georebuildgpu:markerSizeMismatch"),
    ("georebuildgpuvek", lambda: (pixo.gpu(np.ones((4, 4), np.float32)), pixo.gpu(np.ones((4, 4))), 8.0),
     "pixo:georebuildgpu:markerClassMismatch"),
    ("nbrcodegpuvek", lambda: (pixo.gpu(np.eye(5, 6)), pixo.gpu(np.arange(512.0))), "pixo:nbrcodegpu:badImage"),
    ("nbrcodegpuvek", lambda: (pixo.gpu(np.eye(5, 6, dtype=np.uint8)), pixo.gpu(np.arange(512.0))),
     "pixo:nbrcodegpu:badImage"),
    ("nbrcodegpuvek", lambda: (pixo.gpu(np.eye(5, 6, dtype=complex)), pixo.gpu(np.arange(512.0))),
     "pixo:nbrcodegpu:badImage"),
    ("swivixgpuvek", lambda: (pixo.gpu(np.ones((4, 5), np.complex64)), 10.0, "nearest", np.array([4.0, 5.0])),
     "pixo:swivixgpu:complexImage"),
    ("swivixgpuvek", lambda: (pixo.gpu(np.ones((4, 5), np.float32)), 1e308, "nearest", np.array([4.0, 5.0])), None),
    ("blobstatgpuvek", lambda: (pixo.gpu(np.ones((1, 1))), 1e8), "hxgpu:array:outOfMemory"),
]


@pytest.mark.parametrize("name,make_args,identifier", REPRODUCERS)
def test_reported_reproducers(name, make_args, identifier):
    if name not in pixo.modules():
        pytest.skip(f"{name} is not built")
    if identifier is None:
        pixo.call(name, *make_args())
    else:
        with pytest.raises(pixo.PixoError) as e:
            pixo.call(name, *make_args())
        assert e.value.identifier == identifier


# Calls whose logical output once held other bytes than 0 and 1 (an erosion by
# an element without set entries wrote 255), and calls of every other module
# with a logical output, with arguments that push values out of 0..1.
def _logical(shape=(9, 8), seed=5):
    return pixo.gpu(np.random.default_rng(seed).random(shape) < 0.5)


LOGICAL_OUTPUTS = [
    ("shapeopvekgpu", lambda: (_logical(), pixo.gpu(np.zeros((3, 3), np.uint8)), [1.0, 1.0], [0.0, 0.0],
                               [7.0, 6.0], "erode")),
    ("shapeopvekgpu", lambda: (_logical(), pixo.gpu(np.zeros((3, 3), bool)), [1.0, 1.0], [0.0, 0.0],
                               [7.0, 6.0], "dilate")),
    ("shapeopvekgpu", lambda: (_logical(), pixo.gpu(np.ones((3, 3), bool)), [1.0, 1.0], [0.0, 0.0],
                               [7.0, 6.0], "erode")),
    ("swivixgpuvek", lambda: (_logical(), 30.0, "bicubic", np.array([12.0, 12.0]))),
    ("swivixgpuvek", lambda: (_logical(), 45.0, "bilinear", np.array([12.0, 12.0]))),
    ("lintapgpuvek", lambda: (_logical(), pixo.gpu(np.full((3, 3), 300.0)), "constant", np.bool_(True))),
    ("lintapgpuvek", lambda: (_logical(), pixo.gpu(np.full((3, 3), -7.5)), "replicate", np.bool_(False))),
    ("bytefillvek", lambda: (_logical(), [2.0, 1.0], np.uint8(7), "both")),
    ("bytefillvek", lambda: (_logical(), [2.0, 1.0], 255.0, "pre")),
    ("nbrcodegpuvek", lambda: (_logical(), pixo.gpu(np.arange(512) % 3 == 0))),
    ("georebuildgpuvek", lambda: (_logical(seed=1), _logical(seed=2), 8.0)),
    ("rankwingpuvek", lambda: (_logical(), np.array([5.0, 5.0]))),
    ("crestfindgpuvek", lambda: (pixo.gpu(np.random.default_rng(3).integers(0, 4, (9, 8)).astype(np.uint8)), 8.0)),
    ("ridgethingpuvek", lambda: (pixo.gpu(np.random.default_rng(4).random((9, 8))), pixo.gpu(np.ones((9, 8))),
                                 pixo.gpu(np.zeros((9, 8))), 1.0, 1.0, False, 0.0, 0.1)),
    ("signflipgpuvek", lambda: (pixo.gpu(np.random.default_rng(6).random((9, 8)) - 0.5), 0.0)),
]


@pytest.mark.parametrize("name,make_args", LOGICAL_OUTPUTS)
def test_logical_outputs_hold_only_zero_and_one(name, make_args):
    if name not in pixo.modules():
        pytest.skip(f"{name} is not built")
    out = pixo.to_numpy(pixo.call(name, *make_args()))
    assert out.dtype == np.bool_
    assert out.view(np.uint8).max(initial=0) <= 1


def test_erosion_by_an_element_without_set_entries():
    # The identity of the minimum over nothing: true everywhere, as one byte 1.
    out = pixo.erode(np.ones((4, 4), bool), np.zeros((3, 3)))
    assert out.dtype == np.bool_ and out.view(np.uint8).tolist() == np.ones((4, 4), np.uint8).tolist()
    assert pixo.dilate(np.ones((4, 4), bool), np.zeros((3, 3))).view(np.uint8).max() == 0
    assert (pixo.erode(np.full((4, 4), 9, np.uint8), np.zeros((2, 2))) == 255).all()


@pytest.mark.parametrize("seed", range(8))
def test_arbitrary_arguments_never_crash_or_leak(seed):
    rng = np.random.default_rng(seed)
    modules = sorted(pixo.modules())  # whatever is built now, new modules included
    gc.collect()
    before = pixo.accounting()
    values = candidates()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(1000):
            name = modules[rng.integers(len(modules))]
            args = [values[rng.integers(len(values))] for _ in range(rng.integers(0, 9))]
            try:
                result = pixo.call(name, *args, nout=int(rng.integers(0, 3)))
                del result
            except pixo.PixoError:
                pass
    del values, args
    gc.collect()
    assert pixo.accounting() == before
