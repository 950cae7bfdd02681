"""Median filtering and histograms."""
import numpy as np

import pixo
from harness import Case, agreement


def _same_interior(e):
    """Agreement away from the border, where padding rules differ (pixo pads
    with zeros, OpenCV replicates the edge)."""
    def agree(pixo_result, peer_result):
        a, b = np.asarray(pixo_result), np.asarray(peer_result)
        return agreement(a[e:-e, e:-e], b[e:-e, e:-e])
    return agree


def _counts(pixo_result, peer_result):
    peer = peer_result[0] if isinstance(peer_result, tuple) else peer_result
    return agreement(np.asarray(pixo_result).ravel(), np.asarray(peer, dtype=np.float64).ravel())


def cases(quick):
    import cv2
    from scipy import ndimage
    n = 256 if quick else 2048
    rng = np.random.default_rng(1)
    out = []

    u8 = rng.integers(0, 256, (n, n), dtype=np.uint8)
    g8 = pixo.gpu(np.asfortranarray(u8))
    c8 = np.ascontiguousarray(u8)
    for k in (3, 5, 7, 15):
        window = np.array([float(k), float(k)])
        peers = {"opencv medianBlur": lambda k=k: cv2.medianBlur(c8, k)}
        if k <= 5 or quick:
            peers["scipy median_filter"] = lambda k=k: ndimage.median_filter(c8, size=k, mode="constant", cval=0)
        out.append(Case(f"median {k}x{k}", f"{n}x{n} uint8", lambda w=window: pixo.call("rankwingpuvek", g8, w),
                        peers, agree=_same_interior(k // 2), needs=("rankwingpuvek",),
                        numpy=lambda k=k: pixo.median(c8, k),
                        note="OpenCV replicates the border, pixo and SciPy (mode constant) pad with zeros"))

    f32 = rng.random((n, n), dtype=np.float32)
    gf = pixo.gpu(np.asfortranarray(f32))
    cf = np.ascontiguousarray(f32)
    for k in (3, 5):
        window = np.array([float(k), float(k)])
        out.append(Case(f"median {k}x{k}", f"{n}x{n} float32", lambda w=window: pixo.call("rankwingpuvek", gf, w),
                        {"opencv medianBlur": lambda k=k: cv2.medianBlur(cf, k),
                         "scipy median_filter": lambda k=k: ndimage.median_filter(cf, size=k, mode="constant", cval=0)},
                        agree=_same_interior(k // 2), needs=("rankwingpuvek",),
                        numpy=lambda k=k: pixo.median(cf, k),
                        note="OpenCV replicates the border; it filters float32 only up to 5x5"))

    out.append(Case("histogram 256 bins", f"{n}x{n} uint8", lambda: pixo.call("binnixgpuvek", g8, 256.0),
                    {"opencv calcHist": lambda: cv2.calcHist([c8], [0], None, [256], [0, 256]),
                     "numpy bincount": lambda: np.bincount(c8.ravel(), minlength=256)},
                    agree=_counts, needs=("binnixgpuvek",), numpy=lambda: pixo.histogram(c8, 256)))
    u8s = np.full((n, n), 77, dtype=np.uint8)
    for kind, img in (("constant", u8s),
                      ("smooth", (128 + 60 * np.sin(np.arange(n) * 0.01)[:, None]
                                  + 40 * np.cos(np.arange(n) * 0.013)[None, :]
                                  + rng.integers(0, 3, (n, n))).astype(np.uint8))):
        gk, ck = pixo.gpu(np.asfortranarray(img)), np.ascontiguousarray(img)
        out.append(Case("histogram 256 bins", f"{n}x{n} uint8 {kind}",
                        lambda gk=gk: pixo.call("binnixgpuvek", gk, 256.0),
                        {"opencv calcHist": lambda ck=ck: cv2.calcHist([ck], [0], None, [256], [0, 256])},
                        agree=_counts, needs=("binnixgpuvek",), numpy=lambda ck=ck: pixo.histogram(ck, 256)))
    u16 = rng.integers(0, 65536, (n, n), dtype=np.uint16)
    g16, c16 = pixo.gpu(np.asfortranarray(u16)), np.ascontiguousarray(u16)
    out.append(Case("histogram 65536 bins", f"{n}x{n} uint16", lambda: pixo.call("binnixgpuvek", g16, 65536.0),
                    {"numpy bincount": lambda: np.bincount(c16.ravel(), minlength=65536),
                     "opencv calcHist": lambda: cv2.calcHist([c16], [0], None, [65536], [0, 65536])},
                    agree=_counts, needs=("binnixgpuvek",), numpy=lambda: pixo.histogram(c16, 65536)))
    f64 = rng.random((n, n))
    g64 = pixo.gpu(np.asfortranarray(f64))
    # The same bins as pixo's rule for values in [0, 1): edges halfway between the centres k/255.
    edges = np.concatenate(([-np.inf], (np.arange(255) + 0.5) / 255, [np.inf]))
    out.append(Case("histogram 256 bins", f"{n}x{n} float64", lambda: pixo.call("binnixgpuvek", g64, 256.0),
                    {"numpy histogram": lambda: np.histogram(f64, bins=edges)},
                    agree=_counts, needs=("binnixgpuvek",), numpy=lambda: pixo.histogram(f64, 256),
                    note="NumPy given the bin edges halfway between pixo's centres"))
    edges4k = np.concatenate(([-np.inf], (np.arange(4095) + 0.5) / 4095, [np.inf]))
    out.append(Case("histogram 4096 bins", f"{n}x{n} float64", lambda: pixo.call("binnixgpuvek", g64, 4096.0),
                    {"numpy histogram": lambda: np.histogram(f64, bins=edges4k)},
                    agree=_counts, needs=("binnixgpuvek",), numpy=lambda: pixo.histogram(f64, 4096),
                    note="NumPy given the bin edges halfway between pixo's centres"))
    return out
