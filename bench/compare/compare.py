#!/usr/bin/env python3
"""Side-by-side comparison of pixo's modules with the libraries people would use
instead (OpenCV, SciPy, scikit-image, NumPy), on the same inputs, in one process,
with two threads each ($PIXO_COMPARE_THREADS sets another count).

    make compare                         # every case, table on stdout, JSON in the build folder
    compare.py --quick                   # small inputs, one repetition (a smoke run)
    compare.py --only median --json out.json

Every case runs at a small and a large size (256x256 and 2048x2048 for the
images; --quick: the small size only). For each case the table shows pixo's
median time on device-resident data, pixo's time end to end as a NumPy user
calls it (C-order NumPy arrays in, NumPy arrays out, through the package's
functions), each peer's time, the ratios of the fastest peer's time to pixo's
for both (above 1: pixo is faster) and the agreement of the results (bit-exact,
or the largest difference where the semantics differ).
"""
from __future__ import annotations

import argparse
import importlib.util
import json
import os
import pathlib
import sys

THREADS = int(os.environ.get("PIXO_COMPARE_THREADS", "2"))
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMEXPR_NUM_THREADS"):
    os.environ.setdefault(var, str(THREADS))

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import numpy as np  # noqa: E402

import harness  # noqa: E402


def load_case_files(only):
    files = sorted(HERE.glob("cases_*.py"))
    modules = []
    for f in files:
        found = importlib.util.spec_from_file_location(f.stem, f)
        mod = importlib.util.module_from_spec(found)
        found.loader.exec_module(mod)
        modules.append(mod)
    return modules


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="small inputs, few repetitions")
    ap.add_argument("--only", default="", help="run only cases whose operation or input contains this text")
    ap.add_argument("--json", default="", help="write the table as JSON to this file")
    ap.add_argument("--min-time", type=float, default=0.25, help="seconds of repetitions per measurement")
    args = ap.parse_args(argv)

    import pixo
    try:
        import cv2
        cv2.setNumThreads(THREADS)
    except ImportError:
        cv2 = None
    if hasattr(pixo, "set_worker_threads"):
        pixo.set_worker_threads(THREADS)
    available = set(pixo.modules())

    rows = []
    header = (f"{'operation':28} {'input':34} {'pixo ms':>9} {'e2e ms':>9} {'peers (ms)':40} {'ratio':>6} "
              f"{'e2e':>6}  agreement")
    print(header)
    print("-" * len(header))
    sizes = (True,) if args.quick else (True, False)   # the case files' small inputs, then the large ones
    for small, mod in ((small, mod) for small in sizes for mod in load_case_files(args.only)):
        try:
            case_list = mod.cases(small)
        except Exception as e:  # a case file that cannot make its inputs is reported, the others still run
            print(f"{mod.__name__}: cannot make its cases: {type(e).__name__}: {e}")
            rows.append({"op": mod.__name__, "input": "", "error": f"{type(e).__name__}: {e}"})
            continue
        for case in case_list:
            label = f"{case.op} {case.input}"
            if args.only and args.only.lower() not in label.lower():
                continue
            missing = [m for m in case.needs if m not in available]
            if missing:
                print(f"{case.op:28} {case.input:34} skipped: module {', '.join(missing)} not built")
                rows.append({"op": case.op, "input": case.input, "skipped": f"missing {', '.join(missing)}"})
                continue
            min_total = 0.0 if args.quick else args.min_time
            reps = 1 if args.quick else 30
            try:
                t_pixo, r_pixo = harness.time_call(case.pixo, min_total, reps, 1 if args.quick else 3)
            except Exception as e:  # a failing case is reported, the others still run
                print(f"{case.op:28} {case.input:34} pixo failed: {type(e).__name__}: {e}")
                rows.append({"op": case.op, "input": case.input, "error": f"{type(e).__name__}: {e}"})
                continue
            t_e2e = None
            if case.numpy is not None:
                try:
                    t_e2e, _ = harness.time_call(case.numpy, min_total, reps, 1 if args.quick else 3)
                except Exception as e:
                    print(f"{case.op:28} {case.input:34} pixo end to end failed: {type(e).__name__}: {e}")
            peers = {}
            for name, fn in case.peers.items():
                try:
                    t, r = harness.time_call(fn, min_total, reps, 1 if args.quick else 3)
                except Exception as e:
                    peers[name] = {"error": f"{type(e).__name__}: {e}"}
                    continue
                agree = (case.agree or harness.agreement)(r_pixo, r)
                peers[name] = {"ms": t * 1e3, "agreement": agree}
            timed = {n: p for n, p in peers.items() if "ms" in p}
            fastest = min(timed, key=lambda n: timed[n]["ms"]) if timed else None
            ratio = timed[fastest]["ms"] / (t_pixo * 1e3) if fastest else None
            ratio_e2e = timed[fastest]["ms"] / (t_e2e * 1e3) if fastest and t_e2e else None
            e2e_text = f"{t_e2e * 1e3:9.3g}" if t_e2e else f"{'-':>9}"
            peer_text = ", ".join(
                f"{n} {p['ms']:.3g}" if "ms" in p else f"{n} failed" for n, p in peers.items()) or "-"
            agree_text = "; ".join(f"{n}: {p['agreement']}" for n, p in peers.items() if "agreement" in p)
            print(f"{case.op:28} {case.input:34} {t_pixo * 1e3:9.3g} {e2e_text} {peer_text:40} "
                  f"{(f'{ratio:.2f}' if ratio else '-'):>6} {(f'{ratio_e2e:.2f}' if ratio_e2e else '-'):>6}"
                  f"  {agree_text}")
            if case.note:
                print(f"{'':28} {'':34} note: {case.note}")
            rows.append({"op": case.op, "input": case.input, "pixo_ms": t_pixo * 1e3,
                         "pixo_end_to_end_ms": t_e2e * 1e3 if t_e2e else None, "peers": peers,
                         "fastest_peer": fastest, "ratio_fastest_peer_to_pixo": ratio,
                         "ratio_fastest_peer_to_pixo_end_to_end": ratio_e2e, "note": case.note})
            sys.stdout.flush()
    if args.json:
        pathlib.Path(args.json).parent.mkdir(parents=True, exist_ok=True)
        with open(args.json, "w") as f:
            json.dump({"threads": THREADS, "quick": args.quick, "rows": rows}, f, indent=1)
        print(f"\nwrote {args.json}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
