#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need, and the
# build backend of `pip install .`.
# Idempotent: packages already present are skipped, and nothing runs when all are there.
# The CUDA build (make build-cuda) also needs the CUDA toolkit (nvcc, the
# runtime, CCCL), which is not installed here: it comes with the machine
# (/usr/local/cuda). Without it everything else still builds and runs, and CI
# leaves the CUDA step out.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev libtbb-dev libopenblas-dev libthrust-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  pybind11-dev python3-dev python3-numpy python3-pytest
  python3-scipy python3-skimage python3-opencv python3-pil python3-matplotlib
  python3-dask python3-distributed
  qemu-user
  python3-venv python3-pip python3-packaging python3-pathspec
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# scikit-build-core, the Python build backend (pyproject.toml), where the
# system interpreter has it, so that `pip install --no-build-isolation .`
# builds with the distribution's packages alone. Debian's package where the
# release has one; otherwise (Debian 12) the last release that runs on
# Debian 12's packaging and pathspec, from PyPI into /usr/local.
if ! /usr/bin/python3 -c 'import scikit_build_core' 2>/dev/null; then
  if apt-cache show python3-scikit-build-core >/dev/null 2>&1; then
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3-scikit-build-core
  else
    echo "installing: scikit-build-core (PyPI, into /usr/local)"
    "${sudo_cmd[@]}" /usr/bin/python3 -m pip install -q --break-system-packages --root-user-action=ignore --no-deps \
      'scikit-build-core>=0.10,<0.11'
  fi
fi
