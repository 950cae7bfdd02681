"""Inputs shared by the case files: realistic images made reproducibly."""
import numpy as np

RNG_SEED = 20261213


def rng(seed=0):
    return np.random.default_rng(RNG_SEED + seed)


def noise(shape, dtype, seed=0):
    """Uniform noise over the class's range (0..1 for floating point)."""
    g = rng(seed)
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        return g.random(shape).astype(dtype)
    if dtype.kind == "b":
        return g.random(shape) < 0.5
    info = np.iinfo(dtype)
    return g.integers(info.min, info.max, size=shape, endpoint=True, dtype=dtype)


def smooth(shape, sigma=8.0, seed=0):
    """Smooth noise in 0..1 (blobs after a threshold)."""
    from scipy import ndimage
    f = ndimage.gaussian_filter(rng(seed).random(shape), sigma)
    f -= f.min()
    return f / max(f.max(), 1e-300)


def blobs(shape, density=0.5, sigma=8.0, seed=0):
    f = smooth(shape, sigma, seed)
    return f > np.quantile(f, 1 - density)


def random_mask(shape, density, seed=0):
    return rng(seed).random(shape) < density


def camera(size=None):
    import skimage.data
    img = skimage.data.camera()
    if size:
        import cv2
        img = cv2.resize(img, (size, size), interpolation=cv2.INTER_LINEAR)
    return img
