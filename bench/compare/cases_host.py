"""The host modules: resampling along one dimension, Radon transform, pairwise distances."""
import numpy as np

import pixo
from harness import Case, agreement
from inputs import noise


def centre_rows(a, b):
    """Agreement of two sinograms whose radial extents differ: compare the common centre rows."""
    a, b = np.asarray(a[0] if isinstance(a, (tuple, list)) else a), np.asarray(b)
    m = min(a.shape[0], b.shape[0])
    a = a[(a.shape[0] - m) // 2:][:m]
    b = b[(b.shape[0] - m) // 2:][:m]
    return agreement(a, b)


def cases(quick):
    from scipy.spatial import distance
    from skimage import transform
    import cv2
    out = []
    n = 512 if quick else 4096
    img = noise((n, n), np.uint8, 21)
    # doubling the rows with linear weights, as an enlarging resize would
    m_out = 2 * n
    pos = (np.arange(m_out) + 0.5) / 2 - 0.5
    base = np.floor(pos)
    frac = pos - base
    lo = np.clip(base, 0, n - 1)
    hi = np.clip(base + 1, 0, n - 1)
    w = np.vstack([1 - frac, frac])
    idx = np.vstack([lo + 1, hi + 1])
    # resident: the image and the sampling already in host arrays (a host
    # module's inputs), made once outside the timing
    himg, hw, hidx = pixo.host_array(img), pixo.host_array(w), pixo.host_array(idx)
    out.append(Case(
        "resize along rows x2", f"{n}x{n} uint8 2 taps",
        lambda: pixo.call("zoomixvek", himg, hw, hidx, 1.0),
        {"opencv resize linear": lambda: cv2.resize(img, (n, m_out), interpolation=cv2.INTER_LINEAR)},
        needs=("zoomixvek",), numpy=lambda: pixo.resize_dim(img, w, idx, 1), note="OpenCV rounds its fixed-point weights; pixo sums in double"))

    for size in ((64,) if quick else (256, 512)):
        ph = noise((size, size), np.float64, 22)
        th = np.arange(180.0)
        out.append(Case(
            "Radon transform (host)", f"{size}x{size} double 180 angles",
            lambda ph=ph: pixo.call("raysumc", ph, th, nout=2),
            {"skimage radon": lambda ph=ph: transform.radon(ph, th, circle=False, preserve_range=True)},
            agree=centre_rows, needs=("raysumc",), numpy=lambda ph=ph: pixo.radon(ph, th), note="different ray models: the difference is interpolation"))

    nobs = 500 if quick else 4000
    x = noise((nobs, 64), np.float64, 23)
    for metric in ("euclidean", "cityblock", "cosine", "chebychev"):
        out.append(Case(
            f"pdist {metric}", f"{nobs}x64 double",
            lambda metric=metric: pixo.pdist(x, metric),
            {"scipy pdist": lambda metric=metric: distance.pdist(x, metric)},
            numpy=lambda metric=metric: pixo.pdist(x, metric),
            needs=("pairgapvek",)))
    return out
