"""Run-time controls: worker threads, the device's cache of freed blocks,
interrupts, and copies of results that share nothing with the host's arrays.

Thread safety: pixo.call and the convenience functions release the GIL while a
module runs, so other Python threads go on meanwhile; calls from several
threads may run at the same time (each keeps its own state and warnings).
Arrays (DeviceArray, HostArray) are never changed by a call and may be shared
between threads. The settings below are process-wide and safe to change from
any thread; a change of the worker threads applies to the launches that start
after it. Ctrl-C during a call made from the main thread stops the call within
a fraction of a second (the device stops between the blocks of a launch, and
long blocks and host loops check too) and raises KeyboardInterrupt; request_interrupt() from any thread stops the running calls
the same way, which then raise PixoError "pixo:frame:interrupted".
"""

import numpy as np

from . import _pixo


def cpu_target():
    """The instruction set the modules run: "baseline" (x86-64-v2), "avx2"
    (x86-64-v3) or "avx512" (x86-64-v4), the best the processor and the
    operating system support, or a lower one forced by the environment variable
    PIXO_CPU_TARGET set before the first call. Results never depend on it."""
    return _pixo.cpu_target()


def set_worker_threads(n):
    """Runs the blocks of each device launch on `n` worker threads (0: all cores).
    Results never depend on it."""
    n = int(n)
    if n < 0:
        raise ValueError("the number of worker threads must not be negative")
    _pixo.set_worker_threads(n)


def worker_threads():
    """The worker threads set by set_worker_threads (0: all cores)."""
    return _pixo.worker_threads()


def release_device_cache():
    """Gives the device's cached freed blocks back to the system; returns the
    number of bytes released."""
    return _pixo.release_device_cache()


def set_device_cache_limit(nbytes):
    """Keeps at most `nbytes` of freed device blocks for reuse (default 1 GiB;
    0 keeps none). Lowering the limit releases what lies beyond it."""
    nbytes = int(nbytes)
    if nbytes < 0:
        raise ValueError("the cache limit must not be negative")
    _pixo.set_device_cache_limit(nbytes)


def device_cache_limit():
    """The current limit of the device's cache of freed blocks, in bytes."""
    return _pixo.device_cache_limit()


def device_cached_bytes():
    """Bytes of freed device blocks kept for reuse right now."""
    return _pixo.device_cached_bytes()


def request_interrupt():
    """Asks the running calls to stop at their next check (safe from any thread).
    A call that starts while no other call runs withdraws the request."""
    _pixo.request_interrupt()


def copy_result(x):
    """A deep copy of a converted result: NumPy arrays become writable arrays of
    their own, lists and object arrays are copied element by element."""
    if isinstance(x, np.ndarray):
        if x.dtype == object:
            out = np.empty(x.shape, dtype=object)
            for i, e in np.ndenumerate(x):
                out[i] = copy_result(e)
            return out
        return np.array(x, copy=True, order="K")
    if isinstance(x, list):
        return [copy_result(e) for e in x]
    return x
