"""Median filtering and histograms (modules rankwingpuvek and binnixgpuvek)."""

import numpy as np

from . import _pixo
from ._images import IMAGE_DTYPES, _empty_like, _Image, _result

# Classes a histogram counts (logical is not one of them).
COUNTED_DTYPES = tuple(d for d in IMAGE_DTYPES if d != np.dtype(bool))
_COUNTED = frozenset(COUNTED_DTYPES)


def _window_size(size):
    """The odd window edge 3..15 from an int or an (m, n) pair with m == n."""
    if type(size) is int and size in (3, 5, 7, 9, 11, 13, 15):
        return size  # a plain valid size: the checks below, without their arrays
    s = np.asarray(size)
    if s.shape == (2,):
        if s[0] != s[1]:
            raise ValueError(f"the window must be square, not {tuple(s.tolist())}")
        s = s[0]
    if s.ndim != 0 or not np.issubdtype(s.dtype, np.number) or np.iscomplexobj(s):
        raise TypeError(f"size must be an odd integer or a pair of equal odd integers, not {size!r}")
    m = float(s)
    if m != int(m) or int(m) % 2 == 0 or not 3 <= m <= 15:
        raise ValueError(f"size must be odd and from 3 to 15, not {size!r}")
    return int(m)


def median(image, size=3):
    """Median of every size-by-size neighbourhood of a 2-D image (module rankwingpuvek).

    size is odd, 3 to 15 (or a pair (m, m)). Outside its borders the image is
    padded with zeros, so corner pixels see mostly zeros. The result has the
    image's class; a logical image gives the majority of each window. Floating
    images must not hold Inf or NaN (PixoError pixo:rankwingpu:badFirstArg).

    A 2-D C-order NumPy image is filtered as its transpose, which reaches the
    device without reordering: a square window with zero padding looks the
    same from both sides, so the result is the same bit for bit.

    >>> import numpy as np, pixo
    >>> img = np.array([[1, 9, 1, 1],
    ...                 [1, 1, 1, 1],
    ...                 [1, 1, 1, 9]], dtype=np.uint8)
    >>> pixo.median(img)
    array([[0, 1, 1, 0],
           [1, 1, 1, 1],
           [0, 1, 1, 0]], dtype=uint8)
    """
    img = _Image(image, "image").require()
    n = _window_size(size)
    if img.empty:
        return _empty_like(img)
    window = [float(n), float(n)]
    if img.transposable:
        out = _pixo.call("rankwingpuvek", (img.value.T, window), 1, True, 1)
        return img.transposed_result(out)
    out = _pixo.call("rankwingpuvek", (img.gpu(), window), 1)
    return _result(out, img.on_gpu, img)


def histogram(image, bins=256, centers=False):
    """Counts of a 2-D image in `bins` equal bins over its class's range (module binnixgpuvek).

    The range is [0, 1] for float64/float32 images (values below 0 count in
    the first bin, above 1 in the last) and the whole integer range for integer
    images. Element v falls into the bin whose centre is nearest, halves going
    up: floor(v * (bins - 1) + 0.5) for floating images. NaN counts in the
    first bin, with a PixoWarning. Returns the counts as float64, or
    (counts, centres) when centers is true; a NumPy image gives 1-D NumPy
    arrays of length `bins`, a DeviceArray image bins-by-1 DeviceArrays.
    Counts do not depend on the order of the elements, so a C-order NumPy
    image is counted as its transpose, without reordering.

    >>> import numpy as np, pixo
    >>> pixo.histogram(np.array([[0, 0, 255], [1, 1, 1]], dtype=np.uint8), bins=3)
    array([5., 0., 1.])
    >>> counts, centres = pixo.histogram(np.array([[0.1, 0.6, 1.0]]), bins=3, centers=True)
    >>> counts, centres
    (array([1., 1., 1.]), array([0. , 0.5, 1. ]))
    """
    if (type(image) is np.ndarray and type(bins) is int and not centers and image.ndim == 2
            and image.dtype in _COUNTED and 1 <= bins < 2**32 and image.flags.c_contiguous):
        # The common call, checked as below without building the argument's
        # record: a 2-D C-order image counted as its transpose.
        return _pixo.call("binnixgpuvek", (image.T, float(bins)), 1, True, 1).reshape(-1)
    img = _Image(image, "image").require(dtypes=COUNTED_DTYPES)
    if type(bins) is int and 1 <= bins < 2**32:
        b = bins  # a plain count: the checks below, without their arrays
    else:
        b = np.asarray(bins)
        if b.ndim != 0 or not np.issubdtype(b.dtype, np.number) or np.iscomplexobj(b):
            raise TypeError(f"bins must be an integer, not {bins!r}")
        if not (b >= 1 and b == np.floor(b) and b < 2**32):
            raise ValueError(f"bins must be an integer from 1 to 2**32 - 1, not {bins!r}")
    nout = 2 if centers else 1
    src = _pixo.lend(img.value.T) if img.transposable else img.gpu()
    outs = _pixo.call("binnixgpuvek", (src, float(b)), nout, not img.on_gpu)
    outs = outs if centers else (outs,)
    if not img.on_gpu:
        outs = tuple(o.reshape(-1) for o in outs)
    return outs if centers else outs[0]
