#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need.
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
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
