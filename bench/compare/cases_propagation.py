"""Morphological reconstruction and regional maxima."""
import numpy as np

import pixo
from harness import Case
from inputs import noise, smooth


def cases(quick):
    from skimage import morphology
    n = 256 if quick else 2048
    out = []
    mask = noise((n, n), np.uint8, 11)
    marker = np.minimum(mask, noise((n, n), np.uint8, 12) // 4)
    gm, gk = pixo.gpu(marker), pixo.gpu(mask)
    fp = np.ones((3, 3), bool)
    out.append(Case(
        "reconstruction 8-conn", f"{n}x{n} uint8 random",
        lambda: pixo.call("georebuildgpuvek", gm, gk, 8.0),
        {"skimage reconstruction": lambda: morphology.reconstruction(marker, mask, "dilation", footprint=fp)},
        needs=("georebuildgpuvek",), numpy=lambda: pixo.reconstruct(marker, mask, 8)))

    for name, img in (("random", noise((n, n), np.uint8, 13)),
                      ("smooth", (smooth((n, n), 6.0, 14) * 255).astype(np.uint8))):
        g = pixo.gpu(img)
        out.append(Case(
            "regional maxima 8-conn", f"{n}x{n} uint8 {name}",
            lambda g=g: pixo.call("crestfindgpuvek", g, 8.0),
            {"skimage local_maxima": lambda img=img: morphology.local_maxima(img, connectivity=2)},
            needs=("crestfindgpuvek",), numpy=lambda img=img: pixo.regional_maxima(img, 8)))
    return out
