"""Shared fixtures of the Python tests.

Run with the package on the path, e.g.
    PYTHONPATH=build/python /usr/bin/python3 -m pytest -q tests/python
"""

import gc

import pytest

import pixo


def present(name):
    return name in pixo.modules()


def need(name):
    """Skips the calling test when module `name` is not built."""
    if not present(name):
        pytest.skip(f"module {name} is not in {pixo.module_path()}")


@pytest.fixture
def probe():
    """The test plug-in `probe`: its first argument selects what it does."""
    need("probe")
    return lambda mode, *args, nout=1: pixo.call("probe", mode, *args, nout=nout)


@pytest.fixture
def no_leaks():
    """Checks that everything the test created through the host is released
    once the test's own references are gone. Call the returned function with
    a callable doing the work; it runs it once to warm up (first loads), then
    again against a baseline."""

    def check(work):
        work()
        gc.collect()
        before = pixo.accounting()
        work()
        gc.collect()
        assert pixo.accounting() == before

    return check
