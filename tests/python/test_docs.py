"""The examples of README.md and docs/HOST.md are tested: every Python block
runs (unless marked "example: not run" in the line before it), and every C++
block appears, line by line in order, in tests/docs_examples_test.cpp, which
runs it."""

import pathlib
import re
import warnings

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", ROOT / "docs" / "HOST.md"]
BLOCK = re.compile(r"(?P<before>[^\n]*)\n```(?P<lang>\w+)\n(?P<code>.*?)\n```", re.S)


def blocks(lang):
    for page in PAGES:
        for m in BLOCK.finditer(page.read_text()):
            if m.group("lang") == lang:
                yield page.name, m.group("before"), m.group("code")


PYTHON = [(p, c) for p, before, c in blocks("python") if "example: not run" not in before]
CPP = [(p, c) for p, _, c in blocks("cpp")]


@pytest.mark.parametrize("page,code", PYTHON, ids=[f"{p}:{i}" for i, (p, _) in enumerate(PYTHON)])
def test_python_examples_run(page, code, capsys):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        exec(compile(code, f"<{page} example>", "exec"), {"__name__": "__example__"})


@pytest.mark.parametrize("page,code", CPP, ids=[f"{p}:{i}" for i, (p, _) in enumerate(CPP)])
def test_cpp_examples_are_the_tested_ones(page, code):
    tested = [line.strip() for line in (ROOT / "tests" / "docs_examples_test.cpp").read_text().splitlines()]
    wanted = [line.strip() for line in code.splitlines() if line.strip() and not line.startswith("#include")]
    it = iter(tested)
    missing = [line for line in wanted if not any(line == t for t in it)]
    assert not missing, f"{page}: lines not in tests/docs_examples_test.cpp: {missing}"
