"""The demonstration's pipelines. Each takes the shared Run and its title, adds a
section to the page, and records its checkable results in run.summary."""
from __future__ import annotations

import numpy as np


def _images(run):
    import skimage.data as data
    from skimage.transform import resize
    phantom = data.shepp_logan_phantom()
    coins = data.coins()
    camera = data.camera()
    astronaut = data.astronaut()
    if run.quick:
        phantom = resize(phantom, (128, 128), anti_aliasing=True)
        camera = camera[::4, ::4].copy()
        astronaut = astronaut[::4, ::4].copy()
    return phantom, coins, camera, astronaut


def _skip(run, title, missing):
    text = f"{', '.join(missing)} not built"
    print(f"  skipped: {text}", flush=True)
    run.page.section(title, "", skipped=text)
    run.summary["skipped"].append(title)


def ramp_filter(sinogram):
    """Filters each projection (column) with the ramp filter, in NumPy's FFT, zero-padded to a power of two."""
    rows = sinogram.shape[0]
    size = max(64, int(2 ** np.ceil(np.log2(2 * rows))))
    n = np.concatenate((np.arange(1, size // 2 + 1, 2), np.arange(size // 2 - 1, 0, -2)))
    kernel = np.zeros(size)
    kernel[0] = 0.25
    kernel[1::2] = -1 / (np.pi * n) ** 2
    ramp = 2 * np.real(np.fft.fft(kernel))
    padded = np.zeros((size, sinogram.shape[1]))
    padded[:rows] = sinogram
    return np.real(np.fft.ifft(np.fft.fft(padded, axis=0) * ramp[:, None], axis=0))[:rows]


def tomography(run, title):
    pixo = run.pixo
    missing = run.missing("raysumgpuvek", "backprojgpuvek", functions=("radon", "backproject"))
    if missing:
        return _skip(run, title, missing)
    from skimage.transform import iradon, radon
    phantom = _images(run)[0]
    n = phantom.shape[0]
    theta = np.arange(180.0)
    steps = []
    g = pixo.gpu(phantom)
    sino = run.step(steps, f"Radon transform {n}x{n}, 180 angles", lambda: pixo.radon(g, theta, device=True)[0],
                    {"skimage radon": lambda: radon(phantom, theta, circle=False)})
    sino = np.asarray(sino)
    t0 = __import__("time").perf_counter()
    filtered = ramp_filter(sino)
    steps.append(("ramp filter (NumPy FFT)", __import__("time").perf_counter() - t0, None, None))
    fg = pixo.gpu(filtered)
    recon = run.step(steps, "back-projection", lambda: pixo.backproject(fg, theta, n),
                     {"skimage iradon (no filter)": lambda: iradon(filtered, theta, output_size=n, filter_name=None,
                                                                   circle=False)})
    recon = np.asarray(recon)
    rms = float(np.sqrt(np.mean((recon - phantom) ** 2)))
    run.summary["reconstruction_rms"] = rms
    pics = [(run.page.gray("phantom", phantom, 0, 1), "phantom"),
            (run.page.gray("sinogram", sino), f"sinogram ({sino.shape[0]} bins x 180 angles)"),
            (run.page.gray("reconstruction", recon, 0, 1), "filtered back-projection"),
            (run.page.gray("reconstruction_error", np.abs(recon - phantom), 0, 0.25),
             f"|error|, RMS {rms:.4f}")]
    run.page.section(title, "The Shepp-Logan phantom projected at 180 angles on the device, each projection "
                     "ramp-filtered with NumPy's FFT, then back-projected on the device.", pics, steps)


def border_of(image, inside=0):
    """`image` on its outermost rows and columns, `inside` everywhere else: the
    marker of a reconstruction that starts from the border."""
    marker = np.full_like(image, inside)
    marker[[0, -1], :] = image[[0, -1], :]
    marker[:, [0, -1]] = image[:, [0, -1]]
    return marker


def valley(counts, lo=1, hi=64):
    """The least populated level in [lo, hi): where the background's peak near 0
    of a background-free image's histogram gives way to the objects."""
    counts = np.asarray(counts, dtype=np.float64).ravel()
    return lo + int(np.argmin(counts[lo:hi]))


def objects(run, title):
    pixo = run.pixo
    missing = run.missing("rankwingpuvek", "georebuildgpuvek", "binnixgpuvek", "ccmarkgpuvek", "blobstatgpuvek",
                          functions=("median", "reconstruct", "histogram", "label", "region_pixels"))
    if missing:
        return _skip(run, title, missing)
    import cv2
    from scipy import ndimage
    from skimage.morphology import reconstruction
    coins = _images(run)[1]
    steps = []
    g = pixo.gpu(coins)
    med = run.step(steps, "median 5x5", lambda: pixo.median(g, 5), {"opencv medianBlur": lambda: cv2.medianBlur(coins, 5)})
    med_host = np.asarray(med)
    # The background is uneven (a bright band along the top holds three coins
    # that one global threshold merges with it): each pixel's background is the
    # highest level at which it still connects to the image's border, the
    # reconstruction of the border under the image. What stands above it (the
    # regional domes) are the coins.
    marker = border_of(med_host)
    gmarker, gmed = pixo.gpu(marker), pixo.gpu(med_host)
    background = run.step(steps, "background: reconstruction from the border",
                          lambda: pixo.reconstruct(gmarker, gmed, 8),
                          {"skimage reconstruction": lambda: reconstruction(marker, med_host)})
    background = np.asarray(background)
    domes = med_host - background  # the reconstruction never exceeds its mask
    gdomes = pixo.gpu(domes)
    counts = run.step(steps, "histogram 256 bins", lambda: pixo.histogram(gdomes, 256),
                      {"opencv calcHist": lambda: cv2.calcHist([domes], [0], None, [256], [0, 256]),
                       "numpy bincount": lambda: np.bincount(domes.ravel(), minlength=256)})
    counts = np.asarray(counts[0] if isinstance(counts, tuple) else counts).ravel()
    t = valley(counts)
    # Dark engravings inside a coin fall below the threshold: holes, that is
    # background the border cannot reach (4-connected, as the coins are
    # labelled 8-connected), filled by reconstructing the background from the
    # border.
    outside = domes <= t
    gborder, goutside = pixo.gpu(border_of(outside, False)), pixo.gpu(outside)
    reached = run.step(steps, "holes filled: reconstruction from the border",
                       lambda: pixo.reconstruct(gborder, goutside, 4),
                       {"scipy binary_fill_holes": lambda: ndimage.binary_fill_holes(~outside)})
    fg = ~np.asarray(reached)
    gfg = pixo.gpu(fg)
    labels, count = run.step(steps, "labelling, 8-connected", lambda: pixo.label(gfg, 8),
                             {"opencv connectedComponents": lambda: cv2.connectedComponents(fg.view(np.uint8), connectivity=8),
                              "scipy label": lambda: ndimage.label(fg, np.ones((3, 3)))})
    count = int(count)
    labels_host = np.asarray(labels)
    gl = pixo.gpu(labels_host)

    def argsort_route():
        flat = labels_host.ravel(order="F")
        order = np.argsort(flat, kind="stable")
        return np.split(order, np.cumsum(np.bincount(flat.astype(np.int64), minlength=count + 1))[:-1])

    lists = run.step(steps, "pixel lists per label", lambda: pixo.region_pixels(gl, count),
                     {"numpy stable argsort": argsort_route})
    index_lists = lists[0]
    rows_img = coins.shape[0]
    min_area = 100
    table = []
    for k, idx in enumerate(index_lists, 1):
        idx = np.asarray(idx, dtype=np.int64).ravel() - 1  # 1-based column-major indices
        if idx.size < min_area:
            continue
        r, c = idx % rows_img, idx // rows_img
        table.append((len(table) + 1, k, idx.size, f"{r.mean():.1f}", f"{c.mean():.1f}"))
    run.summary["objects_found"] = len(table)
    run.summary["object_areas"] = [area for _, _, area, _, _ in table]
    run.summary["threshold"] = t
    run.summary["labels"] = count

    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(7, 5.5))
    ax.imshow(coins, cmap="gray")
    shown = np.ma.masked_equal(labels_host, 0)
    ax.imshow(shown % 20, cmap="tab20", alpha=0.45, interpolation="nearest")
    for number, _, _, r, c in table:
        ax.text(float(c), float(r), str(number), color="yellow", ha="center", va="center", fontsize=9, weight="bold")
    ax.set_axis_off()
    pics = [(run.page.gray("coins", coins), "input"), (run.page.gray("coins_median", med_host), "median 5x5"),
            (run.page.gray("coins_background", background, 0, 255), "background (reconstruction from the border)"),
            (run.page.gray("coins_domes", domes), "median minus background"),
            (run.page.figure("coins_objects", fig), f"{len(table)} objects of at least {min_area} pixels")]
    run.page.section(title, "Median filter; the uneven background removed: the reconstruction of the image's "
                     "border under the image, subtracted (what remains are the domes that stand above their "
                     f"surroundings); a threshold of {t}, the emptiest level of the valley of pixo's histogram "
                     "of the domes; holes filled by reconstructing the background from the border; labelling "
                     f"({count} components), per-label pixel lists, then area and centroid per object.",
                     pics, steps, (("object", "label", "area", "centroid row", "centroid column"), table))
    run.summary["foreground"] = fg


def distances(run, title):
    pixo = run.pixo
    missing = run.missing("nearfggpuvek", "crestfindgpuvek", functions=("distance_transform",))
    if missing:
        return _skip(run, title, missing)
    import cv2
    from scipy import ndimage
    from skimage.morphology import local_maxima
    fg = run.summary.pop("foreground", None)
    if fg is None:
        coins = _images(run)[1]
        fg = cv2.medianBlur(coins, 5) > 104
    steps = []
    g = pixo.gpu(fg)
    bg_mask = (~fg).astype(np.uint8)
    dist = run.step(steps, "distance transform (to background)", lambda: pixo.distance_transform(~fg),
                    {"scipy distance_transform_edt": lambda: ndimage.distance_transform_edt(fg),
                     "opencv distanceTransform exact": lambda: cv2.distanceTransform(
                         fg.view(np.uint8), cv2.DIST_L2, cv2.DIST_MASK_PRECISE)})
    dist = np.asarray(dist)
    gd = pixo.gpu(dist)
    maxima = run.step(steps, "regional maxima, 8-connected", lambda: pixo.regional_maxima(gd, 8),
                      {"skimage local_maxima": lambda: local_maxima(dist, connectivity=2)})
    maxima = np.asarray(maxima) & fg
    del g, bg_mask
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(7, 5.5))
    im = ax.imshow(dist, cmap="magma")
    r, c = np.nonzero(maxima)
    ax.plot(c, r, "c+", markersize=6)
    ax.set_axis_off()
    fig.colorbar(im, ax=ax, shrink=0.8, label="distance to the background (pixels)")
    run.summary["maxima"] = int(maxima.sum())
    run.page.section(title, "Euclidean distance of every object pixel to the nearest background pixel, and the "
                     "regional maxima of that distance (the objects' centres).",
                     [(run.page.figure("distance_maxima", fig), f"distance map, {int(maxima.sum())} maxima marked")],
                     steps)


def edges_geometry_colour(run, title):
    pixo = run.pixo
    import cv2
    _, _, camera, astronaut = _images(run)
    steps, pics, notes = [], [], []
    cam = camera.astype(np.float32) / 255
    if not run.missing("lintapgpuvek", "ridgethingpuvek"):
        sobel = np.array([[1, 0, -1], [2, 0, -2], [1, 0, -1]], dtype=np.float64) / 8
        g = pixo.gpu(cam)
        gx = np.asarray(run.step(steps, "Sobel x (3x3 filter)", lambda: pixo.filter3x3(g, sobel),
                                 {"opencv Sobel": lambda: cv2.Sobel(cam, -1, 1, 0, borderType=cv2.BORDER_REPLICATE)}))
        gy = np.asarray(pixo.filter3x3(g, sobel.T))
        mag = np.hypot(gx, gy).astype(np.float32)
        thr = float(np.quantile(mag, 0.8))
        thin = np.asarray(run.step(steps, "edge thinning", lambda: pixo.thin_edges(mag, gx, gy, threshold=thr)))
        pics += [(run.page.gray("camera", camera), "input"), (run.page.gray("gradient", mag), "gradient magnitude"),
                 (run.page.gray("edges", thin.astype(np.uint8), 0, 1), "thin edges")]
        run.summary["edge_pixels"] = int(thin.sum())
    else:
        notes.append("edges skipped (lintapgpuvek or ridgethingpuvek not built)")
    if not run.missing("swivixgpuvek", functions=("rotate",)):
        rows, cols = camera.shape
        m = cv2.getRotationMatrix2D(((cols - 1) / 2, (rows - 1) / 2), 30, 1.0)
        g8 = pixo.gpu(camera)
        rot = np.asarray(run.step(steps, "rotation 30 degrees, bilinear", lambda: pixo.rotate(g8, 30, method="bilinear"),
                                  {"opencv warpAffine": lambda: cv2.warpAffine(camera, m, (cols, rows))}))
        pics.append((run.page.gray("rotated", rot, 0, 255), "rotated by 30 degrees"))
    else:
        notes.append("rotation skipped (swivixgpuvek not built)")
    if not run.missing("zoomixgpuvek", functions=("resize",)):
        from skimage.transform import rescale
        gc = pixo.gpu(cam)
        big = np.asarray(run.step(steps, "resize x2, bicubic", lambda: pixo.resize(gc, 2.0),
                                  {"opencv resize cubic": lambda: cv2.resize(cam, None, fx=2, fy=2,
                                                                            interpolation=cv2.INTER_CUBIC)}))
        small = np.asarray(run.step(steps, "resize x0.5, antialiased", lambda: pixo.resize(gc, 0.5),
                                    {"skimage rescale": lambda: rescale(cam, 0.5, order=3, anti_aliasing=True)}))
        pics += [(run.page.gray("enlarged", big, 0, 1), f"enlarged to {big.shape[0]}x{big.shape[1]}"),
                 (run.page.gray("reduced", small, 0, 1), f"reduced to {small.shape[0]}x{small.shape[1]}")]
    else:
        notes.append("resize skipped (zoomixgpuvek not built)")
    if not run.missing("lumafwdgpuvek", functions=("rgb2ycbcr",)):
        from skimage.color import rgb2ycbcr
        ga = pixo.gpu(astronaut)
        ycc = np.asarray(run.step(steps, "RGB to YCbCr", lambda: pixo.rgb2ycbcr(ga),
                                  {"opencv cvtColor": lambda: cv2.cvtColor(astronaut, cv2.COLOR_RGB2YCrCb),
                                   "skimage rgb2ycbcr": lambda: rgb2ycbcr(astronaut)}))
        pics += [(run.page.rgb("astronaut", astronaut), "input")] + [
            (run.page.gray(f"plane_{name}", ycc[:, :, k], 0, 255), name) for k, name in enumerate(("Y", "Cb", "Cr"))]
    else:
        notes.append("colour conversion skipped (lumafwdgpuvek not built)")
    for n in notes:
        print(f"  {n}", flush=True)
    if not steps:
        return _skip(run, title, ["lintapgpuvek", "swivixgpuvek", "zoomixgpuvek", "lumafwdgpuvek"])
    run.page.section(title, "Sobel gradients through the 3x3 filter and thinned edges; rotation; bicubic "
                     "resizing; RGB to YCbCr. " + " ".join(n.capitalize() + "." for n in notes), pics, steps)


ALL = [
    ("Computed tomography", tomography),
    ("Counting objects", objects),
    ("Distance transform and regional maxima", distances),
    ("Edges, rotation, resizing and colour", edges_geometry_colour),
]
