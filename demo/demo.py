#!/usr/bin/env python3
"""pixo at work on real images: computed tomography, counting objects, distances
and maxima, edges, rotation, resizing and colour conversion. Writes PNG pictures
and an index.html page into a folder it names at the end; every step shows
pixo's time beside the fastest peer's (OpenCV, SciPy, scikit-image) on the same
input. Pipelines whose modules are not built are skipped with a line saying so.

    make demo                      # full-size images, into build/demo
    demo.py --quick --out DIR      # small images (the tests run this)
"""
from __future__ import annotations

import argparse
import json
import os
import pathlib
import sys
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS"):
    os.environ.setdefault(var, "2")
import matplotlib  # noqa: E402

matplotlib.use("Agg")
import numpy as np  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import pipelines  # noqa: E402
from page import Page  # noqa: E402


class Run:
    """What every pipeline shares: the page, timing, progress lines and the summary."""

    def __init__(self, page: Page, quick: bool):
        import pixo
        self.pixo = pixo
        self.page = page
        self.quick = quick
        self.summary: dict = {"skipped": []}
        self.available = set(pixo.modules())
        self.reps = 1 if quick else 3

    def missing(self, *modules, functions=()):
        """Modules not built and pixo functions not present, by name."""
        return ([m for m in modules if m not in self.available]
                + [f"pixo.{f}" for f in functions if not hasattr(self.pixo, f)])

    def progress(self, text):
        print(f"  {text}", flush=True)

    def timed(self, fn):
        """(median seconds after one warm-up call, result)."""
        result = fn()
        times = []
        for _ in range(self.reps):
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
        return float(np.median(times)), result

    def step(self, steps: list, name: str, pixo_fn, peers: dict | None = None):
        """Times pixo's call and every peer's; records (name, pixo s, fastest peer, its s); returns pixo's result."""
        self.progress(f"{name} ...")
        t, result = self.timed(pixo_fn)
        best = (None, None)
        for peer, fn in (peers or {}).items():
            tp, _ = self.timed(fn)
            if best[1] is None or tp < best[1]:
                best = (peer, tp)
        steps.append((name, t, best[0], best[1]))
        peer_text = f", {best[0]} {best[1] * 1e3:.3g} ms" if best[0] else ""
        self.progress(f"{name}: pixo {t * 1e3:.3g} ms{peer_text}")
        return result


def comparison_section(page: Page, path: pathlib.Path):
    """The rows of a make compare run: pixo on device-resident data and end to
    end from C-order NumPy arrays, beside the fastest peer."""
    def ms(v):
        return "-" if v is None else f"{v:.3g}"

    def ratio(v):
        return "-" if v is None else f"{v:.2f}"

    rows = []
    for r in json.loads(path.read_text()).get("rows", []):
        if "pixo_ms" not in r:
            continue
        peer = r.get("fastest_peer")
        rows.append((r["op"], r["input"], ms(r["pixo_ms"]), ms(r.get("pixo_end_to_end_ms")), peer or "-",
                     ms(r["peers"][peer]["ms"]) if peer else "-", ratio(r.get("ratio_fastest_peer_to_pixo")),
                     ratio(r.get("ratio_fastest_peer_to_pixo_end_to_end"))))
    page.section("pixo beside the peers", "Every operation of make compare: pixo's time on data already in device "
                 "memory and end to end from C-order NumPy arrays to NumPy results, the fastest peer's time on the "
                 "same input, and the peer's time over pixo's for both (above 1: pixo is faster).",
                 table=(("operation", "input", "pixo ms (device)", "pixo ms (NumPy)", "fastest peer", "peer ms",
                         "peer/pixo (device)", "peer/pixo (NumPy)"), rows))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="small images and one timing each")
    ap.add_argument("--out", default="build/demo", help="folder for the pictures and index.html")
    ap.add_argument("--compare", default="",
                    help="a JSON table written by make compare, shown at the end of the page")
    args = ap.parse_args(argv)

    try:
        import cv2
        cv2.setNumThreads(2)
    except ImportError:
        pass
    out = pathlib.Path(args.out).resolve()
    page = Page(out, "pixo at work")
    run = Run(page, args.quick)
    if hasattr(run.pixo, "set_worker_threads"):
        run.pixo.set_worker_threads(2)
    for number, (title, fn) in enumerate(pipelines.ALL, 1):
        print(f"[{number}/{len(pipelines.ALL)}] {title}", flush=True)
        fn(run, title)
    if args.compare and pathlib.Path(args.compare).is_file():
        comparison_section(page, pathlib.Path(args.compare))
    index = page.write()
    run.summary["pictures"] = [p.name for p in page.pictures]
    (out / "summary.json").write_text(json.dumps(run.summary, indent=1))
    print(f"\nThe pictures and the page are in {out}\nOpen {index}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
