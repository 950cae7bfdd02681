"""Interrupts of long module calls from Python: Ctrl-C (SIGINT) during a call
raises KeyboardInterrupt promptly, and request_interrupt() from another thread
raises PixoError "pixo:frame:interrupted"; either way the call leaves nothing
behind and the next call works."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import pixo

# A 15x15 median of a double image: several seconds uninterrupted.
_CHILD = textwrap.dedent(
    """
    import sys, time
    import numpy as np
    import pixo

    image = pixo.gpu(np.random.default_rng(1).random((2500, 2500)))
    small = np.arange(25.0).reshape(5, 5)
    expected = np.asarray(pixo.median(small, 3))
    before = pixo.accounting()
    print("calling", flush=True)
    t0 = time.perf_counter()
    try:
        pixo.median(image, 15)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print(f"interrupted {time.perf_counter() - t0:.3f}", flush=True)
    print("same accounting" if pixo.accounting() == before else f"leak {pixo.accounting()} {before}", flush=True)
    print("next call works" if np.array_equal(np.asarray(pixo.median(small, 3)), expected) else "next call wrong",
          flush=True)
    """
)


def _needs(module):
    if module not in pixo.modules():
        pytest.skip(f"{module} is not built")


def test_ctrl_c_stops_a_long_device_call_promptly():
    _needs("rankwingpuvek")
    child = subprocess.Popen([sys.executable, "-c", _CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=os.environ.copy())
    try:
        assert child.stdout.readline().strip() == "calling"
        time.sleep(0.3)  # well inside the call
        sent = time.perf_counter()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
        waited = time.perf_counter() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    lines = out.split("\n")
    assert child.returncode == 0, out + err
    assert lines[0].startswith("interrupted"), out + err
    assert lines[1] == "same accounting", out
    assert lines[2] == "next call works", out
    # The call returned soon after the signal (the process's exit included).
    assert waited < 5, out


def test_request_interrupt_from_another_thread_stops_a_long_device_call():
    _needs("rankwingpuvek")
    image = pixo.gpu(np.random.default_rng(2).random((1500, 1500)))
    before = pixo.accounting()
    started = threading.Event()
    done = threading.Event()

    def requester():
        started.wait()
        while not done.wait(0.05):
            pixo.request_interrupt()

    t = threading.Thread(target=requester)
    t.start()
    try:
        started.set()
        with pytest.raises(pixo.PixoError) as e:
            pixo.median(image, 15)
    finally:
        done.set()
        t.join()
    assert e.value.identifier == "pixo:frame:interrupted"
    assert pixo.accounting() == before
    small = np.arange(25.0).reshape(5, 5)
    assert np.asarray(pixo.median(small, 3))[2, 2] == 12.0
