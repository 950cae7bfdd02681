"""Run-time behaviour of the Python layer: the GIL is released during calls,
interrupts (request_interrupt and Ctrl-C) end a running call, the device's
cache and worker threads can be controlled, and results handed to Python never
alias arrays that later calls receive."""

import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import pixo


def _requesting(action):
    """Runs `action` every few milliseconds in another thread until stopped."""
    stop = threading.Event()

    def loop():
        while not stop.wait(0.02):
            action()

    t = threading.Thread(target=loop)
    t.start()
    return stop, t


def _needs_probe():
    if "probe" not in pixo.modules():
        pytest.skip("the probe module is not built")


def test_a_requested_interrupt_ends_the_call_while_other_threads_run():
    _needs_probe()
    # The requesting thread can only run while the call has released the GIL.
    stop, t = _requesting(pixo.request_interrupt)
    try:
        with pytest.raises(pixo.PixoError) as e:
            pixo.call("probe", "wait-for-interrupt")
    finally:
        stop.set()
        t.join()
    assert e.value.identifier == "pixo:frame:interrupted"
    # The next call starts with the request withdrawn.
    assert np.asarray(pixo.call("probe", "echo", np.ones(2))).tolist() == [[1.0, 1.0]]


def test_ctrl_c_during_a_call_raises_keyboard_interrupt():
    _needs_probe()
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    seen = []

    def handler(sig, frame):
        # The first Ctrl-C raises; later ones (still on their way) are counted only.
        seen.append(sig)
        if len(seen) == 1:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, handler)
    stop, t = _requesting(lambda: os.kill(os.getpid(), signal.SIGINT))
    try:
        with pytest.raises(KeyboardInterrupt):
            pixo.call("probe", "wait-for-interrupt")
        # The handler in place before the call is back after it.
        assert signal.getsignal(signal.SIGINT) is handler
    finally:
        stop.set()
        t.join()
        signal.signal(signal.SIGINT, previous)
    assert seen


def _main_thread_only():
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")


def _echo_call():
    assert np.asarray(pixo.call("probe", "echo", np.ones(2))).tolist() == [[1.0, 1.0]]


def test_ctrl_c_between_calls_reaches_the_handler_of_the_program():
    _needs_probe()
    _main_thread_only()
    seen = []
    previous = signal.signal(signal.SIGINT, lambda sig, frame: seen.append(sig))
    try:
        _echo_call()
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(100):  # Python runs the handler between two bytecodes
            if seen:
                break
        assert seen == [signal.SIGINT]
        # Outside calls the signal asks nothing of the device.
        assert not pixo._pixo.interrupt_pending()
        _echo_call()
        # A handler set after calls is the one the next Ctrl-C reaches.
        replaced = []
        signal.signal(signal.SIGINT, lambda sig, frame: replaced.append(sig))
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(100):
            if replaced:
                break
        assert replaced == [signal.SIGINT] and seen == [signal.SIGINT]
        _echo_call()
    finally:
        signal.signal(signal.SIGINT, previous)


def test_ctrl_c_between_calls_raises_keyboard_interrupt():
    _needs_probe()
    _main_thread_only()
    _echo_call()
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(1000):
            pass
    _echo_call()


# Ctrl-C after calls made with SIGINT ignored, or left at its default action:
# ignored stays ignored, the default action ends the process.
_SIGINT_CHILD = """
import os, signal, sys
import numpy as np
import pixo
signal.signal(signal.SIGINT, getattr(signal, sys.argv[1]))
for _ in range(3):
    pixo.call("probe", "echo", np.ones(2))
os.kill(os.getpid(), signal.SIGINT)
print("still running", flush=True)
"""


@pytest.mark.parametrize("disposition, returncode, output", [("SIG_IGN", 0, "still running\n"), ("SIG_DFL", -signal.SIGINT, "")])
def test_ctrl_c_after_calls_keeps_an_ignored_or_default_disposition(disposition, returncode, output):
    _needs_probe()
    child = subprocess.run([sys.executable, "-c", _SIGINT_CHILD, disposition], capture_output=True, text=True,
                           env=os.environ.copy(), timeout=120)
    assert (child.returncode, child.stdout) == (returncode, output), child.stderr


def test_reconstruction_is_interrupted_end_to_end():
    """A long reconstruction (a flood along a thin image) stops when asked."""
    if "georebuildgpuvek" not in pixo.modules():
        pytest.skip("georebuildgpuvek is not built")
    n = 1 << 21
    mask = pixo.gpu(np.full((1, n), 5, np.uint8))
    marker = np.zeros((1, n), np.uint8)
    marker[0, -1] = 5
    marker = pixo.gpu(marker)
    stop, t = _requesting(pixo.request_interrupt)
    try:
        try:
            out = pixo.call("georebuildgpuvek", marker, mask, 8.0)
        except pixo.PixoError as e:
            assert e.identifier == "pixo:frame:interrupted"
        else:
            # A propagation fast enough to finish before the first request.
            assert np.all(np.asarray(out) == 5)
    finally:
        stop.set()
        t.join()
    assert pixo.accounting()["device_bytes"] >= 0


def test_worker_threads_and_the_device_cache_are_settable():
    saved = pixo.worker_threads()
    try:
        pixo.set_worker_threads(1)
        assert pixo.worker_threads() == 1
        with pytest.raises(ValueError):
            pixo.set_worker_threads(-1)
    finally:
        pixo.set_worker_threads(saved)
    limit = pixo.device_cache_limit()
    try:
        pixo.gpu(np.zeros((1024, 1024)))  # 8 MiB freed at once: kept for reuse
        pixo.release_device_cache()
        assert pixo.device_cached_bytes() == 0
        pixo.set_device_cache_limit(0)
        pixo.gpu(np.zeros((1024, 1024)))
        assert pixo.device_cached_bytes() == 0
    finally:
        pixo.set_device_cache_limit(limit)
    assert pixo.device_cache_limit() == limit


def test_host_array_data_handed_to_python_are_copies():
    h = pixo.host_array(np.arange(6.0).reshape(2, 3))
    for view in (h.to_numpy(), np.asarray(h)):
        view[0, 0] = 99
    assert np.asarray(h)[0, 0] == 0
    d = pixo.gpu(np.arange(4.0))
    a = np.asarray(d)
    a[0, 0] = 7
    assert np.asarray(d)[0, 0] == 0


@pytest.mark.parametrize(
    "call",
    [
        lambda: pixo.filter3x3(pixo.gpu("abc"), np.ones((3, 3))),
        lambda: pixo.filter3x3("abc", np.ones((3, 3))),
        lambda: pixo.filter3x3(None, np.ones((3, 3))),
        lambda: pixo.regional_maxima({"a": 1}),
        lambda: pixo.reconstruct(pixo.gpu("abc"), pixo.gpu("abc")),
        lambda: pixo.zero_crossings(np.array(["x", "y"])),
        lambda: pixo.resize_dim(np.array(["x"]), np.ones((1, 1)), np.ones((1, 1)), 2),
    ],
)
def test_convenience_functions_refuse_wrong_input_with_type_or_value_errors(call):
    with pytest.raises((TypeError, ValueError)):
        call()


def test_resize_dim_of_a_logical_image_gives_uint8():
    out = pixo.resize_dim(np.array([[True, False], [False, True]]), np.ones((1, 2)), np.array([[1.0, 2.0]]), 2)
    assert out.dtype == np.uint8 and out.tolist() == [[1, 0], [0, 1]]


def test_mahalanobis_with_one_variable():
    x = np.array([[1.0], [2.0], [4.0]])
    scipy_spatial = pytest.importorskip("scipy.spatial.distance")
    np.testing.assert_allclose(pixo.pdist(x, "mahalanobis"), scipy_spatial.pdist(x, "mahalanobis"), rtol=1e-12)


def test_minkowski_with_an_infinite_exponent_is_the_largest_difference():
    rng = np.random.default_rng(5)
    x = rng.standard_normal((6, 4))
    scipy_spatial = pytest.importorskip("scipy.spatial.distance")
    expected = scipy_spatial.pdist(x, "chebyshev")
    assert np.array_equal(pixo.pdist(x, "minkowski", p=np.inf), expected)
    x32 = x.astype(np.float32)
    expected32 = [np.max(np.abs(x32[i] - x32[j])) for i in range(6) for j in range(i + 1, 6)]
    assert np.array_equal(pixo.pdist(x32, "minkowski", p=np.inf), np.array(expected32, np.float32))
    x[1, 2] = np.nan
    assert np.isnan(pixo.pdist(x, "minkowski", p=np.inf)[0])


def test_too_many_outputs_are_refused_before_any_allocation():
    with pytest.raises(pixo.PixoError) as e:
        pixo.call("pairgapvek", np.ones((2, 2)), "euc", nout=10**8)
    assert e.value.identifier == "pixo:host:tooManyOutputs"
