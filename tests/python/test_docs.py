"""The examples of README.md and docs/HOST.md are tested: every Python block
runs (unless marked "example: not run" in the line before it), every C++
block appears, line by line in order, in tests/docs_examples_test.cpp, which
runs it, and every CMake block in tests/install/consumer/CMakeLists.txt, the
project the install test builds against an installed tree."""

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
CMAKE = [(p, c) for p, _, c in blocks("cmake")]


def missing_lines(code, tested_file, skip_prefix):
    """Lines of `code` that do not appear, in order, in `tested_file`."""
    tested = [line.strip() for line in (ROOT / tested_file).read_text().splitlines()]
    wanted = [line.strip() for line in code.splitlines() if line.strip() and not line.startswith(skip_prefix)]
    it = iter(tested)
    return [line for line in wanted if not any(line == t for t in it)]


@pytest.mark.parametrize("page,code", PYTHON, ids=[f"{p}:{i}" for i, (p, _) in enumerate(PYTHON)])
def test_python_examples_run(page, code, capsys):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        exec(compile(code, f"<{page} example>", "exec"), {"__name__": "__example__"})


@pytest.mark.parametrize("page,code", CPP, ids=[f"{p}:{i}" for i, (p, _) in enumerate(CPP)])
def test_cpp_examples_are_the_tested_ones(page, code):
    missing = missing_lines(code, "tests/docs_examples_test.cpp", "#include")
    assert not missing, f"{page}: lines not in tests/docs_examples_test.cpp: {missing}"


@pytest.mark.parametrize("page,code", CMAKE, ids=[f"{p}:{i}" for i, (p, _) in enumerate(CMAKE)])
def test_cmake_examples_are_the_tested_ones(page, code):
    missing = missing_lines(code, "tests/install/consumer/CMakeLists.txt", "#")
    assert not missing, f"{page}: lines not in tests/install/consumer/CMakeLists.txt: {missing}"
