"""Device resizing and tomography: bicubic resize (module zoomixgpuvek), Radon
transform on the device (raysumgpuvek) and unfiltered back-projection
(backprojgpuvek).

Filtered back-projection with a ramp filter in NumPy::

    import numpy as np, pixo
    image = np.zeros((128, 128)); image[40:90, 50:80] = 1.0
    theta = np.arange(180.0)                          # degrees
    sino, radii = pixo.radon_gpu(image, theta)        # B x 180, radius 0 in the middle row
    sino = np.asarray(sino)
    n = int(2 ** np.ceil(np.log2(2 * sino.shape[0])))
    ramp = 2 * np.abs(np.fft.fftfreq(n))[:, None]     # |frequency| in cycles per sample, doubled
    filtered = np.real(np.fft.ifft(np.fft.fft(sino, n, axis=0) * ramp, axis=0))[: sino.shape[0]]
    recon = np.asarray(pixo.backproject(filtered, theta, 128))   # ~ image
"""

import numpy as np

from . import _pixo
from ._images import FLOAT_DTYPES, IMAGE_DTYPES, _Image, _result


def resize(image, scale, method="bicubic"):
    """Bicubic resize of a float64 or float32 array by `scale` (module zoomixgpuvek).

    The first two dimensions become ceil(rows * scale) and ceil(columns *
    scale); every further plane is resized with the same weights. Enlarging
    (scale >= 1) samples the 4 x 4 cubic kernel (a = -0.5) with the border
    replicated; shrinking widens the kernel by 1/scale and normalises it, which
    low-pass filters the image (antialiasing). method is "bicubic" or "cubic".
    A DeviceArray image gives a DeviceArray. A 2-D C-order NumPy image is lent
    to the module as it is (a plain copy on a GPU) and resized where it lies,
    as its transpose, with every sum in the same order (the same bits); the
    result comes back in C order without reordering.

    >>> import numpy as np, pixo
    >>> pixo.resize(np.ones((2, 3)), 2.0).shape
    (4, 6)
    """
    img = _Image(image, "image").require(dtypes=FLOAT_DTYPES, two_d=False)
    if img.transposable and not img.empty:
        out = _pixo.call("zoomixgpuvek", (_pixo.lend(img.value.T), float(scale), method, "transposed"), 1)
        return img.transposed_result(out)
    out = _pixo.call("zoomixgpuvek", (img.gpu(), float(scale), method), 1)
    return _result(out, img.on_gpu, img)


def radon_gpu(image, theta=None):
    """Radon transform on the device at the angles `theta` in degrees (module raysumgpuvek).

    image: a 2-D array of any image class (logical, float64, float32, int8 ..
    uint32; complex float64/float32). Each pixel is split into four sub-pixels
    shared linearly between the two nearest radial bins, as pixo.radon does.
    Returns (sinogram, radii): a B x A float64 array (one column per angle,
    complex for a complex image) and the radius of each row. theta defaults
    to 0, 1, ..., 179. The result does not depend on the number of workers.
    A DeviceArray image gives DeviceArray results.
    """
    img = _Image(image, "image").require(dtypes=IMAGE_DTYPES, real=False)
    args = (img.gpu(),)
    if theta is not None:
        th = np.asarray(theta, dtype=np.float64).reshape(1, -1)
        args = (img.gpu(), th)
    sino, radii = _pixo.call("raysumgpuvek", args, 2)
    return _result(sino, img.on_gpu, img), _result(radii, img.on_gpu)


def backproject(projections, theta, size, interpolation="linear"):
    """Unfiltered back-projection into a size x size image (module backprojgpuvek).

    projections: C x A float64 or float32, column a the projection at angle
    theta[a] in degrees (the layout pixo.radon and pixo.radon_gpu return:
    radius 0 at row (C + 1) // 2 - 1). Every pixel sums, over the angles, the
    projection at its radius x cos + y sin (x to the right and y upward from
    the centre pixel), read by "linear" or "nearest" interpolation (samples
    outside a projection count as zero), times pi / (2A). Filter the
    projections first for a filtered back-projection (see the module
    documentation of pixo._tomo). A DeviceArray gives a DeviceArray.
    """
    if interpolation not in ("linear", "nearest"):
        raise ValueError(f"interpolation must be 'linear' or 'nearest', not {interpolation!r}")
    p = _Image(projections, "projections").require(dtypes=FLOAT_DTYPES)
    th = np.deg2rad(np.asarray(theta, dtype=np.float64)).reshape(1, -1)
    out = _pixo.call("backprojgpuvek", (float(size), th, p.gpu(), interpolation == "linear"), 1)
    return _result(out, p.on_gpu, p)
