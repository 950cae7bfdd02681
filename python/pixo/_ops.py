"""Convenience functions: the calling layer of the modules.

Each function checks its arguments, fills in defaults, brings the arguments into
the exact form its module expects (device residency, class, shape) and calls the
module. Images given as DeviceArray objects give DeviceArray results; images given as
NumPy arrays (or anything NumPy accepts) give NumPy results, the device round
trip being done here.

NumPy results are arrays of their own (never views of memory a later call
could reuse), in the image's order: Fortran order for a Fortran-order image, C
order otherwise; a result of the image's host shape takes the image's own shape
(a 1-D image gives a 1-D result).
"""

import math

import numpy as np

from . import _pixo
from ._images import FLOAT_DTYPES, IMAGE_DTYPES, _connectivity, _empty_like, _Image, _result, _scalar_of
from ._tomo import radon_gpu

_IMAGE_DTYPE_SET = frozenset(IMAGE_DTYPES)
_BORDERS = ("constant", "replicate", "symmetric")

def filter3x3(image, h, border="replicate", fill=0):
    """Convolves a 2-D image with the 3-by-3 kernel `h` (module lintapgpuvek).

    border: "constant" (neighbours outside the image are `fill`), "replicate" or
    "symmetric" (both take the nearest image element). The result has the image's
    class; integer results are truncated toward zero and saturated.

    A 2-D C-order NumPy image is not reordered: its memory, a column-major
    array of the transpose, is lent to the module as it is (a plain copy on a
    GPU), the module filters it as the transpose of the image (summing every
    element's neighbours in the same order as for the image itself, so the
    bits are the same) and the result, the transpose again, becomes a C-order
    array without reordering.
    """
    if (type(image) is np.ndarray and image.ndim == 2 and image.dtype in _IMAGE_DTYPE_SET and image.size
            and image.flags.c_contiguous and type(border) is str and border in _BORDERS):
        # The common call, checked as below without building the argument's
        # record: a 2-D C-order image filtered as its transpose (see below).
        hk = np.asarray(h, dtype=np.float64)
        if hk.shape == (3, 3):
            fill = _scalar_of(fill, image.dtype, "fill")
            return _pixo.call("lintapgpuvek", (image.T, hk, border, fill, "transposed"), 1, True, 3).T
    img = _Image(image, "image").require()
    hk = np.asarray(h, dtype=np.float64)
    if hk.shape != (3, 3):
        raise ValueError(f"h must be a 3-by-3 matrix, not of shape {hk.shape}")
    if border not in _BORDERS:
        raise ValueError(f'border must be "constant", "replicate" or "symmetric", not {border!r}')
    fill = _scalar_of(fill, img.dtype, "fill")
    if img.empty:
        return _empty_like(img)
    if img.transposable:
        # The coefficients are lent too (a device copy unless in Fortran order).
        out = _pixo.call("lintapgpuvek", (img.value.T, hk, border, fill, "transposed"), 1, True, 3)
        return img.transposed_result(out)
    out = _pixo.call("lintapgpuvek", (img.gpu(), hk, border, fill), 1, False, 2)
    return _result(out, img.on_gpu, img)


def lookup3x3(image, lut):
    """Replaces every element of a binary image by `lut[code]` (module nbrcodegpuvek).

    The 9-bit code of an element sums 2**(i + 3*j) over its 3-by-3 neighbourhood
    (i the row, j the column of the neighbour within the window, both 0..2;
    outside the image counts as 0). NumPy images are taken as `image != 0`; `lut`
    has 512 entries of any image class, which is the class of the result.
    """
    img = _Image(image, "image")
    if not img.on_gpu and img.dtype != np.bool_:
        img.require(real=True)
        img.value = img.value != 0
        img.dtype = np.dtype(bool)
    img.require(dtypes=(np.dtype(bool),))
    table = _Image(lut, "lut").require(two_d=False)
    if int(np.prod(table.shape)) != 512:
        raise ValueError("lut must have 512 entries")
    if img.empty:
        return _empty_like(img, table.dtype)
    out = _pixo.call("nbrcodegpuvek", (img.gpu(), table.gpu()), 1)
    return _result(out, img.on_gpu, img)


def _same_geometry(a, b):
    if a.shape != b.shape or a.dtype != b.dtype:
        raise ValueError(
            f"{a.name} and {b.name} must have the same shape and element type "
            f"({a.shape} {a.dtype} against {b.shape} {b.dtype})"
        )


def reconstruct(marker, mask, conn=8):
    """Morphological reconstruction of `marker` under `mask` (module georebuildgpuvek)."""
    mk = _Image(marker, "marker").require()
    ms = _Image(mask, "mask").require()
    _same_geometry(mk, ms)
    c = _connectivity(conn)
    if ms.empty:
        return _empty_like(ms)
    out = _pixo.call("georebuildgpuvek", (mk.gpu(), ms.gpu(), c), 1)
    return _result(out, mk.on_gpu or ms.on_gpu, mk)


def regional_maxima(image, conn=8):
    """Logical map of the regional maxima of a 2-D image (module crestfindgpuvek).

    A C-order NumPy image is run as its transpose, read where it lies: a
    transposed neighbourhood is a neighbourhood under either connectivity, so
    the maxima of the transpose are the transposed maxima, bit for bit, and the
    map comes back in C order without reordering.
    """
    img = _Image(image, "image").require()
    c = _connectivity(conn)
    if img.empty:
        return _empty_like(img, np.bool_)
    if img.transposable:
        out = _pixo.call("crestfindgpuvek", (_pixo.lend(img.value.T), c), 1)
        return img.transposed_result(out)
    out = _pixo.call("crestfindgpuvek", (img.gpu(), c), 1)
    return _result(out, img.on_gpu, img)


def thin_edges(magnitude, gx, gy, fx=1.0, fy=1.0, diagonal=False, tolerance=0.0, threshold=0.0):
    """Thin edge map from a gradient magnitude and its two components (module ridgethingpuvek).

    An element is an edge when its magnitude exceeds `threshold` and is a local
    maximum across the gradient direction. `diagonal` selects the diagonal
    neighbour geometry (gradients along the diagonals) instead of rows and
    columns; `fx`, `fy` and `tolerance` enter the direction tests.
    """
    b = _Image(magnitude, "magnitude").require(dtypes=FLOAT_DTYPES)
    bx = _Image(gx, "gx").require(dtypes=FLOAT_DTYPES)
    by = _Image(gy, "gy").require(dtypes=FLOAT_DTYPES)
    _same_geometry(b, bx)
    _same_geometry(b, by)
    args = (b.gpu(), bx.gpu(), by.gpu(), float(fx), float(fy), bool(diagonal), float(tolerance), float(threshold))
    out = _pixo.call("ridgethingpuvek", args, 1)
    return _result(out, b.on_gpu or bx.on_gpu or by.on_gpu, b)


def zero_crossings(image, threshold=0.0):
    """Logical map of the zero crossings of a 2-D image (module signflipgpuvek)."""
    img = _Image(image, "image").require(dtypes=FLOAT_DTYPES)
    out = _pixo.call("signflipgpuvek", (img.gpu(), float(threshold)), 1)
    return _result(out, img.on_gpu, img)


def pad(image, amounts, fill=0, direction="both"):
    """Pads a uint8 or logical image with a constant (module bytefillvek).

    `amounts` gives one count per dimension (missing trailing ones are 0; a
    count for a dimension beyond the image's pads that singleton dimension);
    with direction "both" it may also be a 2-by-k array of counts before (first
    row) and after (second row) each dimension. `fill` is a value in 0..255
    (for a logical image, true when non-zero).

    A NumPy image is never reordered, and its result is not copied: padding
    knows no order of dimensions, so a C-order image (a strided one is made
    C-contiguous first) is padded as its transpose, the column-major array its
    memory already is, with the amounts reversed; the module reads that memory
    in place (lent to the call) and the padded transpose becomes the C-order
    result. A Fortran-order image is lent as it is and gives a Fortran-order
    result. Either way the result has as many dimensions as the image (more
    when amounts pad further ones) and memory of its own.
    """
    img = _Image(image, "image").require(dtypes=_PAD_DTYPES, two_d=False)
    if direction not in ("pre", "post", "both"):
        raise ValueError(f'direction must be "pre", "post" or "both", not {direction!r}')
    shape, forward, reversed_amounts = _pad_plan(img.shape, amounts, direction)
    if type(fill) is int and 0 <= fill <= 255:
        fill = _scalar_of(fill, img.dtype, "fill")  # kept per value: the same as below
    else:
        fill = np.asarray(fill)
        if fill.size != 1 or not (0 <= float(fill.reshape(())) <= 255):
            raise ValueError("fill must be one value in 0..255")
        fill = fill.reshape(()).astype(img.dtype)
    if img.on_gpu:
        return _pixo.call("bytefillvek", (img.value, forward, fill, direction), 1)
    if img.order == "F":
        out = _pixo.call("bytefillvek", (img.gpu(), forward, fill, direction), 1)
        res = out._take_numpy()
        if res.shape != shape:
            res = res.reshape(shape, order="F")
    else:
        a = img.value if img.value.flags.c_contiguous else np.ascontiguousarray(img.value)
        if a.ndim < len(shape):
            # Dimensions the amounts add are trailing singletons of the
            # image: leading ones of its transpose.
            a = a.reshape(a.shape + (1,) * (len(shape) - a.ndim))
        out = _pixo.call("bytefillvek", (_pixo.lend(a.T), reversed_amounts, fill, direction), 1)
        res = out._take_numpy().T
        if res.shape != shape:
            res = res.reshape(shape)
    if shape == img.shape and img.user_shape != img.shape:
        res = res.reshape(img.user_shape)  # a 1-D image was padded as one row
    return res


_PAD_DTYPES = (np.dtype(bool), np.dtype(np.uint8))

# Plans of pad calls whose amounts were a plain list or tuple, per image shape,
# amounts and direction: a small call's checks and shapes cost more than
# looking them up. Only a few are kept; the arguments they hold are never
# changed.
_PAD_PLANS = {}


def _pad_plan(shape, amounts, direction):
    """The result's shape and the module's amounts for the image as it is and
    for its transpose (the amounts reversed, zero-extended to the result's
    dimensions)."""
    key = None
    if type(amounts) in (list, tuple):
        key = (shape, direction, *amounts)
        try:
            found = _PAD_PLANS.get(key)
        except TypeError:  # elements that are not numbers: the checks below
            found = key = None
        if found is not None:
            return found
    rows = _amount_rows(amounts, direction)
    out_shape, used = _padded_shape(shape, rows, direction)
    reversed_rows = [(r[:used] + [0] * (used - len(r)))[::-1] for r in rows]
    plan = (out_shape, _amount_array(rows), _amount_array(reversed_rows))
    if key is not None:
        if len(_PAD_PLANS) >= 256:
            _PAD_PLANS.clear()
        _PAD_PLANS[key] = plan
    return plan


def _amount_rows(amounts, direction):
    """The pad amounts as one or two rows of ints (checked)."""
    if type(amounts) in (list, tuple) and all(type(v) is int or type(v) is float for v in amounts):
        rows = [list(amounts)]  # a plain vector (the common case): no NumPy array needed
    else:
        amt = np.asarray(amounts, dtype=np.float64)
        if amt.ndim == 2 and amt.shape[0] == 2 and direction != "both":
            raise ValueError('a 2-row amounts array needs direction="both"')
        if amt.ndim > 2 or (amt.ndim == 2 and amt.shape[0] not in (1, 2)):
            raise ValueError("amounts must be a vector or a 2-by-k array")
        rows = (amt.reshape(1, -1) if amt.ndim < 2 else amt).tolist()
    for row in rows:
        for v in row:
            if not (math.isfinite(v) and v >= 0 and v == math.trunc(v)):
                raise ValueError("amounts must be non-negative whole numbers")
    return [[int(v) for v in row] for row in rows]


def _amount_array(rows):
    """The amounts as the module reads them: a row of doubles (a plain list
    becomes one), or a 2-by-k array."""
    if len(rows) == 1:
        return [float(v) for v in rows[0]]
    return np.array(rows, dtype=np.float64, order="F")


def _padded_shape(shape, rows, direction):
    """The shape pad gives an image of host shape `shape`, and how many
    dimensions the amounts reach: as the module reads them, trailing zero
    amounts add no dimension and a non-zero one pads a singleton dimension."""
    first, last = rows[0], rows[-1]
    k = reached = len(first)
    while reached and not (first[reached - 1] or last[reached - 1]):
        reached -= 1
    dims = max(len(shape), reached)
    both = direction == "both"
    out = list(shape) + [1] * (dims - len(shape))
    for j in range(min(k, dims)):
        out[j] += first[j] + last[j] if both else first[j]
    return tuple(out), dims


def resize_dim(image, weights, indices, dim):
    """Resamples a host image along one dimension (module zoomixvek).

    Output position j along dimension `dim` (1 = rows, 2 = columns) is the sum
    over k of weights[k, j] times the input at the 1-based position
    indices[k, j]. A logical image is resampled as uint8 (0 and 1) and gives a
    uint8 result. A C-order image is not reordered: it is resampled as its
    transpose along the other dimension (the same bits), and its result is
    C-order; other layouts are copied to column-major order first.
    """
    img = np.asarray(image)
    if img.dtype == np.bool_:
        img = img.astype(np.uint8)
    if img.dtype.kind not in "iufc":
        raise TypeError(f"image must be a numeric or logical array, not of element type {img.dtype}")
    if img.ndim > 3:
        raise ValueError("image must have at most three dimensions")
    w = np.asarray(weights, dtype=np.float64)
    x = np.asarray(indices, dtype=np.float64)
    if w.ndim != 2 or w.shape != x.shape:
        raise ValueError("weights and indices must be matrices of the same shape")
    if dim not in (1, 2):
        raise ValueError(f"dim must be 1 or 2, not {dim!r}")
    host_shape = img.shape if img.ndim >= 2 else (1, img.size)
    length = host_shape[dim - 1]
    if x.size and (np.any(x != np.trunc(x)) or x.min() < 1 or x.max() > length):
        raise ValueError(f"indices must be whole numbers in 1..{length}")
    if img.ndim in (2, 3) and img.flags.c_contiguous:
        return _resize_dim_c_order(img, w, x, dim)
    return _pixo.call("zoomixvek", (img, w, x, float(dim)), 1)


def _resize_dim_c_order(img, w, x, dim):
    """resize_dim of a C-order image without reordering it: its bytes seen in
    column-major order are its transpose, resampled along the matching
    dimension (each output element the same sum in the same order, so the same
    bits), and the result's bytes are the C-order result. A 3-D R-by-C-by-L
    image is L-by-C-by-R there: its columns are resampled as the columns of
    that array (planes R), its rows as the columns of the (L*C)-by-R matrix
    of the same bytes."""
    t = img.T
    if img.ndim == 2:
        out = _pixo.call("zoomixvek", (t, w, x, 3.0 - dim), 1)
    elif dim == 2:
        out = _pixo.call("zoomixvek", (t, w, x, 2.0), 1)
    else:
        rows, cols, planes = img.shape
        out = _pixo.call("zoomixvek", (t.reshape(planes * cols, rows, order="F"), w, x, 2.0), 1)
    # The copying path's shape: trailing singleton planes dropped, as the
    # host's arrays do.
    shape = list(img.shape)
    shape[dim - 1] = w.shape[1]
    while len(shape) > 2 and shape[-1] == 1:
        shape.pop()
    return np.asarray(out).ravel(order="K").reshape(shape)


def radon(image, theta=None, device=False):
    """Radon transform of a host image at the angles `theta` in degrees (module raysumc).

    Returns (sinogram, radii): one column per angle and the radial coordinate of
    each row. theta defaults to 0, 1, ..., 179. device=True computes it on the
    device instead (pixo.radon_gpu: every image class, results on the device
    for a DeviceArray image).
    """
    if device:

        return radon_gpu(image, theta)
    img = np.asarray(image)
    img = img.astype(np.complex128 if np.iscomplexobj(img) else np.float64, copy=False)
    th = np.arange(180.0) if theta is None else np.asarray(theta, dtype=np.float64)
    return _pixo.call("raysumc", (img, th), 2)


_METRICS = {
    "euclidean": "euc",
    "seuclidean": "seu",
    "cityblock": "cit",
    "minkowski": "min",
    "chebychev": "che",
    "hamming": "ham",
    "jaccard": "jac",
    "cosine": "cos",
    "correlation": "cor",
    "mahalanobis": "mah",
}


def pdist(x, metric="euclidean", p=2.0, w=None, vi=None):
    """Distances between all pairs of rows of `x` (module pairgapvek).

    x: n-by-p, one observation per row, float64 or float32. Returns the n(n-1)/2
    distances as a 1-D array in the order (0,1), (0,2), ..., (1,2), ...
    metric: euclidean, seuclidean (weights `w`, default 1/variance), cityblock,
    minkowski (exponent `p`), chebychev, hamming, jaccard, cosine, correlation,
    mahalanobis (`vi`: inverse covariance, default from the data).
    """
    if metric not in _METRICS:
        raise ValueError(f"unknown metric {metric!r}; known: {', '.join(_METRICS)}")
    x = np.asarray(x)
    if x.dtype not in FLOAT_DTYPES:
        x = x.astype(np.float64)
    if x.ndim != 2:
        raise ValueError("x must be a matrix with one observation per row")
    dt = x.dtype
    param = None
    if metric == "seuclidean":
        param = 1.0 / np.var(x, axis=0, ddof=1) if w is None else np.asarray(w)
        param = np.asarray(param, dtype=dt).reshape(-1)
        if param.size != x.shape[1]:
            raise ValueError("w must have one weight per variable")
    elif metric == "minkowski":
        if not p > 0:
            raise ValueError("p must be positive")
        param = float(p)
    elif metric in ("cosine", "correlation"):
        x = x - x.mean(axis=1, keepdims=True) if metric == "correlation" else x
        norms = np.sqrt(np.sum(x.astype(np.float64) ** 2, axis=1, keepdims=True))
        x = (x / norms).astype(dt)
    elif metric == "mahalanobis":
        # One variable: the covariance is a 1-by-1 matrix (NumPy gives a 0-d value).
        if vi is None:
            inv_cov = np.linalg.inv(np.atleast_2d(np.cov(x.astype(np.float64), rowvar=False)))
        else:
            inv_cov = np.atleast_2d(np.asarray(vi, dtype=np.float64))
        if inv_cov.shape != (x.shape[1], x.shape[1]):
            raise ValueError("vi must be a square matrix with one row and one column per variable")
        # The module reads the upper triangle S of the inverse of R, where the
        # covariance is R^T R: then S S^T is the inverse covariance.
        r = np.linalg.cholesky(np.linalg.inv(inv_cov)).T
        param = np.asfortranarray(np.linalg.inv(r).astype(dt))
    args = (x.T, _METRICS[metric]) if param is None else (x.T, _METRICS[metric], param)
    return _pixo.call("pairgapvek", args, 1).reshape(-1)
