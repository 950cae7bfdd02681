"""Device resize, device Radon transform and back-projection."""
import numpy as np

import pixo
from harness import Case, agreement
from inputs import noise


def _centre_rows(a, b):
    """Agreement of two sinograms whose radial extents differ: the common centre rows."""
    a = np.asarray(a[0] if isinstance(a, (tuple, list)) else a)
    b = np.asarray(b[0] if isinstance(b, (tuple, list)) else b)
    m = min(a.shape[0], b.shape[0])
    return agreement(a[(a.shape[0] - m) // 2:][:m], b[(b.shape[0] - m) // 2:][:m])


def _inner(a, b):
    """Agreement away from a 4-pixel border (the peers treat borders differently)."""
    a, b = np.asarray(a), np.asarray(b)
    return agreement(a[4:-4, 4:-4], b[4:-4, 4:-4])


def cases(quick):
    import cv2
    from skimage import transform
    out = []

    n = 256 if quick else 2048
    img = noise((n, n), np.float32, 31)
    g = pixo.gpu(np.asfortranarray(img))
    for s in (2.0, 0.5):
        m = int(np.ceil(n * s))
        peers = {"opencv resize cubic": lambda s=s, m=m: cv2.resize(img, (m, m), interpolation=cv2.INTER_CUBIC)}
        if not quick:
            peers["skimage rescale order 3" + (" antialias" if s < 1 else "")] = (
                lambda s=s: transform.rescale(img, s, order=3, anti_aliasing=s < 1, preserve_range=True))
        else:
            peers["skimage rescale order 3"] = lambda s=s: transform.rescale(img, s, order=3, anti_aliasing=s < 1,
                                                                            preserve_range=True)
        out.append(Case(
            f"bicubic resize x{s:g}", f"{n}x{n} single",
            lambda s=s: pixo.call("zoomixgpuvek", g, s),
            peers, agree=_inner, needs=("zoomixgpuvek",),
            numpy=lambda s=s: pixo.resize(img, s),
            note="OpenCV's cubic is a = -0.75 and does not antialias; pixo (a = -0.5) widens the kernel when "
                 "shrinking"))

    th = np.arange(180.0)
    for size in ((64,) if quick else (256, 512)):
        ph = noise((size, size), np.float64, 32)
        gp = pixo.gpu(np.asfortranarray(ph))
        out.append(Case(
            "Radon transform (device)", f"{size}x{size} double 180 angles",
            lambda gp=gp: pixo.call("raysumgpuvek", gp, th, nout=2),
            {"skimage radon": lambda ph=ph: transform.radon(ph, th, circle=False, preserve_range=True),
             "pixo raysumc (host)": lambda ph=ph: pixo.call("raysumc", ph, th, nout=2)},
            agree=_centre_rows, needs=("raysumgpuvek", "raysumc"),
            numpy=lambda ph=ph: pixo.radon_gpu(ph, th),
            note="different ray models: the difference is interpolation"))
        sino = transform.radon(ph, th, circle=False, preserve_range=True)
        gs = pixo.gpu(np.asfortranarray(sino))
        rad = np.deg2rad(th).reshape(1, -1)
        out.append(Case(
            "back-projection linear", f"{sino.shape[0]}x180 -> {size}x{size} double",
            lambda gs=gs, size=size: pixo.call("backprojgpuvek", float(size), rad, gs, True),
            {"skimage iradon no filter": lambda sino=sino, size=size: transform.iradon(
                sino, th, output_size=size, filter_name=None, circle=False)},
            agree=_inner, needs=("backprojgpuvek",),
            numpy=lambda sino=sino, size=size: pixo.backproject(sino, th, size),
            note="skimage centres its projections differently by half a bin for even sizes"))
    return out
