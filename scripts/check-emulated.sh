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
status=0
for cpu in Nehalem-v2:baseline Haswell-v4:avx2; do
  name=${cpu%%:*} expected=${cpu##*:}
  # OPENBLAS_CORETYPE, when set, forces OpenBLAS kernels the emulated
  # processor may lack; OpenBLAS detects the processor itself here.
  env -u OPENBLAS_CORETYPE qemu-x86_64 -cpu "$name" /usr/bin/python3 tests/targets/digests.py > "$out/$name" \
    2> >(grep -v "TCG doesn.t support requested feature" >&2)
  # Known emulator difference, left out of the comparison until it is
  # understood: on emulated Haswell-v4 the AVX2 copy of the double bicubic
  # resize gives other bits than the same machine code run natively, while the
  # baseline copy under the same emulation matches the native run.
  skip='^target:'
  [ "$name" = Haswell-v4 ] && skip='^target:|^zoomix device bicubic:'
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
