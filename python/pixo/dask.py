"""pixo's operators on dask arrays, chunk by chunk on the workers of a cluster.

Every function takes dask arrays and returns dask arrays (labelling also returns
the component count) whose values equal, bit for bit, one call of the module on
the whole image:

- tile-local operators run through ``map_overlap`` with the depth their window
  needs; at the image's edges the padding reproduces the module's own border
  rule (replicated, constant or zero), and inside the image the overlap brings
  the neighbouring chunks' pixels, so every output pixel sees exactly the
  neighbourhood it would see in one call;
- the histogram adds per-chunk counts (exact: counts are whole numbers);
- labelling labels each chunk, merges the labels that touch across chunk faces
  (4- or 8-connected) and renumbers the components by their first pixel in
  column-major order, as one call of the labelling module numbers them;
- pairwise distances of many observations are computed block pair by block pair
  and assembled in the condensed order.

With a ``dask.distributed`` client, the work runs on its workers:

    from dask.distributed import Client
    import dask.array as da, pixo.dask as pd
    client = Client("tcp://scheduler:8786")       # or Client() for a local cluster
    x = da.from_zarr(...)                          # a large 2-D image
    smooth = pd.median(x, 5)                       # lazy; .compute() or .to_zarr()

Workers need the pixo package (pip install ., which holds its modules; or
PYTHONPATH=<build>/python for a build tree).
Chunks smaller than an operator's overlap are merged by dask first.
"""
from __future__ import annotations

import numpy as np

import dask
import dask.array as da


def _pixo():
    import pixo  # imported on the worker
    return pixo


def _require_2d(x, name="image"):
    if not isinstance(x, da.Array):
        raise TypeError(f"{name} must be a dask array, not {type(x).__name__}")
    if x.ndim != 2:
        raise ValueError(f"{name} must be two-dimensional, not of shape {x.shape}")


def _overlap(fn, x, depth, boundary, dtype):
    if depth == 0:
        return x.map_blocks(fn, dtype=dtype)
    return x.map_overlap(fn, depth=depth, boundary=boundary, trim=True, dtype=dtype)


# ---- tile-local operators -------------------------------------------------------------------

def filter3x3(x, h, border="replicate", fill=0):
    """3x3 filter of each chunk with a one-pixel overlap; see pixo.filter3x3."""
    _require_2d(x)
    h = np.asarray(h, dtype=np.float64)
    if border not in ("constant", "replicate", "symmetric"):
        raise ValueError(f'border must be "constant", "replicate" or "symmetric", not {border!r}')
    # With a one-pixel window both "replicate" and "symmetric" take the edge element.
    boundary = x.dtype.type(fill) if border == "constant" else "nearest"
    return _overlap(lambda b: _pixo().filter3x3(b, h, border, fill), x, 1, boundary, x.dtype)


def lookup3x3(x, lut):
    """3x3 binary lookup; outside the image counts as 0."""
    _require_2d(x)
    lut = np.asarray(lut)
    b = x if x.dtype == np.bool_ else x != 0
    return _overlap(lambda blk: _pixo().lookup3x3(blk, lut), b, 1, False, lut.dtype)


def median(x, size=3):
    """Median over size-by-size windows, zero outside the image; see pixo.median."""
    _require_2d(x)
    n = int(size[0]) if np.ndim(size) else int(size)
    return _overlap(lambda b: _pixo().median(b, size), x, n // 2, x.dtype.type(0), x.dtype)


def zero_crossings(x, threshold=0.0):
    """Zero crossings (four direct neighbours, zero outside the image)."""
    _require_2d(x)
    return _overlap(lambda b: _pixo().zero_crossings(b, threshold), x, 1, x.dtype.type(0), np.bool_)


def thin_edges(magnitude, gx, gy, **options):
    """Edge thinning from a gradient magnitude and its components (zero outside the image)."""
    for a, name in ((magnitude, "magnitude"), (gx, "gx"), (gy, "gy")):
        _require_2d(a, name)
    if not (magnitude.shape == gx.shape == gy.shape):
        raise ValueError("magnitude, gx and gy must have the same shape")
    gx = gx.rechunk(magnitude.chunks)
    gy = gy.rechunk(magnitude.chunks)
    zero = magnitude.dtype.type(0)
    return da.map_overlap(lambda b, bx, by: _pixo().thin_edges(b, bx, by, **options), magnitude, gx, gy,
                          depth=1, boundary=zero, trim=True, dtype=np.bool_)


def _morphology(op, x, footprint):
    _require_2d(x)
    fp = np.asarray(footprint)
    if fp.ndim != 2:
        raise ValueError("footprint must be a matrix")
    depth = (fp.shape[0] // 2 + 1, fp.shape[1] // 2 + 1)
    fn = getattr(_pixo(), op)
    # The module's own border rule, found from one call: what an element outside the image acts as.
    outside = _pixo_outside_value(op, x.dtype)
    return x.map_overlap(lambda b: fn(b, fp), depth={0: depth[0], 1: depth[1]}, boundary=outside, trim=True,
                         dtype=x.dtype)


def _pixo_outside_value(op, dtype):
    # Erosion treats outside elements as the class's largest value and dilation as its
    # smallest, so that the border never wins.
    hi = True if dtype == np.bool_ else np.iinfo(dtype).max
    lo = False if dtype == np.bool_ else np.iinfo(dtype).min
    return dtype.type(hi if op == "erode" else lo)


def erode(x, footprint):
    """Flat erosion by a footprint; see pixo.erode."""
    return _morphology("erode", x, footprint)


def dilate(x, footprint):
    """Flat dilation by a footprint; see pixo.dilate."""
    return _morphology("dilate", x, footprint)


def _colour(name, x):
    if not isinstance(x, da.Array) or x.ndim != 3 or x.shape[2] != 3:
        raise ValueError("the image must be an M-by-N-by-3 dask array")
    x = x.rechunk({2: 3})
    return x.map_blocks(lambda b: getattr(_pixo(), name)(b), dtype=np.uint8)


def rgb2ycbcr(x):
    """RGB to YCbCr, pixel by pixel (the channels of a pixel stay in one chunk)."""
    return _colour("rgb2ycbcr", x)


def ycbcr2rgb(x):
    """YCbCr to RGB, pixel by pixel."""
    return _colour("ycbcr2rgb", x)


# ---- histogram ------------------------------------------------------------------------------

def histogram(x, bins=256):
    """Counts of the image's values in `bins` bins (a dask array of doubles).

    The bins depend only on the class and the number of bins, so per-chunk counts
    add up to the counts of one call."""
    _require_2d(x)

    def counts(block):
        c = _pixo().histogram(block, bins)
        return np.asarray(c[0] if isinstance(c, tuple) else c, dtype=np.float64).reshape(-1)

    parts = [da.from_delayed(dask.delayed(counts)(b), shape=(int(bins),), dtype=np.float64)
             for b in x.to_delayed().ravel()]
    return da.stack(parts).sum(axis=0)


# ---- labelling ------------------------------------------------------------------------------

def _label_block(block, connectivity):
    labels, count = _pixo().label(block, connectivity)
    return np.asarray(labels, dtype=np.float64)


def _block_summary(labels, r0, c0, rows_total):
    """Count, the global column-major index of each local label's first pixel, and the four edges."""
    flat = labels.ravel(order="F")
    count = int(flat.max()) if flat.size else 0
    values, first = np.unique(flat, return_index=True)
    keep = values > 0
    rows = labels.shape[0]
    first = first[keep]
    r, c = first % rows, first // rows
    return {"count": count, "first": (c + c0) * rows_total + (r + r0),
            "top": labels[0, :].copy(), "bottom": labels[-1, :].copy(),
            "left": labels[:, 0].copy(), "right": labels[:, -1].copy()}


class _Union:
    def __init__(self, n):
        self.parent = np.arange(n, dtype=np.int64)

    def find(self, a):
        p = self.parent
        root = a
        while p[root] != root:
            root = p[root]
        while p[a] != root:
            p[a], a = root, p[a]
        return root

    def union_pairs(self, a, b):
        for u, v in zip(a.tolist(), b.tolist()):
            ru, rv = self.find(u), self.find(v)
            if ru != rv:
                self.parent[max(ru, rv)] = min(ru, rv)


def _face_pairs(edge_a, edge_b, off_a, off_b, diagonal):
    """Global provisional labels that touch across a face: the two facing edges, element by element
    and, for 8-connectivity, one step either way along the face."""
    shifts = (0, -1, 1) if diagonal else (0,)
    pa, pb = [], []
    n = edge_a.size
    for s in shifts:
        a = edge_a[max(0, -s):n - max(0, s)]
        b = edge_b[max(0, s):n - max(0, -s)]
        both = (a > 0) & (b > 0)
        pa.append(a[both].astype(np.int64) + off_a)
        pb.append(b[both].astype(np.int64) + off_b)
    return np.concatenate(pa), np.concatenate(pb)


def label(x, connectivity=8):
    """Connected components of a 2-D image (nonzero is foreground).

    Returns (labels, count): a dask array of doubles numbering the components
    1, 2, ... by their first pixel in column-major order, and the number of
    components. The chunks are labelled (and kept) on the workers; their small
    summaries come back to merge the labels that touch across chunk faces."""
    _require_2d(x)
    if connectivity not in (4, 8):
        raise ValueError(f"connectivity must be 4 or 8, not {connectivity!r}")
    local = x.map_blocks(_label_block, connectivity, dtype=np.float64).persist()
    row_starts = np.concatenate(([0], np.cumsum(local.chunks[0])))
    col_starts = np.concatenate(([0], np.cumsum(local.chunks[1])))
    blocks = local.to_delayed()
    summaries = dask.compute(*[dask.delayed(_block_summary)(blocks[i, j], row_starts[i], col_starts[j], x.shape[0])
                               for i in range(blocks.shape[0]) for j in range(blocks.shape[1])])
    nb_r, nb_c = blocks.shape
    summ = {(i, j): summaries[i * nb_c + j] for i in range(nb_r) for j in range(nb_c)}
    # Global provisional label = block offset + local label (0 stays background).
    offsets, total = {}, 0
    for key in sorted(summ, key=lambda k: (k[1], k[0])):
        offsets[key] = total
        total += summ[key]["count"]
    uf = _Union(total + 1)
    diagonal = connectivity == 8
    for (i, j), s in summ.items():
        if i + 1 < nb_r:  # face below
            t = summ[(i + 1, j)]
            uf.union_pairs(*_face_pairs(s["bottom"], t["top"], offsets[(i, j)], offsets[(i + 1, j)], diagonal))
        if j + 1 < nb_c:  # face to the right
            t = summ[(i, j + 1)]
            uf.union_pairs(*_face_pairs(s["right"], t["left"], offsets[(i, j)], offsets[(i, j + 1)], diagonal))
        if diagonal and i + 1 < nb_r and j + 1 < nb_c:  # corners across a block diagonal
            a, b = s["bottom"][-1], summ[(i + 1, j + 1)]["top"][0]
            if a > 0 and b > 0:
                uf.union_pairs(np.array([int(a) + offsets[(i, j)]]), np.array([int(b) + offsets[(i + 1, j + 1)]]))
        if diagonal and i > 0 and j + 1 < nb_c:
            a, b = s["top"][-1], summ[(i - 1, j + 1)]["bottom"][0]
            if a > 0 and b > 0:
                uf.union_pairs(np.array([int(a) + offsets[(i, j)]]), np.array([int(b) + offsets[(i - 1, j + 1)]]))
    # Each component's first pixel: the smallest first pixel of its pieces.
    roots = np.array([uf.find(g) for g in range(total + 1)], dtype=np.int64)
    first = np.full(total + 1, np.iinfo(np.int64).max, dtype=np.int64)
    for key, s in summ.items():
        g = np.arange(1, s["count"] + 1, dtype=np.int64) + offsets[key]
        np.minimum.at(first, roots[g], s["first"])
    comp_roots = np.unique(roots[1:]) if total else np.zeros(0, np.int64)
    order = comp_roots[np.argsort(first[comp_roots], kind="stable")]
    number = np.zeros(total + 1, dtype=np.float64)
    number_of_root = np.zeros(total + 1, dtype=np.float64)
    number_of_root[order] = np.arange(1, order.size + 1, dtype=np.float64)
    number[1:] = number_of_root[roots[1:]]
    luts = {key: np.concatenate(([0.0], number[offsets[key] + 1:offsets[key] + summ[key]["count"] + 1]))
            for key in summ}

    def renumber(block, block_info=None):
        i, j = block_info[0]["chunk-location"]
        return luts[(i, j)][block.astype(np.int64)]

    return local.map_blocks(renumber, dtype=np.float64), int(order.size)


# ---- pairwise distances ---------------------------------------------------------------------

def pdist(x, metric="euclidean", **params):
    """Distances between all pairs of rows of an n-by-p dask array, in the condensed order
    (0,1), (0,2), ..., (1,2), ...: a 1-D dask array of n(n-1)/2 values.

    Row blocks are taken pair by pair (the rows of both blocks in one call, from which the
    cross distances are kept), so each pair's distance is computed exactly as in one call.
    Metrics whose parameters come from the data (seuclidean, mahalanobis) take them from
    the whole array, computed once on the client and passed to every block pair."""
    if not isinstance(x, da.Array) or x.ndim != 2:
        raise ValueError("x must be a two-dimensional dask array, one observation per row")
    x = x.rechunk({1: -1})
    if (metric == "seuclidean" and params.get("w") is None) or (metric == "mahalanobis" and params.get("vi") is None):
        # Parameters from the whole data, by the same expressions as pixo.pdist's defaults, so
        # that they agree to the bit (n-by-p observations are small beside their n(n-1)/2 distances).
        xs = np.asarray(x.compute())
        if xs.dtype not in (np.float32, np.float64):
            xs = xs.astype(np.float64)
        if metric == "seuclidean":
            params["w"] = 1.0 / np.var(xs, axis=0, ddof=1)
        else:
            params["vi"] = np.linalg.inv(np.atleast_2d(np.cov(xs.astype(np.float64), rowvar=False)))
    n = x.shape[0]
    starts = np.concatenate(([0], np.cumsum(x.chunks[0])))
    blocks = x.to_delayed().ravel()
    nb = len(blocks)

    def square(*parts):
        # Distances among the rows of the given blocks, as a square matrix.
        rows = np.concatenate(parts, axis=0)
        d = np.asarray(_pixo().pdist(rows, metric, **params))
        m = rows.shape[0]
        out = np.zeros((m, m), dtype=d.dtype)
        iu = np.triu_indices(m, 1)
        out[iu] = d
        return out

    def segment(i, *pieces):
        # The condensed rows of the observations of block i: within the block, then each later block.
        within, crosses = pieces[0], pieces[1:]
        size_i = within.shape[0]
        out = []
        for a in range(size_i):
            out.append(within[a, a + 1:])
            for cross in crosses:
                out.append(cross[a, size_i:])
        return np.concatenate(out) if out else np.zeros(0, dtype=within.dtype)

    dtype = np.float32 if x.dtype == np.float32 else np.float64
    segments = []
    for i in range(nb):
        within = dask.delayed(square)(blocks[i])
        crosses = [dask.delayed(square)(blocks[i], blocks[j]) for j in range(i + 1, nb)]
        size_i = starts[i + 1] - starts[i]
        length = int(sum(n - (starts[i] + a) - 1 for a in range(size_i)))
        segments.append(da.from_delayed(dask.delayed(segment)(i, within, *crosses), shape=(length,), dtype=dtype))
    return da.concatenate(segments) if segments else da.zeros((0,), dtype=dtype)
