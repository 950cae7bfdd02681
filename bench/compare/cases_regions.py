"""Connected-component labelling and per-label pixel lists."""
import numpy as np

import pixo
from harness import Case
from inputs import blobs, random_mask


def same_partition(a, b):
    """'same components' when both label images split the foreground alike
    (numberings differ: pixo numbers in column-major order, the peers row by row)."""
    a = np.asarray(a[0] if isinstance(a, (tuple, list)) else a)
    b = np.asarray(b[1] if isinstance(b, tuple) and len(b) == 2 and np.ndim(b[0]) == 0 else
                   (b[0] if isinstance(b, tuple) else b))
    if a.shape != b.shape or not np.array_equal(a > 0, b > 0):
        return "foreground differs"
    fa, fb = a[a > 0].astype(np.int64), b[b > 0].astype(np.int64)
    pairs = np.unique(np.stack([fa, fb]), axis=1).shape[1]
    same = pairs == np.unique(fa).size == np.unique(fb).size
    return "same components" if same else "components differ"


def numpy_lists(lab, count):
    """The stable NumPy argsort route: sort the pixels by label, split into runs."""
    flat = lab.ravel(order="F").astype(np.int64)
    order = np.argsort(flat, kind="stable")
    sizes = np.bincount(flat, minlength=count + 1)
    fg = order[sizes[0]:]
    rows = lab.shape[0]
    cuts = np.cumsum(sizes[1:])[:-1]
    index = np.split((fg + 1.0).reshape(-1, 1), cuts)
    subs = np.split(np.column_stack([fg // rows + 1.0, fg % rows + 1.0]), cuts)
    return index, subs


def same_lists(p, q):
    idx_p, idx_q = p[0], q[0]
    if len(idx_p) != len(idx_q):
        return f"{len(idx_p)} lists vs {len(idx_q)}"
    for a, b in zip(idx_p, idx_q):
        if not np.array_equal(np.asarray(a), b):
            return "lists differ"
    return "bit-exact"


def cases(quick):
    import cv2
    from scipy import ndimage
    n = 256 if quick else 2048
    out = []
    images = [("random 0.5", random_mask((n, n), 0.5, 31)), ("blobs", blobs((n, n), 0.5, 4.0, 32))]
    for name, img in images:
        g = pixo.gpu(img)
        u8 = img.astype(np.uint8)
        for conn in (8, 4):
            st = ndimage.generate_binary_structure(2, 2 if conn == 8 else 1)
            out.append(Case(
                f"label {conn}-conn", f"{n}x{n} logical {name}",
                lambda g=g, conn=conn: pixo.call("ccmarkgpuvek", g, float(conn), nout=2),
                {"cv2 connectedComponents": lambda u8=u8, conn=conn: cv2.connectedComponents(u8, connectivity=conn),
                 "scipy label": lambda img=img, st=st: ndimage.label(img, st)},
                agree=same_partition, needs=("ccmarkgpuvek",),
                numpy=lambda img=img, conn=conn: pixo.label(img, conn),
                note="labels are float64 numbered in column-major order (peers: int32, row-major)"))

    # Label images with about 2k, 14k and 276k labels (blobs; random 8- and 4-connected).
    lab_images = [("blobs", blobs((n, n), 0.5, 2.5, 33), 8), ("random 8-conn", random_mask((n, n), 0.5, 31), 8),
                  ("random 4-conn", random_mask((n, n), 0.5, 31), 4)]
    for name, img, conn in lab_images:
        lab_gpu, count = pixo.call("ccmarkgpuvek", pixo.gpu(img), float(conn), nout=2)
        count = int(count[0, 0])
        lab = np.asarray(lab_gpu).astype(np.int32)
        out.append(Case(
            "pixel lists", f"{n}x{n} {name}, {count} labels",
            lambda lab_gpu=lab_gpu, count=count: pixo.call("blobstatgpuvek", lab_gpu, float(count), nout=2),
            {"numpy stable argsort": lambda lab=lab, count=count: numpy_lists(lab, count)},
            agree=same_lists, needs=("blobstatgpuvek", "ccmarkgpuvek"),
            numpy=lambda lab=lab, count=count: pixo.region_pixels(lab, count),
            note="pixo's lists stay on the device (one GPU array per label and output)"))
    return out
