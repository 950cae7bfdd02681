#!/usr/bin/env bash
# Runs a short set of module calls (tests/targets/digests.py) natively and on
# emulated older processors (qemu-user): an SSE4.2 machine without AVX
# (Nehalem-v2) and an AVX2 machine without AVX-512 (Haswell-v4). The build
# must load and run on both, pick the instruction set each supports, and give
# the same digests as the native run.
#   scripts/check-emulated.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export PYTHONPATH=$build/python PIXO_MODULE_PATH=$build/modules
unset PIXO_CPU_TARGET
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

/usr/bin/python3 tests/targets/digests.py > "$out/native"
"${CXX:-c++}" -mavx2 -O2 tests/targets/vsib_index_probe.cpp -o "$out/vsib_index_probe"
status=0
for cpu in Nehalem-v2:baseline Haswell-v4:avx2; do
  name=${cpu%%:*} expected=${cpu##*:}
  # OPENBLAS_CORETYPE, when set, forces OpenBLAS kernels the emulated
  # processor may lack; OpenBLAS detects the processor itself here.
  env -u OPENBLAS_CORETYPE qemu-x86_64 -cpu "$name" /usr/bin/python3 tests/targets/digests.py > "$out/$name" \
    2> >(grep -v "TCG doesn.t support requested feature" >&2)
  # qemu-user 7.2 decodes a vector gather whose index register is ymm4 as a
  # gather with no index (that register's encoding means "no index" in
  # ordinary addressing), so every lane reads the base element. The compiler
  # puts gather indices in ymm4 in the AVX2 copy of the double bicubic resize,
  # whose emulated digest is then wrong. tests/targets/vsib_index_probe.cpp
  # asks the emulator; that call is left out only where the probe shows the
  # fault.
  skip='^target:'
  if [ "$name" = Haswell-v4 ] && [ "$(qemu-x86_64 -cpu "$name" "$out/vsib_index_probe" 2>/dev/null)" != ok ]; then
    echo "emulated $name: the emulator drops ymm4 gather indices; 'zoomix device bicubic' not compared"
    skip='^target:|^zoomix device bicubic:'
  fi
  if ! diff <(grep -Ev "$skip" "$out/native") <(grep -Ev "$skip" "$out/$name"); then
    echo "emulated $name: results differ from the native run" >&2
    status=1
  fi
  if ! grep -qx "target: $expected" "$out/$name"; then
    echo "emulated $name: ran $(grep '^target:' "$out/$name"), expected $expected" >&2
    status=1
  fi
  echo "emulated $name: $(grep -vc '^target:' "$out/$name") calls, $(grep '^target:' "$out/$name")"
done
exit $status
