"""NumPy memory used in place: an image already in the order a module reads
is lent to the call instead of copied, and a result only the call holds
becomes the NumPy array's memory. Every such path gives the bits of the
copying one (the device-resident call, whose inputs and outputs are copies),
leaves the caller's arrays as they were, and keeps nothing after the call."""

import threading
import time

import numpy as np
import pytest

import pixo
from pixo import _pixo

from conftest import need, random_array

rng = np.random.default_rng(41)
IMAGE_DTYPES = [str(d) for d in _pixo.IMAGE_DTYPES]
WINDOW = [3.0, 3.0]


def on_cpu_device():
    """The CPU device lends and hands over memory; a GPU copies both ways
    (its worker-thread control, a CPU device's own, raises there)."""
    try:
        pixo.set_worker_threads(pixo.worker_threads())
        return True
    except Exception:
        return False


cpu_device_only = pytest.mark.skipif(not on_cpu_device(), reason="a GPU copies instead of lending")


def copied_call(module, image, *args):
    """The module's result on a device-resident copy of `image`, in Fortran order."""
    return pixo.call(module, pixo.gpu(image), *args).to_numpy("F")


def settled():
    import gc

    gc.collect()
    return pixo.accounting()


# ---- lent inputs, straight through the host ---------------------------------

@pytest.mark.parametrize("dtype", IMAGE_DTYPES)
def test_a_lent_fortran_image_gives_the_copied_result(dtype):
    need("rankwingpuvek")
    a = np.asfortranarray(random_array(rng, (70, 45), dtype, limit=1000))
    before = a.copy(order="A")
    lent = _pixo.lend(a)
    assert isinstance(lent, _pixo.LentInput)
    got = pixo.call("rankwingpuvek", lent, WINDOW).to_numpy("F")
    assert np.array_equal(got, copied_call("rankwingpuvek", a, WINDOW))
    assert np.array_equal(a, before)


@pytest.mark.parametrize("dtype", ["complex128", "complex64", "float64", "uint8"])
def test_lent_complex_and_real_images_through_the_radon_transform(dtype):
    need("raysumgpuvek")
    a = np.asfortranarray(random_array(rng, (33, 29), dtype, limit=100))
    theta = np.arange(0.0, 180.0, 15.0)
    got = pixo.call("raysumgpuvek", _pixo.lend(a), theta, nout=2)
    want = pixo.call("raysumgpuvek", pixo.gpu(a), theta, nout=2)
    for g, w in zip(got, want):
        assert np.array_equal(g.to_numpy("F"), w.to_numpy("F"))


# name -> (array, whether lend takes it as it is)
def shapes_and_layouts():
    base = random_array(rng, (40, 36, 3), "int16")
    return {
        "Fortran 2-D": (np.asfortranarray(base[:, :, 0]), True),
        "C 2-D": (np.ascontiguousarray(base[:, :, 0]), False),
        "row": (np.ascontiguousarray(base[:1, :, 0]), True),
        "column": (np.ascontiguousarray(base[:, :1, 0]), True),
        "vector": (np.ascontiguousarray(base[0, :, 0]), True),
        "strided": (base[::2, 1::3, 0], False),
        "Fortran view of columns": (np.asfortranarray(base[:, :, 0])[:, 4:], True),
        "Fortran 3-D pages": (np.asfortranarray(base), True),
        "C 3-D": (np.ascontiguousarray(base), False),
        "read-only Fortran": (np.asfortranarray(base[:, :, 1]), True),
        "big-endian Fortran": (np.asfortranarray(base[:, :, 0]).astype(">i2"), False),
        "empty": (np.zeros((0, 5), np.int16, order="F"), False),
    }


@pytest.mark.parametrize("name", list(shapes_and_layouts()))
def test_every_layout_reaches_the_module_unchanged(name):
    need("probe")
    a, lendable = shapes_and_layouts()[name]
    if name.startswith("read-only"):
        a.flags.writeable = False
    before = a.copy(order="A")
    lent = _pixo.lend(a)
    assert isinstance(lent, _pixo.LentInput) == lendable
    # "echo" returns a copy of its input made inside the module.
    got = pixo.call("probe", "echo", lent)
    want = pixo.call("probe", "echo", pixo.gpu(a))
    assert np.array_equal(np.asarray(got), np.asarray(want))
    assert np.array_equal(a, before)


def test_an_output_over_lent_memory_is_returned_as_a_copy():
    """A module that wraps its input again ("gpu-from") or returns it as it
    is ("alias-input") gets the result as a copy: nothing the caller holds
    after the call refers to the lent memory."""
    need("probe")
    a = np.asfortranarray(random_array(rng, (30, 20), "float64"))
    for mode in ("gpu-from", "alias-input"):
        out = pixo.call("probe", mode, _pixo.lend(a))
        back = out.to_numpy("F")
        assert np.array_equal(back, a)
        taken = out._take_numpy()
        assert not np.shares_memory(taken, a)
        taken[0, 0] = -1.0
        assert a[0, 0] != -1.0


def test_lent_calls_leave_nothing_behind(no_leaks):
    need("rankwingpuvek")
    a = np.asfortranarray(random_array(rng, (64, 48), "uint8"))
    no_leaks(lambda: pixo.call("rankwingpuvek", _pixo.lend(a), WINDOW))
    no_leaks(lambda: pixo.median(np.ascontiguousarray(a)))


def test_a_failing_call_with_a_lent_input_leaves_nothing_registered():
    need("rankwingpuvek")
    a = np.asfortranarray(random_array(rng, (64, 48), "float32"))
    pixo.median(a)
    base = settled()
    with pytest.raises(pixo.PixoError):
        pixo.call("rankwingpuvek", _pixo.lend(a), [4.0, 4.0])  # even windows are refused
    assert settled() == base
    # Registered again by the next call: the first registration is gone.
    assert np.array_equal(pixo.median(a), copied_call("rankwingpuvek", a, WINDOW))
    assert settled() == base


def wait_until(condition, what):
    deadline = time.monotonic() + 60
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.002)


@cpu_device_only
def test_the_lent_image_is_the_call_s_device_memory_while_it_runs():
    """While a call runs with a lent image, the device counts one more
    allocation (the registration) and no more bytes (no copy); a call on
    another thread lending the same image meanwhile is refused the range and
    copies instead, with the same result; afterwards nothing is left."""
    need("probe")
    need("rankwingpuvek")
    a = np.asfortranarray(random_array(rng, (256, 200), "float64"))
    want = copied_call("rankwingpuvek", a, WINDOW)
    base = settled()
    failure = []

    def long_call():
        try:
            pixo.call("probe", "wait-for-interrupt", _pixo.lend(a))
        except pixo.PixoError as e:
            failure.append(e.identifier)

    t = threading.Thread(target=long_call)
    t.start()
    try:
        # Running once its output exists (beside the lent image; the mode text
        # is the host's shared one, not counted).
        wait_until(lambda: pixo.accounting()["arrays"] >= base["arrays"] + 2, "the call never started")
        during = pixo.accounting()
        assert during["device_allocations"] == base["device_allocations"] + 1
        assert during["device_bytes"] == base["device_bytes"]
        assert np.array_equal(pixo.median(a), want)
        assert np.array_equal(pixo.call("rankwingpuvek", _pixo.lend(a), WINDOW).to_numpy("F"), want)
    finally:
        pixo.request_interrupt()
        t.join()
    assert failure == ["pixo:frame:interrupted"]
    assert settled() == base
    assert np.array_equal(pixo.median(a), want)


def test_threads_lending_one_image_at_once():
    """Calls on several threads lend one image (or copy it when another call
    holds the range): each gets what it gets alone, and nothing stays."""
    need("rankwingpuvek")
    a = np.asfortranarray(random_array(rng, (300, 260), "uint16"))
    c = np.ascontiguousarray(a)
    want = pixo.median(pixo.gpu(a)).to_numpy("F")
    pixo.median(a)
    base = settled()
    wrong = []

    def loop():
        for _ in range(30):
            if not (np.array_equal(pixo.median(a), want) and np.array_equal(pixo.median(c), want)):
                wrong.append(1)

    threads = [threading.Thread(target=loop) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not wrong
    assert settled() == base


# ---- results handed to NumPy --------------------------------------------------

def test_a_handed_over_result_outlives_the_call_and_later_calls():
    need("rankwingpuvek")
    a = random_array(rng, (90, 70), "uint8")
    base = settled()
    first = pixo.median(a)  # C order in: the transposed path, its result handed over
    assert first.flags.c_contiguous and first.flags.writeable
    kept = first.copy()
    first[3, 4] ^= 0xFF
    kept[3, 4] ^= 0xFF
    for _ in range(3):
        other = pixo.median(random_array(rng, (90, 70), "uint8"))
        pixo.median(np.asfortranarray(other))
    assert np.array_equal(first, kept)
    # Passed back in (its memory is device memory pixo handed over): same bits
    # as a NumPy copy of it.
    assert np.array_equal(pixo.median(first), pixo.median(first.copy()))
    assert np.array_equal(pixo.median(first.T), pixo.median(first.T.copy(order="F")))
    del first, other
    assert settled() == base


@cpu_device_only
def test_a_device_array_keeps_its_data():
    """Results the user keeps on the device stay there; taking one over for
    NumPy leaves the DeviceArray empty, never sharing the memory."""
    need("rankwingpuvek")
    a = random_array(rng, (40, 30), "float32")
    g = pixo.median(pixo.gpu(a))
    assert isinstance(g, pixo.DeviceArray)
    kept = g.to_numpy("F")
    held = g  # a second Python reference to the same DeviceArray
    taken = g._take_numpy()
    assert np.array_equal(taken, kept)
    assert held.shape == (0, 0)


def test_results_sharing_one_block_are_copied():
    """The pixel lists of all labels share one device block: taking one over
    would hand NumPy memory the others still use, so each comes as a copy."""
    need("blobstatgpuvek")
    lab = np.array([[1, 0, 2, 2], [1, 3, 3, 2]], np.float64)
    indices, _ = pixo.call("blobstatgpuvek", pixo.gpu(lab), 3.0, nout=2)
    want = [e.to_numpy("F") for e in indices]
    taken = [e._take_numpy() for e in indices]
    for t, w in zip(taken, want):
        assert np.array_equal(t, w)
        t[...] = -1
    assert [np.array_equal(e.to_numpy("F"), w) for e, w in zip(indices, want)] == [True] * 3


FUNCTIONS = {
    "median": (lambda x: pixo.median(x, 3), IMAGE_DTYPES, (2,)),
    "filter3x3": (lambda x: pixo.filter3x3(x, np.full((3, 3), 1 / 9)), IMAGE_DTYPES, (2,)),
    "histogram": (lambda x: pixo.histogram(x, 16), ["uint8", "int16", "float32", "float64"], (2,)),
    "erode": (lambda x: pixo.erode(x, np.ones((3, 3), bool)), ["uint8", "bool"], (2, 3)),
    "rotate": (lambda x: pixo.rotate(x, 30.0), ["uint8", "float32"], (2, 3)),
    "resize": (lambda x: pixo.resize(x, 0.75), ["float32", "float64"], (2, 3)),
    "regional_maxima": (lambda x: pixo.regional_maxima(x), ["uint8", "float64"], (2,)),
    "label": (lambda x: pixo.label(x)[0], ["bool"], (2,)),
    "radon_gpu": (lambda x: pixo.radon_gpu(x, np.arange(0.0, 180.0, 30.0))[0], ["float64", "uint8"], (2,)),
}


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_functions_give_the_copied_bits_in_every_order(name):
    fn, dtypes, ndims = FUNCTIONS[name]
    for dtype in dtypes:
        for nd in ndims:
            shape = (37, 29) if nd == 2 else (37, 29, 2)
            a = random_array(rng, shape, dtype, limit=100)
            plain = np.asarray(fn(pixo.gpu(a))) if nd == 2 else None
            results = {}
            for order in ("C", "F"):
                v = np.array(a, order=order)
                before = v.copy(order="A")
                results[order] = fn(v)
                assert np.array_equal(v, before), (name, dtype, order)
            assert np.array_equal(results["C"], results["F"]), (name, dtype, nd)
            if plain is not None and results["C"].shape == a.shape:
                assert np.array_equal(results["C"], plain), (name, dtype)
