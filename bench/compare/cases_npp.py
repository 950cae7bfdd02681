"""The modules on the device's image primitives: rotation, flat erosion and
dilation, RGB/YCbCr conversion."""
import numpy as np

import pixo
from harness import Case, agreement
from inputs import camera, noise, rng


def _inside(rows, cols, angle, margin=3):
    """Pixels of a centred rotation whose source point lies well inside the image."""
    y, x = np.mgrid[0:rows, 0:cols]
    t = np.deg2rad(angle)
    cx, cy = (cols - 1) / 2, (rows - 1) / 2
    sx = np.cos(t) * (x - cx) - np.sin(t) * (y - cy) + cx
    sy = np.sin(t) * (x - cx) + np.cos(t) * (y - cy) + cy
    return (sx > margin) & (sx < cols - 1 - margin) & (sy > margin) & (sy < rows - 1 - margin)


def cases(quick):
    import cv2
    from skimage import color
    n = 256 if quick else 2048
    out = []

    img = np.ascontiguousarray(camera(n))
    g = pixo.gpu(np.asfortranarray(img))
    angle = 30.0
    inside = _inside(n, n, angle)
    rot = cv2.getRotationMatrix2D(((n - 1) / 2, (n - 1) / 2), angle, 1.0)
    size = np.array([n, n], np.float64)
    for method, flag in (("nearest", cv2.INTER_NEAREST), ("bilinear", cv2.INTER_LINEAR), ("bicubic", cv2.INTER_CUBIC)):
        out.append(Case(
            f"rotate {method}", f"{n}x{n} uint8, 30 degrees, same size",
            lambda method=method: pixo.call("swivixgpuvek", g, angle, method, size),
            {"opencv warpAffine": lambda flag=flag: cv2.warpAffine(img, rot, (n, n), flags=flag)},
            agree=lambda a, b: agreement(np.asarray(a)[inside], np.asarray(b)[inside]),
            needs=("swivixgpuvek",),
            numpy=lambda method=method: pixo.rotate(img, angle, method=method),
            note="compared inside the image; OpenCV interpolates with 5-bit fixed-point weights"))

    noisy = np.ascontiguousarray(noise((n, n), np.uint8, 3))
    masks = [("3x3 rectangle", np.ones((3, 3), np.uint8)), ("7x7 rectangle", np.ones((7, 7), np.uint8)),
             ("7x7 disc", (np.hypot(*np.mgrid[-3:4, -3:4]) <= 3.2).astype(np.uint8)),
             ("9x9 random", (rng(4).random((9, 9)) < 0.5).astype(np.uint8))]
    for name, mask in masks:
        ms, ns = mask.shape
        ar, ac = ms // 2, ns // 2
        gi = pixo.gpu(np.asfortranarray(noisy))
        gm = pixo.gpu(np.asfortranarray(mask))
        for op in ("erode", "dilate"):
            # The image itself: outside it the module takes the operation's identity.
            out.append(Case(
                f"{op} {name}", f"{n}x{n} uint8",
                lambda gm=gm, op=op, ar=ar, ac=ac: pixo.call(
                    "shapeopvekgpu", gi, gm, [float(ar), float(ac)], [float(-ar), float(-ac)], [float(n), float(n)],
                    op, "unpadded"),
                {f"opencv {op}": lambda op=op, mask=mask: getattr(cv2, op)(noisy, mask)},
                needs=("shapeopvekgpu",),
                numpy=lambda op=op, mask=mask: getattr(pixo, op)(noisy, mask),
                note="OpenCV uses van Herk/Gil-Werman for rectangles"))

    rgb = np.ascontiguousarray(noise((n, n, 3), np.uint8, 5))
    g3 = pixo.gpu(np.asfortranarray(rgb))
    out.append(Case(
        "RGB to YCbCr", f"{n}x{n}x3 uint8",
        lambda: pixo.call("lumafwdgpuvek", g3),
        {"opencv cvtColor YCrCb": lambda: cv2.cvtColor(rgb, cv2.COLOR_RGB2YCrCb),
         "skimage rgb2ycbcr": lambda: color.rgb2ycbcr(rgb)},
        agree=lambda a, b: agreement(np.asarray(a).astype(float),
                                     np.asarray(b)[..., [0, 2, 1]] if np.asarray(b).dtype == np.uint8
                                     else np.asarray(b)),
        needs=("lumafwdgpuvek",),
        numpy=lambda: pixo.rgb2ycbcr(rgb),
        note="OpenCV's YCrCb is full range (JPEG) and orders Cr before Cb; pixo and scikit-image are studio range"))
    ycc = np.ascontiguousarray(np.asarray(pixo.rgb2ycbcr(rgb)))
    gy = pixo.gpu(np.asfortranarray(ycc))
    # OpenCV orders Cr before Cb: its input is reordered once, outside the timing.
    ycrcb = np.ascontiguousarray(ycc[..., [0, 2, 1]])
    out.append(Case(
        "YCbCr to RGB", f"{n}x{n}x3 uint8",
        lambda: pixo.call("lumainvgpuvek", gy),
        {"opencv cvtColor YCrCb2RGB": lambda: cv2.cvtColor(ycrcb, cv2.COLOR_YCrCb2RGB),
         "skimage ycbcr2rgb": lambda: color.ycbcr2rgb(ycc)},
        needs=("lumainvgpuvek",),
        numpy=lambda: pixo.ycbcr2rgb(ycc),
        note="OpenCV's YCrCb is full range (JPEG); scikit-image returns floating point"))
    return out
