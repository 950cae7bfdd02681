"""Prints one line per module call: the call's name and a digest of its results'
bytes, then the instruction set in use. Runs every module on fixed pseudo-random
inputs (vector bodies and tails, every class the call takes) so that two runs
under different instruction sets (PIXO_CPU_TARGET, or an emulated processor)
can be compared line by line: the results must be the same bits.

    PYTHONPATH=build/python PIXO_MODULE_PATH=build/modules python3 tests/targets/digests.py
"""

import hashlib

import numpy as np

import pixo


def digest(value):
    h = hashlib.sha256()

    def feed(v):
        if isinstance(v, (tuple, list)):
            for item in v:
                feed(item)
            return
        a = np.asarray(v)
        h.update(str(a.dtype).encode() + str(a.shape).encode())
        h.update(np.ascontiguousarray(a).tobytes())

    feed(value)
    return h.hexdigest()[:16]


def calls():
    rng = np.random.default_rng(24)
    shape = (67, 141)
    real = rng.standard_normal(shape)
    single = real.astype(np.float32)
    small = rng.integers(0, 256, shape).astype(np.uint8)
    mask = rng.random(shape) < 0.4
    blobs = rng.random(shape) < 0.55
    u16 = rng.integers(0, 65536, shape).astype(np.uint16)
    i32 = rng.integers(-(2**31), 2**31 - 1, shape).astype(np.int32)
    rgb = rng.integers(0, 256, (37, 53, 3)).astype(np.uint8)
    foot = np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], dtype=bool)
    kernel = rng.standard_normal((3, 3))
    lut = rng.random(512) < 0.5
    marker = np.minimum(real - 0.5, real)
    # Zeros of both signs among few values: which zero a median gives is fixed too.
    zeros = np.where(np.abs(single) < 0.7, np.copysign(np.float32(0), single), np.sign(single))
    labels, count = pixo.label(blobs)
    gx, gy = np.gradient(real)
    magnitude = np.hypot(gx, gy)
    theta = np.arange(0.0, 180.0, 7.5)
    points = rng.standard_normal((61, 5))
    triangle = np.asfortranarray(np.triu(rng.standard_normal((5, 5))))
    weights = rng.random((4, 29))
    indices = rng.integers(1, shape[0] + 1, (4, 29)).astype(np.float64)
    # Multiples of 1/4 on neighbouring positions (enlarging by about 2): the
    # byte classes' integer sums, along both dimensions.
    quarters = rng.integers(-2, 7, (3, 140)) / 4.0
    near_rows = np.vstack([np.minimum(np.arange(140) // 2 + k, shape[0] - 1) + 1 for k in range(3)]).astype(float)
    near_cols = np.vstack([np.minimum(np.arange(140) + k, shape[1] - 1) + 1 for k in range(3)]).astype(float)
    signed = rng.integers(-128, 128, shape).astype(np.int8)

    yield "lintap double", lambda: pixo.filter3x3(real, kernel)
    yield "lintap single", lambda: pixo.filter3x3(single, kernel, "constant", 0.5)
    yield "lintap uint8", lambda: pixo.filter3x3(small, kernel, "symmetric")
    # Fortran order: the image as it is (C order above: held as its transpose).
    yield "lintap double Fortran", lambda: pixo.filter3x3(np.asfortranarray(real), kernel)
    yield "lintap single Fortran", lambda: pixo.filter3x3(np.asfortranarray(single), kernel, "constant", 0.5)
    yield "lintap uint8 Fortran", lambda: pixo.filter3x3(np.asfortranarray(small), kernel, "symmetric")
    yield "nbrcode", lambda: pixo.lookup3x3(mask, lut)
    yield "georebuild", lambda: pixo.reconstruct(marker, real)
    yield "crestfind", lambda: pixo.regional_maxima(small, 4)
    yield "ridgethin", lambda: pixo.thin_edges(magnitude, gx, gy, threshold=0.1)
    yield "signflip", lambda: pixo.zero_crossings(real, 0.2)
    yield "bytefill", lambda: pixo.pad(small, [3, 5], 7)
    yield "zoomix host double", lambda: pixo.resize_dim(real, weights, indices, 1)
    yield "zoomix host uint8", lambda: pixo.resize_dim(small, weights, indices, 1)
    yield "raysum host", lambda: pixo.radon(real, theta)
    yield "pairgap euclidean", lambda: pixo.pdist(points)
    # The module's own matrix, given directly: pixo.pdist derives it with
    # NumPy's LAPACK, whose kernels (and last bits) depend on the processor.
    yield "pairgap mahalanobis", lambda: pixo.call("pairgapvek", np.asfortranarray(points.T), "mah", triangle)
    yield "zoomix device bicubic", lambda: pixo.resize(real, 1.7)
    yield "zoomix device single", lambda: pixo.resize(single, 0.6)
    # Scales whose output rows repeat their taps (their own vector path).
    yield "zoomix device x2 double", lambda: pixo.resize(real, 2.0)
    yield "zoomix device x0.5 single Fortran", lambda: pixo.resize(np.asfortranarray(single), 0.5)
    yield "raysum device", lambda: pixo.radon_gpu(single, theta)
    yield "backproj", lambda: pixo.backproject(pixo.radon_gpu(real, theta)[0], theta, 67)
    yield "swivix uint8", lambda: pixo.rotate(small, 33.0)
    yield "swivix single", lambda: pixo.rotate(single, -71.0, method="bicubic")
    # C order above: rotated as the stored transpose; Fortran order as it is.
    yield "swivix Fortran uint8", lambda: pixo.rotate(np.asfortranarray(small), 33.0)
    yield "swivix uint16 bilinear", lambda: pixo.rotate(u16, 12.5, (80, 120), "bilinear")
    yield "shapeop erode", lambda: pixo.erode(small, foot)
    yield "shapeop dilate", lambda: pixo.dilate(small, foot)
    yield "luma forward", lambda: pixo.rgb2ycbcr(rgb)
    yield "luma inverse", lambda: pixo.ycbcr2rgb(rgb)
    # Fortran-order images are converted as planes, C-order ones as packed pixels.
    yield "luma forward planes", lambda: pixo.rgb2ycbcr(np.asfortranarray(rgb))
    yield "luma inverse planes", lambda: pixo.ycbcr2rgb(np.asfortranarray(rgb))
    yield "ccmark", lambda: (labels, count)
    yield "ccmark 4", lambda: pixo.label(blobs, 4)
    # C-order images are labelled as their transpose; Fortran-order ones as they are.
    yield "ccmark Fortran", lambda: pixo.label(np.asfortranarray(blobs))
    yield "ccmark 4 Fortran", lambda: pixo.label(np.asfortranarray(blobs), 4)
    yield "blobstat", lambda: pixo.region_pixels(labels, count)
    yield "nearfg", lambda: pixo.distance_transform(mask, return_indices=True)
    yield "rankwin double", lambda: pixo.median(real, 5)
    yield "rankwin single 3", lambda: pixo.median(single, 3)
    yield "rankwin single 3 signed zeros", lambda: pixo.median(zeros, 3)
    yield "rankwin double 3 signed zeros", lambda: pixo.median(zeros.astype(np.float64), 3)
    yield "rankwin uint16", lambda: pixo.median(u16, 7)
    yield "rankwin int32", lambda: pixo.median(i32, 11)
    yield "binnix single", lambda: pixo.histogram(single, 100)
    yield "binnix uint8", lambda: pixo.histogram(small)


def as_host(value):
    if isinstance(value, (tuple, list)):
        return [as_host(v) for v in value]
    if isinstance(value, pixo.DeviceArray):
        return np.asarray(value)
    return value


def main():
    for name, call in calls():
        print(f"{name}: {digest(as_host(call()))}")
    print(f"target: {pixo.cpu_target()}")


if __name__ == "__main__":
    main()
