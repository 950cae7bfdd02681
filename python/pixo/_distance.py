"""Exact Euclidean distance transform (module nearfggpuvek)."""

import numpy as np

from . import _pixo
from ._images import IMAGE_DTYPES, _Image, _result

_IMAGE_DTYPE_SET = frozenset(IMAGE_DTYPES)


def distance_transform(image, return_indices=False):
    """Distance from every pixel of a 2-D image to its nearest nonzero pixel.

    The image may be of any of the nine image element types (bool, float64,
    float32, int8, uint8, int16, uint16, int32, uint32); nonzero pixels, NaN
    included, are the foreground. Distances are exact Euclidean distances in
    float32 (+inf everywhere when the image has no nonzero pixel). With
    return_indices=True the result is (distances, indices): for every pixel the
    1-based column-major linear index (uint32) of its nearest nonzero pixel,
    0 when there is none; among pixels at the same distance the smallest index
    wins. Images given as DeviceArray objects give DeviceArray results.
    A C-order image is transformed where it lies, as its transpose: the
    module numbers the pixels and breaks ties as for the image itself and
    returns the transposes of its results, which come back in C order without
    a copy, the same bits as for a Fortran-order copy of the image.

    Example (the foreground here is what SciPy's transform measures to, so
    the distances equal scipy.ndimage.distance_transform_edt(mask == 0)):

        >>> import numpy as np, pixo
        >>> mask = np.zeros((3, 4), bool); mask[0, 0] = True
        >>> d, i = pixo.distance_transform(mask, return_indices=True)
        >>> d[2, 3] == np.float32(np.hypot(2, 3)), int(i[2, 3])
        (True, 1)
        >>> np.unravel_index(i - 1, mask.shape, order="F")[0][2, 3]   # its row
        0
    """
    nout = 2 if return_indices else 1
    if (type(image) is np.ndarray and image.ndim == 2 and image.size and image.flags.c_contiguous
            and image.dtype in _IMAGE_DTYPE_SET):
        # The common call, checked as below without building the argument's
        # record: a 2-D C-order image transformed as its transpose (below).
        out = _pixo.call("nearfggpuvek", (image.T, "euclidean", "transposed"), nout, True, 1)
        return tuple(o.T for o in out) if return_indices else out.T
    img = _Image(image, "image").require()
    if img.empty:
        d = np.zeros(img.shape, np.float32, order="F")
        out = (d, np.zeros(img.shape, np.uint32, order="F"))
        if img.on_gpu:
            out = tuple(_pixo.to_gpu(o) for o in out)
        return out if return_indices else out[0]
    if img.transposable:
        out = _pixo.call("nearfggpuvek", (img.value.T, "euclidean", "transposed"), nout, True, 1)
        if return_indices:
            return tuple(img.transposed_result(o) for o in out)
        return img.transposed_result(out)
    out = _pixo.call("nearfggpuvek", (img.gpu(),), nout)
    if return_indices:
        return tuple(_result(o, img.on_gpu, img) for o in out)
    return _result(out, img.on_gpu, img)
