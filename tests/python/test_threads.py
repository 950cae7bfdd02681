"""Calls from several Python threads at once, and pixo.dask on the threaded
scheduler: every call gets exactly what it gets alone."""
import threading

import numpy as np
import pytest

import pixo
from conftest import need

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
import pixo.dask as pd  # noqa: E402


def run_together(*jobs, rounds=40):
    """Runs each job `rounds` times, all jobs at once on their own threads;
    returns, per job, the calls whose result it found wrong."""
    wrong = [[] for _ in jobs]
    start = threading.Barrier(len(jobs))

    def loop(k):
        start.wait()
        for r in range(rounds):
            if not jobs[k]():
                wrong[k].append(r)

    threads = [threading.Thread(target=loop, args=(k,)) for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return wrong


def test_labelling_on_two_threads():
    need("ccmarkgpuvek")
    rng = np.random.default_rng(2)
    ga, gb = pixo.gpu(rng.random((300, 300)) < 0.6), pixo.gpu(rng.random((300, 300)) < 0.6)
    ra, rb = (np.asarray(pixo.call("ccmarkgpuvek", g, 4.0)) for g in (ga, gb))
    assert not np.array_equal(ra, rb)
    wrong = run_together(lambda: np.array_equal(np.asarray(pixo.call("ccmarkgpuvek", ga, 4.0)), ra),
                         lambda: np.array_equal(np.asarray(pixo.call("ccmarkgpuvek", gb, 4.0)), rb))
    assert wrong == [[], []]


def test_median_beside_a_refused_image():
    """An image holding NaN is refused; a clean one filtered at the same time is not."""
    need("rankwingpuvek")
    rng = np.random.default_rng(3)
    clean = rng.random((200, 200))
    bad = rng.random((200, 200))
    bad[17, 5] = np.nan
    want = pixo.median(clean)

    def refused():
        try:
            pixo.median(bad)
        except pixo.PixoError as e:
            return e.identifier == "pixo:rankwingpu:badFirstArg"
        return False

    wrong = run_together(lambda: np.array_equal(pixo.median(clean), want), refused)
    assert wrong == [[], []]


# A warning raised as an error reaches the calling thread only, whatever the
# other threads do (recording warnings is not thread-safe).
@pytest.mark.filterwarnings("error::pixo.PixoWarning")
def test_histogram_warns_only_the_call_with_nan():
    need("binnixgpuvek")
    rng = np.random.default_rng(4)
    clean = pixo.gpu(rng.random((200, 200)))
    with_nan = rng.random((200, 200))
    with_nan[3, 4] = np.nan
    with_nan = pixo.gpu(with_nan)

    def warned(image):
        try:
            pixo.call("binnixgpuvek", image, 64.0)
        except pixo.PixoWarning as w:
            return w.identifier == "pixo:binnixcgpu:inputHasNaNs"
        return False

    wrong = run_together(lambda: not warned(clean), lambda: warned(with_nan))
    assert wrong == [[], []]


def chunked(a, size):
    return da.from_array(a, chunks=(size, size))


@pytest.mark.parametrize("connectivity", [4, 8])
def test_dask_label_on_the_threaded_scheduler(connectivity):
    need("ccmarkgpuvek")
    a = np.random.default_rng(5).random((480, 480)) < 0.6
    whole, whole_count = pixo.label(a, connectivity)
    with dask.config.set(scheduler="threads", num_workers=4):
        for _ in range(3):
            labels, count = pd.label(chunked(a, 120), connectivity)
            assert count == whole_count
            assert np.array_equal(labels.compute(), np.asarray(whole, dtype=np.float64))


@pytest.mark.parametrize("size", [3, 7])
def test_dask_median_on_the_threaded_scheduler(size):
    need("rankwingpuvek")
    a = np.random.default_rng(6).random((480, 480))
    whole = pixo.median(a, size)
    with dask.config.set(scheduler="threads", num_workers=4):
        for _ in range(3):
            assert np.array_equal(pd.median(chunked(a, 120), size).compute(), whole)
