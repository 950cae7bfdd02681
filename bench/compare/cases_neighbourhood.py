"""3x3 filter, 3x3 lookup, zero crossings, padding."""
import numpy as np

import pixo
from harness import Case
from inputs import noise, random_mask


def cases(quick):
    import cv2
    from scipy import ndimage
    n = 256 if quick else 2048
    out = []
    def peers(img):
        p = {"opencv filter2D": lambda: cv2.filter2D(img, -1, h[::-1, ::-1].copy(), borderType=cv2.BORDER_REPLICATE)}
        if img.dtype.kind == "f":  # SciPy keeps an integer image's class and wraps around
            p["scipy convolve"] = lambda: ndimage.convolve(img, h.astype(img.dtype), mode="nearest")
        return p

    h = np.array([[1, 2, 1], [0, 0, 0], [-1, -2, -1]], dtype=np.float64) / 4 + 0.01
    hg = pixo.gpu(h)
    for dt in (np.uint8, np.float32, np.float64):
        img = noise((n, n), dt)
        g = pixo.gpu(img)
        fill = dt(0)
        # the module convolves; OpenCV correlates: hand it the flipped kernel
        out.append(Case(
            "3x3 filter", f"{n}x{n} {np.dtype(dt).name} replicate",
            lambda g=g, fill=fill: pixo.call("lintapgpuvek", g, hg, "replicate", fill),
            peers(img),
            numpy=lambda img=img: pixo.filter3x3(img, h, "replicate"),
            needs=("lintapgpuvek",),
            note="integer results: pixo truncates, OpenCV rounds to nearest" if dt == np.uint8 else ""))

    b = random_mask((n, n), 0.5)
    lut = (noise((512,), np.uint8, 3) > 127)
    gb, gl = pixo.gpu(b), pixo.gpu(lut)
    weights = (2 ** (np.arange(3)[:, None] + 3 * np.arange(3)[None, :])).astype(np.int32)
    out.append(Case(
        "3x3 lookup", f"{n}x{n} logical",
        lambda: pixo.call("nbrcodegpuvek", gb, gl),
        {"scipy correlate+take": lambda: lut[ndimage.correlate(b.astype(np.int32), weights, mode="constant")]},
        numpy=lambda: pixo.lookup3x3(b, lut),
        needs=("nbrcodegpuvek",)))

    f = noise((n, n), np.float32, 5) - 0.5
    gf = pixo.gpu(f)
    out.append(Case("zero crossings", f"{n}x{n} single", lambda: pixo.call("signflipgpuvek", gf, 0.0), {},
                    numpy=lambda: pixo.zero_crossings(f),
                    needs=("signflipgpuvek",), note="no peer with the same operation"))

    u = noise((n, n), np.uint8, 7)
    gu = pixo.gpu(u)
    amt = np.array([[16.0, 16.0]])
    out.append(Case(
        "constant padding", f"{n}x{n} uint8 by 16",
        lambda: pixo.call("bytefillvek", gu, amt, np.uint8(7), "both"),
        {"numpy pad": lambda: np.pad(u, 16, constant_values=7),
         "opencv copyMakeBorder": lambda: cv2.copyMakeBorder(u, 16, 16, 16, 16, cv2.BORDER_CONSTANT, value=7)},
        numpy=lambda: pixo.pad(u, [16, 16], 7),
        needs=("bytefillvek",)))
    return out
