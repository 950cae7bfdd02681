"""Exact Euclidean distance transform with nearest-pixel indices."""
import numpy as np

import pixo
from harness import Case, agreement
from inputs import blobs, random_mask


def _distances(pixo_result, peer_result):
    """Agreement of the distances (pixo in single precision, the peers in their own)."""
    d = np.asarray(pixo_result[0]).astype(np.float64)
    p = peer_result[0] if isinstance(peer_result, tuple) else peer_result
    return agreement(d.astype(np.float32), np.asarray(p).astype(np.float32))


def cases(quick):
    import cv2
    from scipy import ndimage
    n = 256 if quick else 2048
    corner = np.zeros((n, n), bool)
    corner[0, 0] = True
    scenes = [("sparse 0.1%", random_mask((n, n), 0.001, 1)), ("dense 50%", random_mask((n, n), 0.5, 2)),
              ("blobs", blobs((n, n), 0.3, 8.0, 3)), ("one pixel in a corner", corner)]
    out = []
    for name, mask in scenes:
        g = pixo.gpu(np.asfortranarray(mask))
        background = np.ascontiguousarray(~mask)            # SciPy measures to the zeros
        src = background.astype(np.uint8)                    # so does OpenCV
        out.append(Case(
            "distance transform + indices", f"{n}x{n} logical {name}",
            lambda g=g: pixo.call("nearfggpuvek", g, nout=2),
            {"scipy distance_transform_edt": lambda b=background: ndimage.distance_transform_edt(b, return_indices=True),
             "opencv distanceTransform precise": lambda s=src: cv2.distanceTransform(s, cv2.DIST_L2,
                                                                                     cv2.DIST_MASK_PRECISE)},
            agree=_distances, needs=("nearfggpuvek",),
            numpy=lambda m=np.ascontiguousarray(mask): pixo.distance_transform(m, return_indices=True),
            note="pixo also returns the nearest pixel's index; OpenCV's precise mode returns distances only"))
    return out
