"""The instruction set in use: chosen once per process, lowered by
PIXO_CPU_TARGET, and without effect on any result (tests/targets/digests.py
calls every module; each forced target must give the same digests)."""

import os
import pathlib
import subprocess
import sys

import pytest

import pixo

DIGESTS = pathlib.Path(__file__).resolve().parents[1] / "targets" / "digests.py"
ORDER = ["baseline", "avx2", "avx512"]


def run(target):
    env = dict(os.environ)
    env.pop("PIXO_CPU_TARGET", None)
    if target is not None:
        env["PIXO_CPU_TARGET"] = target
    out = subprocess.run([sys.executable, str(DIGESTS)], env=env, check=True, capture_output=True, text=True)
    lines = out.stdout.splitlines()
    assert lines[-1].startswith("target: ")
    return lines[:-1], lines[-1].removeprefix("target: ")


@pytest.fixture(scope="module")
def best():
    return run(None)


def test_the_target_in_use_is_one_of_three():
    assert pixo.cpu_target() in ORDER


@pytest.mark.parametrize("forced", ORDER)
def test_forced_targets_give_the_same_bits(best, forced):
    digests, best_target = best
    forced_digests, used = run(forced)
    # A target above what the machine supports is lowered to the best one.
    assert used == ORDER[min(ORDER.index(forced), ORDER.index(best_target))]
    assert forced_digests == digests


def test_an_unknown_target_name_runs_the_best_target(best):
    assert run("avx1024")[1] == best[1]
