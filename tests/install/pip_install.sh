#!/usr/bin/env bash
# `pip install --no-build-isolation <source>` into a fresh virtual environment
# over the system's packages (numpy, pybind11, scikit-build-core), then, from
# another directory and with no PYTHONPATH or PIXO_MODULE_PATH: `import pixo`
# finds the installed package, its version and its modules, and the README's
# Python examples run.
#   pip_install.sh <source dir> <expected version> <package build dir> <cc> <c++> [compiler launcher]
# The package is built with the compilers of the enclosing build. With a
# launcher (ccache) and the package's build directory beside the enclosing
# build's (same depth: the same relative paths in every command), it reuses
# what the enclosing build compiled.
set -euo pipefail
source_dir=$1
expected_version=$2
build_dir=$3
export CC=$4 CXX=$5
launcher=${6:-}

work=$(mktemp -d /tmp/pixo-pip-test.XXXXXX)
rm -rf "$build_dir"
trap 'rm -rf "$work" "$build_dir"' EXIT
unset PYTHONPATH PIXO_MODULE_PATH

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
python=$work/venv/bin/python
if [ -n "$launcher" ]; then
  export CMAKE_C_COMPILER_LAUNCHER=$launcher CMAKE_CXX_COMPILER_LAUNCHER=$launcher
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
start=$(date +%s)
if ! "$python" -m pip install --no-build-isolation --no-index --no-cache-dir --disable-pip-version-check \
    --config-settings=build-dir="$build_dir" "$source_dir" > "$work/pip.log" 2>&1; then
  tail -n 60 "$work/pip.log"
  echo "pip install failed"
  exit 1
fi
echo "pip install: $(( $(date +%s) - start )) s"

mkdir "$work/elsewhere"
cd "$work/elsewhere"
"$python" - "$work/venv" "$expected_version" <<'PY'
import os, sys
import pixo
venv, version = sys.argv[1:]
print("pixo", pixo.__version__, "from", pixo.__file__)
print("modules from", pixo.module_path())
assert pixo.__file__.startswith(venv + "/"), pixo.__file__
assert pixo.__version__ == version, (pixo.__version__, version)
assert os.path.realpath(pixo.module_path()).startswith(venv + "/"), pixo.module_path()
assert "lintapgpuvek" in pixo.modules() and "probe" not in pixo.modules(), pixo.modules()
PY
"$python" -m pytest -q -p no:cacheprovider "$source_dir/tests/python/test_docs.py" -k python_examples
