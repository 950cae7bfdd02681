"""Rotation, flat erosion/dilation and RGB/YCbCr conversion: the calling layer
of the modules built on the device's image primitives (swivixgpuvek,
shapeopvekgpu, lumafwdgpuvek, lumainvgpuvek).

Images given as DeviceArray objects give DeviceArray results; NumPy images give
NumPy results.
"""

import math

import numpy as np

from . import _pixo
from ._images import _Image, _result

_ROTATE_DTYPES = tuple(np.dtype(t) for t in ("bool", "uint8", "uint16", "float32"))
_BYTE_DTYPES = (np.dtype("bool"), np.dtype("uint8"))
_UINT8_DTYPES = (np.dtype("uint8"),)
_UINT8 = np.dtype("uint8")
_METHODS = ("nearest", "bilinear", "bicubic")


def rotate(image, angle, output_shape=None, method="bilinear"):
    """Rotates `image` by `angle` degrees counter-clockwise about its centre
    (module swivixgpuvek).

    output_shape: (rows, columns) of the result; None keeps the image's size
    (the corners are cropped). The centre of the rotated image lands on the
    centre of the output; pixels no image pixel reaches are 0. Pages (further
    dimensions) are rotated alike. method: "nearest", "bilinear" or "bicubic"
    (Keys' cubic convolution, a = -0.5). Classes: bool, uint8, uint16, float32;
    integer results are rounded (halves away from zero) and saturated.

    A 2-D C-order NumPy image is not copied to column-major order: the module
    rotates it where it lies, as the transpose of the image (each pixel
    computed with the same arithmetic in the same order, so the bits are those
    of rotating the Fortran-order image), and the result, the transpose
    again, becomes a C-order array without reordering.

    >>> import numpy as np, pixo
    >>> a = np.arange(6, dtype=np.uint8).reshape(2, 3)
    >>> pixo.rotate(a, 90, output_shape=(3, 2), method="nearest")
    array([[2, 5],
           [1, 4],
           [0, 3]], dtype=uint8)
    """
    img = _Image(image, "image").require(_ROTATE_DTYPES, two_d=False)
    if method not in _METHODS:
        raise ValueError(f'method must be "nearest", "bilinear" or "bicubic", not {method!r}')
    angle = float(angle)
    if not math.isfinite(angle):
        raise ValueError("angle must be finite")
    if output_shape is None:
        output_shape = img.shape[:2]
    rows, cols = (int(v) for v in output_shape)
    if rows < 0 or cols < 0:
        raise ValueError(f"output_shape must be non-negative, not {output_shape!r}")
    if img.transposable:
        # The module's output size names the stored output's dimensions: the
        # transpose of the rotated image is cols x rows.
        out = _pixo.call("swivixgpuvek", (img.value.T, angle, method, [float(cols), float(rows)], "transposed"),
                         1, True, 1)
        return img.transposed_result(out)
    out = _pixo.call("swivixgpuvek", (img.gpu(), angle, method, [float(rows), float(cols)]), 1)
    return _result(out, img.on_gpu, img)


_BYTES = frozenset(_BYTE_DTYPES)


def _shapeop(source, fp, rows, cols, operation, take=False, lend_source=False):
    """The module on `source` (rows x cols, pages after; lent to the call when
    `lend_source`) and the 2-D byte footprint `fp` (lent), each result pixel
    centred on its own image pixel; the result a NumPy array in Fortran order
    when `take`."""
    ms, ns = fp.shape
    ar, ac = ms // 2, ns // 2
    # The module reads the image itself ("unpadded"): outside it counts as the
    # operation's identity, so the border never wins, and no padded copy is
    # made.
    return _pixo.call(
        "shapeopvekgpu",
        (source, fp, [float(ar), float(ac)], [float(-ar), float(-ac)], [float(rows), float(cols)],
         operation, "unpadded"),
        1,
        take,
        3 if lend_source else 2,
    )


def _morphology(image, footprint, operation):
    if (type(image) is np.ndarray and type(footprint) is np.ndarray and image.ndim == 2 and footprint.ndim == 2
            and image.dtype in _BYTES and footprint.dtype in _BYTES and image.size and footprint.size
            and image.flags.c_contiguous):
        # The common call, checked as below without building the argument's
        # record: a 2-D C-order image processed as its transpose (see below).
        rows, cols = image.shape
        return _shapeop(image.T, footprint.T, cols, rows, operation, True, True).T
    img = _Image(image, "image").require(_BYTE_DTYPES, two_d=False)
    fp = footprint if type(footprint) is np.ndarray else np.asarray(footprint)
    if fp.ndim == 1:
        fp = fp.reshape(1, -1)
    if fp.ndim != 2 or fp.size == 0:
        raise ValueError(f"footprint must be a non-empty 2-D array, not of shape {fp.shape}")
    if fp.dtype not in _BYTE_DTYPES:
        fp = fp != 0  # bool and uint8 footprints go as they are: the module takes nonzero bytes as set
    if 0 in img.shape:
        return _result(_pixo.to_gpu(np.zeros(img.shape, img.dtype, order="F")), img.on_gpu, img)
    rows, cols = img.shape[:2]
    # A flat footprint's minimum or maximum reads the same elements of the
    # transposed image through the transposed footprint (whose centre is the
    # transposed centre), so a C-order image is processed as its transpose.
    if img.transposable:
        out = _shapeop(img.value.T, fp.T, cols, rows, operation, True, True)
        return img.transposed_result(out)
    out = _shapeop(img.gpu(), fp, rows, cols, operation)
    return _result(out, img.on_gpu, img)


def erode(image, footprint):
    """Flat erosion of a bool or uint8 image: the minimum over the footprint's
    nonzero entries, centred on entry (rows // 2, columns // 2) of the
    footprint (module shapeopvekgpu). Outside the image counts as the largest
    value, so the border never erodes. Pages (further dimensions) are
    processed alike. A 2-D C-order NumPy image is eroded as its transpose by
    the transposed footprint, without reordering (the same bits).

    >>> import numpy as np, pixo
    >>> a = np.array([[5, 5, 5], [5, 1, 5], [5, 5, 5]], np.uint8)
    >>> pixo.erode(a, np.ones((1, 3), bool))
    array([[5, 5, 5],
           [1, 1, 1],
           [5, 5, 5]], dtype=uint8)
    """
    return _morphology(image, footprint, "erode")


def dilate(image, footprint):
    """Flat dilation of a bool or uint8 image: the maximum over the footprint's
    nonzero entries, centred on entry (rows // 2, columns // 2) of the
    footprint (module shapeopvekgpu). Outside the image counts as 0. A 2-D
    C-order NumPy image is dilated as its transpose by the transposed
    footprint, without reordering (the same bits).

    >>> import numpy as np, pixo
    >>> a = np.zeros((3, 3), bool); a[1, 1] = True
    >>> pixo.dilate(a, [[0, 1, 0], [1, 1, 1], [0, 1, 0]]).astype(int)
    array([[0, 1, 0],
           [1, 1, 1],
           [0, 1, 0]])
    """
    return _morphology(image, footprint, "dilate")


def _colour(image, module):
    if (type(image) is np.ndarray and image.ndim == 3 and image.shape[2] == 3 and image.dtype == _UINT8
            and image.size and image.flags.c_contiguous):
        # The common call, checked as below without building the argument's
        # record: a C-order image converted where it lies (see below).
        out = _pixo.call(module, (image.T, "interleaved"), 1, True, 1).T
        return out if out.shape == image.shape else out.reshape(image.shape)
    img = _Image(image, "image").require(_UINT8_DTYPES, two_d=False)
    if len(img.shape) != 3 or img.shape[2] != 3:
        raise ValueError(f"image must be M-by-N-by-3, not of shape {img.shape}")
    if not img.on_gpu and img.order == "C":
        # Every host image but a Fortran-order one gives a C-order result.
        # A C-order image, seen column-major, is a 3-by-N-by-M array with each
        # pixel's channels side by side: the module converts it as it lies
        # (lent, no copy) and its output, handed over, is the C-order result
        # once transposed back (no copy either). Other layouts are first made
        # C-order. The conversion is pixel by pixel: the same bits.
        v = np.ascontiguousarray(img.value)
        out = _pixo.call(module, (v.T, "interleaved"), 1, True, 1).T
        # A single row comes back without its trailing dimension of one.
        return out if out.shape == img.shape else out.reshape(img.shape)
    out = _pixo.call(module, (img.gpu(),), 1)
    return _result(out, img.on_gpu, img)


def rgb2ycbcr(image):
    """RGB to YCbCr (ITU-R BT.601, studio range: Y in [16, 235], Cb and Cr in
    [16, 240]) of an M-by-N-by-3 uint8 image (module lumafwdgpuvek):
    Y = 0.257 R + 0.504 G + 0.098 B + 16, Cb = -0.148 R - 0.291 G + 0.439 B + 128,
    Cr = 0.439 R - 0.368 G - 0.071 B + 128, rounded (halves away from zero).
    A C-order NumPy image is converted where it lies, each pixel's channels
    side by side, and its C-order result is handed over: no copy either way
    (other non-Fortran layouts are copied to C order first). Fortran-order
    images give Fortran-order results, device images device results; every
    path gives the same bits.

    >>> import numpy as np, pixo
    >>> pixo.rgb2ycbcr(np.array([[[255, 255, 255]]], np.uint8))
    array([[[235, 128, 128]]], dtype=uint8)
    """
    return _colour(image, "lumafwdgpuvek")


def ycbcr2rgb(image):
    """YCbCr (BT.601, studio range) back to RGB of an M-by-N-by-3 uint8 image
    (module lumainvgpuvek): with y = 1.164 (Y - 16), R = y + 1.596 (Cr - 128),
    G = y - 0.813 (Cr - 128) - 0.392 (Cb - 128), B = y + 2.017 (Cb - 128),
    rounded (halves away from zero) and saturated to [0, 255]. Layouts are
    handled as in rgb2ycbcr: a C-order image is converted where it lies and
    its result handed over, without a copy.

    >>> import numpy as np, pixo
    >>> pixo.ycbcr2rgb(np.array([[[235, 128, 128]]], np.uint8))
    array([[[255, 255, 255]]], dtype=uint8)
    """
    return _colour(image, "lumainvgpuvek")
